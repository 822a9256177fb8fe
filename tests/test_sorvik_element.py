"""Element properties, navigation, child access, copies and the proxies of
comments, processing instructions and entity references."""
import copy
import gc
import unittest
import weakref

from ostrel import sorvik

SAMPLE = (u'<r xmlns="urn:d" xmlns:p="urn:p"><a>text</a>tail<!--note--><p:b x="1"/>'
          u'<?go now?><c xmlns=""/></r>')


def xml(element):
    return sorvik.tostring(element, encoding="unicode")


def parser_with(lookup):
    parser = sorvik.XMLParser()
    parser.set_element_class_lookup(lookup)
    return parser


class TagTest(unittest.TestCase):
    def test_tags_read_in_clark_notation(self):
        root = sorvik.fromstring(SAMPLE)
        self.assertEqual(root.tag, u"{urn:d}r")
        self.assertEqual([child.tag for child in root],
                         [u"{urn:d}a", sorvik._Comment, u"{urn:p}b", sorvik._ProcessingInstruction, u"c"])

    def test_renaming(self):
        cases = [
            (u"x", u"x", u'<x xmlns:p="urn:p"><p:y/></x>'),
            (u"{urn:p}x", u"{urn:p}x", u'<p:x xmlns:p="urn:p"><p:y/></p:x>'),
            (u"{urn:n}x", u"{urn:n}x", u'<ns0:x xmlns:p="urn:p" xmlns:ns0="urn:n"><p:y/></ns0:x>'),
            (u"{}x", u"x", u'<x xmlns:p="urn:p"><p:y/></x>'),
        ]
        for tag, read, expected in cases:
            root = sorvik.fromstring(u'<p:r xmlns:p="urn:p"><p:y/></p:r>')
            root.tag = tag
            self.assertEqual((root.tag, xml(root)), (read, expected), tag)

    def test_leaving_a_namespace_that_the_element_declares_as_default(self):
        # (document, rename the root or its first child, expected)
        cases = [
            (u'<r xmlns="urn:d"><a/></r>', True, u'<x xmlns:ns0="urn:d"><ns0:a/></x>'),
            (u'<r xmlns="urn:d"><a/></r>', False, u'<r xmlns="urn:d"><x xmlns=""/></r>'),
            (u'<r xmlns="urn:d"><a xmlns=""><b/></a></r>', False, u'<r xmlns="urn:d"><x xmlns=""><b/></x></r>'),
        ]
        for text, rename_root, expected in cases:
            root = sorvik.fromstring(text)
            (root if rename_root else root[0]).tag = u"x"
            self.assertEqual(xml(root), expected, text)
            again = sorvik.fromstring(xml(root))
            self.assertEqual([e.tag for e in again.iter()], [e.tag for e in root.iter()], text)

    def test_bad_tags_are_refused(self):
        root = sorvik.fromstring(u"<r/>")
        for bad, error in [(u"", ValueError), (u"a b", ValueError), (u"1a", ValueError), (u"p:x", ValueError),
                           (u"{urn:x}", ValueError), (u"{urn:x", ValueError), (u"a\x01", ValueError),
                           (None, TypeError), (5, TypeError)]:
            self.assertRaises(error, setattr, root, "tag", bad)
            self.assertEqual(root.tag, u"r", bad)


