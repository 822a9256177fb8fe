"""Adding, inserting, removing, replacing and moving elements, with their
tails, inside and between documents."""
import gc
import unittest
import weakref

from ostrel import sorvik


def xml(element):
    return sorvik.tostring(element, encoding="unicode")


def tags(element):
    return [child.tag for child in element]


class AppendTest(unittest.TestCase):
    def test_append_and_extend_move_elements_with_their_tails(self):
        root = sorvik.fromstring(u"<r>t<a/>1<b/>2<c/>3</r>")
        a, b, c = list(root)
        root.append(a)
        self.assertEqual(xml(root), u"<r>t<b/>2<c/>3<a/>1</r>")
        root.extend(list(root)[:2])
        self.assertEqual(xml(root), u"<r>t<a/>1<b/>2<c/>3</r>")
        root.extend(root)  # its own children, listed before any moves
        self.assertEqual(xml(root), u"<r>t<a/>1<b/>2<c/>3</r>")
        self.assertEqual([a.getparent() is root, root[2] is c], [True, True])

    def test_append_refuses_what_would_break_the_tree(self):
        root = sorvik.fromstring(u"<r><a><b/></a><!--c--></r>")
        a, comment = list(root)
        cases = [(root.append, (root,), ValueError), (a.append, (root,), ValueError), (a[0].append, (a,), ValueError),
                 (root.append, (u"x",), TypeError), (root.append, (None,), TypeError),
                 (comment.append, (sorvik.fromstring(u"<x/>"),), TypeError), (root.extend, ([a, 3],), TypeError)]
        for method, args, error in cases:
            self.assertRaises(error, method, *args)
        self.assertEqual(xml(root), u"<r><a><b/></a><!--c--></r>")


class InsertTest(unittest.TestCase):
    def test_insert_positions_follow_list_insert(self):
        for index in [0, 1, 2, 3, 10, -1, -2, -3, -10]:
            root = sorvik.fromstring(u"<r>t<a/>1<b/>2<c/>3</r>")
            new = sorvik.fromstring(u"<w><n/>nt</w>")[0]
            expected = [u"a", u"b", u"c"]
            expected.insert(index, u"n")
            root.insert(index, new)
            self.assertEqual(tags(root), expected, index)
            self.assertEqual((root.text, new.tail, root[expected.index(u"n")] is new), (u"t", u"nt", True), index)

    def test_insert_within_the_same_parent(self):
        root = sorvik.fromstring(u"<r><a/>1<b/>2<c/>3</r>")
        root.insert(0, root[2])
        self.assertEqual(xml(root), u"<r><c/>3<a/>1<b/>2</r>")
        root.insert(1, root[1])  # in its own place
        self.assertEqual(xml(root), u"<r><c/>3<a/>1<b/>2</r>")
        self.assertRaises(ValueError, root[0].insert, 0, root)


