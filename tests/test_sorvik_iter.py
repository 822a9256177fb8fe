"""Tag filters and the child, descendant and text iterators."""
import unittest

from ostrel import sorvik

SAMPLE = (u'<r xmlns:p="urn:p" xmlns:q="urn:q">rt<a>at<p:a/>pt</a>1<p:b><a/></p:b>2<!--c-->3<q:a/>4'
          u'<?pi x?>5</r>')
COMMENT = sorvik._Comment
PI = sorvik._ProcessingInstruction


def names(iterable):
    return [element.tag for element in iterable]


class TagFilterTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(SAMPLE)

    def test_filters_on_children(self):
        cases = [
            (None, [u"a", u"{urn:p}b", COMMENT, u"{urn:q}a", PI]),
            (u"*", [u"a", u"{urn:p}b", u"{urn:q}a"]),
            (u"{*}*", [u"a", u"{urn:p}b", u"{urn:q}a"]),
            (u"a", [u"a"]),  # a plain name has no namespace
            (u"{}a", [u"a"]),
            (u"{*}a", [u"a", u"{urn:q}a"]),
            (u"{urn:q}a", [u"{urn:q}a"]),
            (u"{urn:p}*", [u"{urn:p}b"]),
            (u"{}*", [u"a"]),
            (u"missing", []),
            (u"", []),
            ((u"a", u"{urn:p}b"), [u"a", u"{urn:p}b"]),
            ([COMMENT, PI], [COMMENT, PI]),
            (sorvik._Element, [u"a", u"{urn:p}b", u"{urn:q}a"]),
            (b"a", [u"a"]),
        ]
        for tag, expected in cases:
            self.assertEqual(names(self.root.iterchildren(tag)), expected, tag)
            self.assertEqual(names(self.root.iterchildren(tag=tag)), expected, tag)
            self.assertEqual(names(sorvik.ElementChildIterator(self.root, tag=tag)), expected, tag)
            self.assertEqual(names(self.root.iterchildren(tag, reversed=True)), expected[::-1], tag)

    def test_several_positional_filters(self):
        self.assertEqual(names(self.root.iterchildren(u"a", u"{urn:q}a", tag=PI)), [u"a", u"{urn:q}a", PI])
        self.assertEqual(names(self.root.iter(u"{urn:p}*", u"{}a")), [u"a", u"{urn:p}a", u"{urn:p}b", u"a"])

    def test_descendants_in_document_order(self):
        cases = [
            (None, [u"a", u"{urn:p}a", u"{urn:p}b", u"a", COMMENT, u"{urn:q}a", PI]),
            (u"*", [u"a", u"{urn:p}a", u"{urn:p}b", u"a", u"{urn:q}a"]),
            (u"a", [u"a", u"a"]),
            (u"{*}a", [u"a", u"{urn:p}a", u"a", u"{urn:q}a"]),
            (u"", []),
        ]
        for tag, expected in cases:
            self.assertEqual(names(self.root.iterdescendants(tag)), expected, tag)
            self.assertEqual(names(self.root.iter(tag)), ([u"r"] if tag in (None, u"*") else []) + expected, tag)
        self.assertEqual(names(self.root[1].iterdescendants()), [u"a"])
        self.assertEqual(names(self.root[1][0].iter()), [u"a"])
        self.assertEqual(names(self.root[1][0].iterdescendants()), [])

    def test_bad_filters_and_arguments(self):
        for args, kwargs in [((5,), {}), ((u"{urn:x",), {}), ((), {u"bogus": 1})]:
            self.assertRaises((TypeError, ValueError), self.root.iterchildren, *args, **kwargs)
            self.assertRaises((TypeError, ValueError), self.root.iterdescendants, *args, **kwargs)
        self.assertRaises(TypeError, sorvik.ElementChildIterator, u"not an element")
        self.assertRaises(TypeError, sorvik._ElementIterator)


class ChangingTreeTest(unittest.TestCase):
    def test_removing_the_current_child_goes_on_with_the_next(self):
        root = sorvik.fromstring(u"<r><a/><b/><c/><d/></r>")
        seen = []
        for child in root:
            seen.append(child.tag)
            root.remove(child)
        self.assertEqual((seen, len(root)), ([u"a", u"b", u"c", u"d"], 0))

    def test_clearing_during_a_descendant_walk_ends_it_safely(self):
        root = sorvik.fromstring(u"<r><a><x/></a><b><y/></b></r>")
        seen = []
        for element in root.iterdescendants():
            seen.append(element.tag)
            if element.tag == u"a":
                root.clear()
        self.assertEqual(seen[:2], [u"a", u"x"])
        self.assertEqual(len(root), 0)


class TextTest(unittest.TestCase):
    def test_text_in_document_order(self):
        root = sorvik.fromstring(SAMPLE)
        cases = [
            ((root,), {}, [u"rt", u"at", u"pt", u"1", u"2", u"3", u"4", u"5"]),
            ((root[0],), {}, [u"at", u"pt"]),  # the element's own tail is not part of it
            ((root,), {u"with_tail": False}, [u"rt", u"at"]),
            ((root, u"{urn:p}*"), {}, [u"pt", u"2"]),
        ]
        for args, kwargs, expected in cases:
            element = args[0]
            self.assertEqual(list(element.itertext(*args[1:], **kwargs)), expected, (args, kwargs))
        self.assertEqual(u"".join(sorvik.fromstring(u"<r><a>x</a><b/>y</r>").itertext()), u"xy")
        self.assertEqual(list(sorvik.fromstring(u"<r/>").itertext()), [])


if __name__ == "__main__":
    unittest.main()