class NamespacePropertiesTest(unittest.TestCase):
    def test_prefix_and_nsmap(self):
        root = sorvik.fromstring(SAMPLE)
        cases = [
            (root, None, {None: u"urn:d", u"p": u"urn:p"}),
            (root[2], u"p", {None: u"urn:d", u"p": u"urn:p"}),
            # xmlns="" hides the outer default namespace.
            (root[4], None, {u"p": u"urn:p"}),
        ]
        for element, prefix, nsmap in cases:
            self.assertEqual((element.prefix, element.nsmap), (prefix, nsmap), element.tag)

    def test_nearer_declarations_win_and_nsmap_is_a_copy(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:outer"><p:a xmlns:p="urn:inner"/></r>')
        self.assertEqual(root[0].nsmap, {u"p": u"urn:inner"})
        root[0].nsmap[u"q"] = u"urn:q"
        self.assertEqual(root[0].nsmap, {u"p": u"urn:inner"})


class BaseTest(unittest.TestCase):
    def test_base_comes_from_the_document_and_xml_base(self):
        root = sorvik.fromstring(u'<r><a xml:base="sub/"/><b/></r>', base_url=u"http://example.invalid/doc.xml")
        self.assertEqual(root.base, u"http://example.invalid/doc.xml")
        self.assertEqual(root[0].base, u"http://example.invalid/sub/")
        self.assertIsNone(sorvik.fromstring(u"<r/>").base)

    def test_setting_base_writes_xml_base(self):
        root = sorvik.fromstring(u"<r><a/></r>")
        root[0].base = u"http://example.invalid/x/"
        self.assertEqual(xml(root), u'<r><a xml:base="http://example.invalid/x/"/></r>')
        self.assertEqual(root[0].base, u"http://example.invalid/x/")
        root[0].base = None
        self.assertEqual(xml(root), u"<r><a/></r>")
        self.assertRaises(TypeError, setattr, root, "base", 3)


class NavigationTest(unittest.TestCase):
    def test_parent_and_siblings(self):
        root = sorvik.fromstring(SAMPLE)
        a, comment, b, pi, c = list(root)
        self.assertIsNone(root.getparent())
        self.assertIs(b.getparent(), root)
        self.assertIs(a.getnext(), comment)  # text is not a sibling
        self.assertIs(c.getprevious(), pi)
        self.assertIsNone(a.getprevious())
        self.assertIsNone(c.getnext())
        self.assertIsNone(root.getnext())

    def test_roottree_is_rooted_at_the_topmost_ancestor(self):
        root = sorvik.fromstring(u"<r><a><b/></a></r>")
        b = root[0][0]
        self.assertIs(b.getroottree().getroot(), root)
        a = root[0]
        root.remove(a)
        self.assertIs(b.getroottree().getroot(), a)
        beside = sorvik.fromstring(u"<!--before--><r/>").getroottree().getroot().getprevious()
        self.assertEqual(beside.getroottree().getroot().tag, u"r")


class MakeElementTest(unittest.TestCase):
    def test_makeelement_gives_a_detached_element_of_the_same_kind(self):
        class Mine(sorvik.ElementBase):
            pass

        root = sorvik.fromstring(u"<r/>", parser_with(sorvik.DefaultElementClassLookup(element=Mine)))
        made = root.makeelement(u"{urn:x}n", {u"a": u"1"}, {u"x": u"urn:x"}, b=u"2")
        self.assertIsInstance(made, Mine)
        self.assertIsNone(made.getparent())
        self.assertEqual(len(root), 0)
        self.assertEqual(xml(made), u'<x:n xmlns:x="urn:x" a="1" b="2"/>')
        made = root.makeelement(u"plain", attrib={u"k": u"v"})
        self.assertEqual(xml(made), u'<plain k="v"/>')

    def test_makeelement_errors(self):
        root = sorvik.fromstring(u"<r/>")
        for args, kwargs, error in [((u"bad name",), {}, ValueError), ((), {}, TypeError),
                                    ((u"n", 5), {}, TypeError), ((u"n",), {u"a": 5}, TypeError),
                                    ((u"n", None, {u"p": u""}), {}, ValueError)]:
            self.assertRaises(error, root.makeelement, *args, **kwargs)


class ChildAccessTest(unittest.TestCase):
    def test_len_and_indexing(self):
        root = sorvik.fromstring(SAMPLE)
        children = list(root)
        self.assertEqual(len(root), 5)
        for index in range(-5, 5):
            self.assertIs(root[index], children[index], index)
        for index in [5, -6, 100]:
            self.assertRaises(IndexError, root.__getitem__, index)
        self.assertRaises(TypeError, root.__getitem__, u"a")
        self.assertEqual(len(root[0]), 0)

    def test_slices_read_like_lists(self):
        root = sorvik.fromstring(u"<r><a/><b/><c/><d/></r>")
        children = list(root)
        for piece in [slice(None), slice(1, 3), slice(None, None, -1), slice(-2, None), slice(0, 10, 2),
                      slice(3, 1), slice(None, None, -2)]:
            self.assertEqual(root[piece], children[piece], piece)
        self.assertRaises(ValueError, root.__getitem__, slice(None, None, 0))

    def test_slicing_survives_an_init_that_changes_the_tree(self):
        class Pruning(sorvik.ElementBase):
            busy = []

            def _init(self):
                if Pruning.busy or self.tag != u"a":
                    return
                Pruning.busy.append(self)
                try:
                    parent = self.getparent()
                    for child in list(parent)[1:]:
                        parent.remove(child)
                finally:
                    del Pruning.busy[:]

        root = sorvik.fromstring(u"<r><a/><b><x/></b><c/></r>",
                                 parser_with(sorvik.DefaultElementClassLookup(element=Pruning)))
        self.assertEqual([child.tag for child in root[0:3]], [u"a"])
        self.assertEqual(len(root), 1)

    def test_contains_and_index(self):
        root = sorvik.fromstring(u"<r><a/><b/><c/></r>")
        other = sorvik.fromstring(u"<o><a/></o>")
        a, b, c = list(root)
        self.assertTrue(b in root)
        self.assertFalse(other[0] in root)
        self.assertFalse(u"b" in root)
        self.assertEqual([root.index(a), root.index(c), root.index(c, 1), root.index(b, -2)], [0, 2, 2, 1])
        for args in [(other[0],), (c, 0, 2), (a, 1)]:
            self.assertRaises(ValueError, root.index, *args)
        self.assertRaises(TypeError, root.index, u"a")

    def test_clear(self):
        root = sorvik.fromstring(u'<w><r xmlns:p="urn:p" a="1">text<p:k><x/></p:k>t<m/></r>tail</w>')[0]
        kept = root[0]
        root.clear()
        self.assertEqual(xml(root), u'<r xmlns:p="urn:p"/>')
        self.assertEqual((root.text, root.tail, len(root), root.attrib), (None, None, 0, {}))
        # A child that still has a proxy lives on, with its namespace and subtree.
        self.assertIsNone(kept.getparent())
        self.assertEqual(xml(kept), u'<p:k xmlns:p="urn:p"><x/></p:k>')


class CopyTest(unittest.TestCase):
    def test_copies_are_deep_independent_and_keep_the_tail(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:p"><p:a k="v">t<b/></p:a>tail</r>',
                                 base_url=u"http://example.invalid/d.xml")
        original = root[0]
        for make in [copy.copy, copy.deepcopy, lambda e: e.__copy__()]:
            clone = make(original)
            self.assertIsNot(clone, original)
            self.assertIsNone(clone.getparent())
            self.assertEqual(xml(clone), u'<p:a xmlns:p="urn:p" k="v">t<b/></p:a>tail')
            self.assertEqual(clone.base, u"http://example.invalid/d.xml")
            clone[0].tag = u"changed"
            clone.set(u"k", u"w")
            self.assertEqual(xml(original), u'<p:a xmlns:p="urn:p" k="v">t<b/></p:a>tail')

    def test_deep_trees_copy_whole(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:p"><c><p:d/>t<p:d p:k="1"/></c></r>')
        self.assertEqual(xml(copy.deepcopy(root[0])), u'<c xmlns:p="urn:p"><p:d/>t<p:d p:k="1"/></c>')
        # Deep enough to exhaust the C stack of a copy that recurses per level.
        depth = 100000
        top = sorvik.fromstring(u"<e>" * depth + u"bottom" + u"</e>" * depth, sorvik.XMLParser(huge_tree=True))
        clone = copy.deepcopy(top)
        self.assertEqual(sorvik.tostring(clone), sorvik.tostring(top))

    def test_copy_keeps_the_class_lookup_and_outlives_the_original(self):
        class Mine(sorvik.ElementBase):
            pass

        root = sorvik.fromstring(u"<r><a/></r>", parser_with(sorvik.DefaultElementClassLookup(element=Mine)))
        clone = copy.deepcopy(root)
        ref = weakref.ref(root)
        del root
        gc.collect()
        self.assertIsNone(ref())
        self.assertIsInstance(clone[0], Mine)
        self.assertEqual(xml(clone), u"<r><a/></r>")


class ReprTest(unittest.TestCase):
    def test_reprs(self):
        root = sorvik.fromstring(u'<!DOCTYPE r [<!ENTITY e "x">]><r xmlns:p="urn:p"><p:a/><!--c--><?pi d?><?empty?>&e;</r>',
                                 sorvik.XMLParser(resolve_entities=False))
        cases = [(root, u"<Element r at 0x"), (root[0], u"<Element {urn:p}a at 0x"), (root[1], u"<!--c-->"),
                 (root[2], u"<?pi d?>"), (root[3], u"<?empty?>"), (root[4], u"&e;")]
        for element, start in cases:
            self.assertTrue(repr(element).startswith(str(start)), (repr(element), start))


class NodeTypesTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(u'<!DOCTYPE r [<!ENTITY e "x">]><r><!--c--><?pi some data?>&e;</r>',
                                      sorvik.XMLParser(resolve_entities=False))
        self.comment, self.pi, self.entity = list(self.root)

    def test_content_and_names(self):
        self.assertEqual([self.comment.text, self.pi.text, self.pi.target, self.entity.text, self.entity.name],
                         [u"c", u"some data", u"pi", u"&e;", u"e"])
        self.comment.text = u" changed "
        self.pi.text = u"other"
        self.pi.target = u"go"
        self.assertEqual(xml(self.root)[-30:], u"<r><!-- changed --><?go other?>&e;</r>"[-30:])

    def test_what_they_cannot_hold_is_refused(self):
        cases = [(self.comment, "text", u"a--b", ValueError), (self.comment, "text", u"ends-", ValueError),
                 (self.pi, "text", u"a?>b", ValueError), (self.pi, "target", u"{urn:x}t", ValueError),
                 (self.entity, "text", u"x", TypeError), (self.comment, "tag", u"x", TypeError)]
        for node, name, value, error in cases:
            self.assertRaises(error, setattr, node, name, value)
        self.assertEqual(self.comment.text, u"c")

    def test_no_attributes_and_no_children(self):
        self.assertEqual((self.comment.attrib, self.comment.get(u"a"), self.comment.keys(), len(self.comment)),
                         ({}, None, [], 0))
        self.assertRaises(TypeError, self.comment.set, u"a", u"b")
        self.assertRaises(TypeError, self.pi.append, sorvik.fromstring(u"<x/>"))


class ElementBaseTest(unittest.TestCase):
    def test_python_state_lives_with_the_proxy(self):
        class Rich(sorvik.ElementBase):
            def _init(self):
                self.seen = self.tag

            def shout(self):
                return self.tag.upper()

        root = sorvik.fromstring(u"<r><a/></r>", parser_with(sorvik.DefaultElementClassLookup(element=Rich)))
        child = root[0]
        child.extra = [child]  # a cycle through the proxy's own dict
        self.assertEqual((child.seen, child.shout(), root[0].extra[0] is child), (u"a", u"A", True))
        ref = weakref.ref(child)
        del child
        gc.collect()
        self.assertIsNone(ref())
        self.assertFalse(hasattr(root[0], "extra"))


if __name__ == "__main__":
    unittest.main()


class ReferenceCountTest(unittest.TestCase):
    def test_repeated_calls_leave_reference_counts_unchanged(self):
        import sys
        root = sorvik.fromstring(u'<r xmlns:p="urn:p" a="1"><p:a k="v">t</p:a>tail<!--c--><b/></r>')
        child = root[0]
        key, value, tag = u"a", u"v", u"{urn:p}a"
        operations = [
            lambda: root.attrib, lambda: root.attrib.items(), lambda: dict(root.attrib), lambda: root.get(key),
            lambda: root.get(u"missing"), lambda: root.set(key, value), lambda: root.items(), lambda: root.nsmap,
            lambda: root.prefix, lambda: root.base, lambda: child.tag, lambda: child.text, lambda: child.tail,
            lambda: child.getparent(), lambda: child.getnext(), lambda: child.getprevious(), lambda: root[0],
            lambda: root[-1], lambda: root[0:2], lambda: len(root), lambda: child in root, lambda: root.index(child),
            lambda: list(root), lambda: list(root.iter(tag)), lambda: list(root.iterchildren(tag, reversed=True)),
            lambda: list(root.iterdescendants()), lambda: list(root.itertext()), lambda: root.getroottree(),
            lambda: copy.copy(child), lambda: root.makeelement(tag, {key: value}),
            lambda: sorvik.ElementTree(child).getroot(), lambda: repr(root[1]), lambda: sorvik.strip_attributes(root),
            lambda: sorvik.cleanup_namespaces(child), lambda: root.replace(child, child), lambda: child.addnext(child),
        ]
        watched = [root, child, key, value, tag, None]
        for number, operation in enumerate(operations):
            operation()
            gc.collect()
            before = [sys.getrefcount(obj) for obj in watched]
            for _ in range(20):
                operation()
            gc.collect()
            self.assertEqual([sys.getrefcount(obj) for obj in watched], before, number)