class RemoveTest(unittest.TestCase):
    def test_removed_element_takes_its_tail_and_namespaces(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:p">t<p:a p:k="v"><p:b/></p:a>after<c/></r>')
        a = root[0]
        root.remove(a)
        self.assertEqual(xml(root), u'<r xmlns:p="urn:p">t<c/></r>')
        self.assertIsNone(a.getparent())
        self.assertEqual(a.tail, u"after")
        self.assertEqual(xml(a), u'<p:a xmlns:p="urn:p" p:k="v"><p:b/></p:a>after')

    def test_remove_refuses_what_is_not_a_child(self):
        root = sorvik.fromstring(u"<r><a><b/></a></r>")
        for arg, error in [(root[0][0], ValueError), (root, ValueError), (sorvik.fromstring(u"<x/>"), ValueError),
                           (u"a", TypeError)]:
            self.assertRaises(error, root.remove, arg)
        self.assertEqual(xml(root), u"<r><a><b/></a></r>")


class ReplaceTest(unittest.TestCase):
    def test_replace_swaps_elements_with_their_own_tails(self):
        cases = [
            # (new element's place, expected tree)
            (u"other", u"<r>t<n/>nt<b/>2</r>"),
            (u"sibling", u"<r>t<b/>2</r>"),
            (u"child", u"<r>t<x/>xt<b/>2</r>"),
        ]
        for where, expected in cases:
            root = sorvik.fromstring(u"<r>t<a><x/>xt</a>1<b/>2</r>")
            old = root[0]
            new = {u"other": lambda: sorvik.fromstring(u"<w><n/>nt</w>")[0], u"sibling": lambda: root[1],
                   u"child": lambda: old[0]}[where]()
            root.replace(old, new)
            self.assertEqual(xml(root), expected, where)
            self.assertIsNone(old.getparent())
            self.assertEqual(old.tail, u"1", where)

    def test_replace_refusals(self):
        root = sorvik.fromstring(u"<r><a><b/></a><c/></r>")
        a, c = list(root)
        for args, error in [((a[0], c), ValueError), ((a, root), ValueError), ((a, u"x"), TypeError),
                            ((u"x", a), TypeError)]:
            self.assertRaises(error, root.replace, *args)
        root.replace(a, a)
        self.assertEqual(xml(root), u"<r><a><b/></a><c/></r>")


class SiblingTest(unittest.TestCase):
    def test_addnext_and_addprevious_keep_tails_in_place(self):
        cases = [
            (lambda r: r[0].addnext(r[2]), u"<r>t<a/>1<c/>3<b/>2</r>"),
            (lambda r: r[2].addprevious(r[0]), u"<r>t<b/>2<a/>1<c/>3</r>"),
            (lambda r: r[0].addprevious(r[2]), u"<r>t<c/>3<a/>1<b/>2</r>"),
            (lambda r: r[2].addnext(r[0]), u"<r>t<b/>2<c/>3<a/>1</r>"),
            (lambda r: r[0].addnext(r[1]), u"<r>t<a/>1<b/>2<c/>3</r>"),
            (lambda r: r[1].addnext(sorvik.fromstring(u"<w><n/>n</w>")[0]), u"<r>t<a/>1<b/>2<n/>n<c/>3</r>"),
        ]
        for change, expected in cases:
            root = sorvik.fromstring(u"<r>t<a/>1<b/>2<c/>3</r>")
            change(root)
            self.assertEqual(xml(root), expected)

    def test_siblings_of_the_root_are_comments_or_instructions(self):
        root = sorvik.fromstring(u"<r/>")
        comment = sorvik.fromstring(u"<w><!--c-->lost</w>")[0]
        root.addprevious(comment)
        root.addnext(sorvik.fromstring(u"<w><?pi?></w>")[0])
        self.assertIsNone(comment.tail)  # no text at document level
        self.assertEqual(sorvik.tostring(root.getroottree()).replace(b"\n", b""), b"<!--c--><r/><?pi?>")
        self.assertRaises(TypeError, root.addnext, sorvik.fromstring(u"<x/>"))
        self.assertRaises(TypeError, root.addprevious, sorvik.fromstring(u"<w><x/></w>")[0])

    def test_detached_elements_have_no_siblings(self):
        detached = sorvik.fromstring(u"<r><a/></r>").makeelement(u"d")
        self.assertRaises(TypeError, detached.addnext, sorvik.fromstring(u"<x/>"))
        root = sorvik.fromstring(u"<r><a><b/></a></r>")
        self.assertRaises(ValueError, root[0][0].addnext, root[0])


class CrossDocumentTest(unittest.TestCase):
    def test_moved_subtree_brings_its_proxies_and_namespaces(self):
        source = sorvik.fromstring(u'<s xmlns:p="urn:p" xmlns="urn:d"><p:a><b p:k="v"/></p:a></s>')
        target = sorvik.fromstring(u'<t xmlns:p="urn:other"/>')
        a = source[0]
        b = a[0]
        target.append(a)
        source_ref = weakref.ref(source)
        del source
        gc.collect()
        self.assertIsNone(source_ref())
        self.assertEqual([b.tag, b.get(u"{urn:p}k"), a.getparent() is target], [u"{urn:d}b", u"v", True])
        again = sorvik.fromstring(xml(target))
        self.assertEqual([again[0].tag, again[0][0].tag, again[0][0].get(u"{urn:p}k")],
                         [u"{urn:p}a", u"{urn:d}b", u"v"])
        self.assertEqual(again[0].getparent().tag, u"t")

    def test_a_subtree_left_without_proxies_is_freed_safely(self):
        # The grandchild is the last proxy in a removed subtree; moving it
        # out leaves the subtree without proxies while its document may go
        # at the same moment.
        for _ in range(3):
            source = sorvik.fromstring(u'<s xmlns:p="urn:p"><a><p:b>x</p:b>bt</a></s>')
            a = source[0]
            source.remove(a)
            b = a[0]
            del a, source
            target = sorvik.fromstring(u"<t/>")
            target.append(b)
            del b
            gc.collect()
            self.assertEqual(xml(target), u'<t><p:b xmlns:p="urn:p">x</p:b>bt</t>')


if __name__ == "__main__":
    unittest.main()
