"""The tree library's native interface: record sizes, capsule names and the
behaviour of every exported function, reached through the probe module."""
import struct
import unittest

from ostrel import sorvik
import _capi_probe as probe

# Per type: its instance size on a 32-bit platform (a 4-byte word per field
# after an 8-byte object header).
SIZES_32BIT = [
    ("ElementBase", 20), ("ElementClassLookup", 12), ("_Document", 28), ("_Element", 20),
    ("_ElementTree", 20), ("FallbackElementClassLookup", 24), ("_ElementTagMatcher", 28),
    ("_ElementIterator", 36),
]

EXPECTED_SIGNATURES = [
    ("deepcopyNodeToDocument", "struct OstrelElement *(struct OstrelDocument *, xmlNode *)"),
    ("elementTreeFactory", "struct OstrelElementTree *(struct OstrelElement *)"),
    ("newElementTree", "struct OstrelElementTree *(struct OstrelElement *, PyObject *)"),
    ("adoptExternalDocument", "struct OstrelElementTree *(xmlDoc *, PyObject *, int)"),
    ("elementFactory", "struct OstrelElement *(struct OstrelDocument *, xmlNode *)"),
    ("makeElement", "struct OstrelElement *(PyObject *, struct OstrelDocument *, PyObject *, PyObject *, "
                    "PyObject *, PyObject *, PyObject *)"),
    ("makeSubElement", "struct OstrelElement *(struct OstrelElement *, PyObject *, PyObject *, PyObject *, "
                       "PyObject *, PyObject *)"),
    ("setElementClassLookupFunction", "void (_element_class_lookup_function, PyObject *)"),
    ("lookupDefaultElementClass", "PyObject *(PyObject *, PyObject *, xmlNode *)"),
    ("lookupNamespaceElementClass", "PyObject *(PyObject *, PyObject *, xmlNode *)"),
    ("callLookupFallback", "PyObject *(struct OstrelFallbackElementClassLookup *, struct OstrelDocument *, "
                           "xmlNode *)"),
    ("tagMatches", "int (xmlNode *, const xmlChar *, const xmlChar *)"),
    ("documentOrRaise", "struct OstrelDocument *(PyObject *)"),
    ("rootNodeOrRaise", "struct OstrelElement *(PyObject *)"),
    ("hasText", "int (xmlNode *)"),
    ("hasTail", "int (xmlNode *)"),
    ("textOf", "PyObject *(xmlNode *)"),
    ("tailOf", "PyObject *(xmlNode *)"),
    ("setNodeText", "int (xmlNode *, PyObject *)"),
    ("setTailText", "int (xmlNode *, PyObject *)"),
    ("attributeValue", "PyObject *(xmlNode *, xmlAttr *)"),
    ("attributeValueFromNsName", "PyObject *(xmlNode *, const xmlChar *, const xmlChar *)"),
    ("getAttributeValue", "PyObject *(struct OstrelElement *, PyObject *, PyObject *)"),
    ("iterattributes", "PyObject *(struct OstrelElement *, int)"),
    ("collectAttributes", "PyObject *(xmlNode *, int)"),
    ("setAttributeValue", "int (struct OstrelElement *, PyObject *, PyObject *)"),
    ("delAttribute", "int (struct OstrelElement *, PyObject *)"),
    ("delAttributeFromNsName", "int (xmlNode *, const xmlChar *, const xmlChar *)"),
    ("hasChild", "int (xmlNode *)"),
    ("findChild", "xmlNode *(xmlNode *, Py_ssize_t)"),
    ("findChildForwards", "xmlNode *(xmlNode *, Py_ssize_t)"),
    ("findChildBackwards", "xmlNode *(xmlNode *, Py_ssize_t)"),
    ("nextElement", "xmlNode *(xmlNode *)"),
    ("previousElement", "xmlNode *(xmlNode *)"),
    ("appendChild", "void (struct OstrelElement *, struct OstrelElement *)"),
    ("appendChildToElement", "int (struct OstrelElement *, struct OstrelElement *)"),
    ("pyunicode", "PyObject *(const xmlChar *)"),
    ("utf8", "PyObject *(PyObject *)"),
    ("getNsTag", "PyObject *(PyObject *)"),
    ("getNsTagWithEmptyNs", "PyObject *(PyObject *)"),
    ("namespacedName", "PyObject *(xmlNode *)"),
    ("namespacedNameFromNsName", "PyObject *(const xmlChar *, const xmlChar *)"),
    ("iteratorStoreNext", "void (struct OstrelElementIterator *, struct OstrelElement *)"),
    ("initTagMatch", "void (struct OstrelElementTagMatcher *, PyObject *)"),
    ("findOrBuildNodeNsPrefix", "xmlNs *(struct OstrelDocument *, xmlNode *, const xmlChar *, const xmlChar *)"),
]

NS_DOC = (u'<r xmlns:p="urn:p">head<p:a k="1" p:k="2">a-text</p:a>a-tail'
          u'<!--c--><b/><?pi data?></r>')


class RecordsTest(unittest.TestCase):
    def test_type_sizes_follow_the_field_counts(self):
        word = struct.calcsize("P")
        header = object.__basicsize__
        records = probe.record_sizes()
        for name, size32 in SIZES_32BIT:
            fields = (size32 - 8) // 4
            expected = header + fields * word
            actual = getattr(sorvik, name).__basicsize__
            self.assertEqual(actual, expected, name)
            self.assertEqual(records[name], actual, name)


class CapsuleTableTest(unittest.TestCase):
    def test_every_capsule_is_named_by_its_signature(self):
        table = getattr(sorvik, "_capi")
        self.assertEqual(sorted(table), sorted(name for name, _ in EXPECTED_SIGNATURES))
        for name, text in EXPECTED_SIGNATURES:
            self.assertEqual(probe.capsuleName(table[name]), text, name)

    def test_header_binding_order_and_texts(self):
        self.assertEqual(probe.signatures(), EXPECTED_SIGNATURES)


class NodeFunctionsTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(NS_DOC)
        self.a = probe.findChild(self.root, 0)
        self.comment = probe.findChild(self.root, 1)
        self.b = probe.findChild(self.root, 2)
        self.pi = probe.findChild(self.root, -1)

    def test_text_and_tail(self):
        rows = [
            (probe.textOf, self.root, u"head"), (probe.textOf, self.a, u"a-text"),
            (probe.textOf, self.b, None), (probe.textOf, self.comment, u"c"),
            (probe.tailOf, self.a, u"a-tail"), (probe.tailOf, self.b, None),
            (probe.hasText, self.root, 1), (probe.hasText, self.b, 0),
            (probe.hasTail, self.a, 1), (probe.hasTail, self.comment, 0),
        ]
        for function, node, expected in rows:
            self.assertEqual(function(node), expected, (function.__name__, expected))

    def test_set_text_keeps_empty_string_apart_from_none(self):
        for value, text, has in [(u"", u"", 1), (None, None, 0), (u"x\ty", u"x\ty", 1), (b"bytes", u"bytes", 1)]:
            self.assertEqual(probe.setNodeText(self.b, value), 0)
            self.assertEqual((probe.textOf(self.b), probe.hasText(self.b)), (text, has), repr(value))
            self.assertEqual(probe.setTailText(self.b, value), 0)
            self.assertEqual((probe.tailOf(self.b), probe.hasTail(self.b)), (text, has), repr(value))

    def test_set_text_replaces_only_the_leading_text(self):
        probe.setNodeText(self.root, u"new")
        self.assertEqual(sorvik.tostring(self.root, encoding="unicode"),
                         NS_DOC.replace(u"head", u"new"))

    def test_set_text_refuses_what_xml_cannot_hold(self):
        for bad in [u"a\x00b", u"\x01", u"\x1f", u"\ufffe", b"\xff\xfe", 5]:
            for setter in (probe.setNodeText, probe.setTailText):
                self.assertRaises((ValueError, TypeError), setter, self.b, bad)
        self.assertEqual(probe.textOf(self.b), None)
        self.assertEqual(probe.tailOf(self.b), None)

    def test_children_and_siblings(self):
        self.assertEqual(probe.hasChild(self.root), 1)
        self.assertEqual(probe.hasChild(self.b), 0)
        rows = [
            (probe.findChild, 1, self.comment), (probe.findChild, -2, self.b), (probe.findChild, 9, None),
            (probe.findChildForwards, 3, self.pi), (probe.findChildForwards, 4, None),
            (probe.findChildBackwards, 0, self.pi), (probe.findChildBackwards, 3, self.a),
            (probe.findChildBackwards, 4, None),
        ]
        for function, index, expected in rows:
            self.assertIs(function(self.root, index), expected, (function.__name__, index))
        self.assertIs(probe.nextElement(self.a), self.comment)
        self.assertIs(probe.previousElement(self.b), self.comment)
        self.assertIs(probe.previousElement(self.a), None)
        self.assertIs(probe.nextElement(self.pi), None)
        self.assertIs(probe.findChildBackwards(self.b, 0), None)

    def test_tag_matching(self):
        rows = [
            (self.a, None, None, 1), (self.a, b"urn:p", None, 1), (self.a, b"urn:p", b"a", 1),
            (self.a, None, b"a", 1), (self.a, b"", b"a", 0), (self.a, b"urn:x", b"a", 0),
            (self.a, b"urn:p", b"b", 0), (self.b, b"", b"b", 1), (self.b, None, b"b", 1),
            (self.b, b"urn:p", b"b", 0), (self.b, b"", None, 1), (self.comment, None, None, 0),
        ]
        for node, href, name, expected in rows:
            self.assertEqual(bool(probe.tagMatches(node, href, name)), bool(expected), (href, name))

    def test_names(self):
        self.assertEqual(probe.namespacedName(self.a), u"{urn:p}a")
        self.assertEqual(probe.namespacedName(self.b), u"b")
        rows = [
            ((b"urn:x", b"n"), u"{urn:x}n"), ((None, b"n"), u"n"), ((b"", b"n"), u"n"),
        ]
        for args, expected in rows:
            self.assertEqual(probe.namespacedNameFromNsName(*args), expected, args)
        self.assertRaises(TypeError, probe.namespacedNameFromNsName, b"u", None)

    def test_tag_splitting(self):
        rows = [
            (u"{urn:x}n", (b"urn:x", b"n"), (b"urn:x", b"n")),
            (u"n", (None, b"n"), (None, b"n")),
            (u"{}n", (None, b"n"), (b"", b"n")),
            (b"{u}n", (b"u", b"n"), (b"u", b"n")),
        ]
        for tag, plain, withEmpty in rows:
            self.assertEqual(probe.getNsTag(tag), plain, tag)
            self.assertEqual(probe.getNsTagWithEmptyNs(tag), withEmpty, tag)
        for bad in [u"{unclosed", 3, None]:
            self.assertRaises((ValueError, TypeError), probe.getNsTag, bad)

    def test_text_conversion(self):
        self.assertEqual(probe.pyunicode(u"\u00e9t\u00e9".encode("utf-8")), u"\u00e9t\u00e9")
        self.assertRaises(TypeError, probe.pyunicode, None)
        self.assertEqual(probe.utf8(u"\u00e9"), b"\xc3\xa9")
        self.assertEqual(probe.utf8(b"abc"), b"abc")
        for bad in [u"\x00", b"\xc3", 1.5]:
            self.assertRaises((ValueError, TypeError), probe.utf8, bad)

    def test_element_factory(self):
        self.assertIs(probe.elementFactory(self.root, 1), self.a)
        self.assertRaises(TypeError, probe.elementFactory, self.root, 0)  # a text node

    def test_document_and_root(self):
        document = probe.documentOrRaise(self.a)
        self.assertIs(type(document), sorvik._Document)
        self.assertIs(probe.documentOrRaise(self.root), document)
        self.assertIs(probe.documentOrRaise(sorvik.ElementTree(self.root)), document)
        self.assertIs(probe.rootNodeOrRaise(self.a), self.a)
        self.assertIs(probe.rootNodeOrRaise(sorvik.ElementTree(self.root)), self.root)
        for bad in [None, 1, u"text"]:
            self.assertRaises(TypeError, probe.documentOrRaise, bad)
            self.assertRaises(TypeError, probe.rootNodeOrRaise, bad)


class NamespaceDeclarationTest(unittest.TestCase):
    def test_find_or_build(self):
        # (document, href, preferred prefix, expected declaration)
        rows = [
            (u'<r xmlns:p="urn:p"/>', b"urn:p", b"q", (u"p", u"urn:p")),
            (u'<r xmlns="urn:d"/>', b"urn:d", b"q", (None, u"urn:d")),
            (u'<r xmlns="urn:d" xmlns:x="urn:d"/>', b"urn:d", b"q", (u"x", u"urn:d")),
            (u'<r xmlns:x="urn:d"><c xmlns="urn:d"/></r>', b"urn:d", b"q", (u"x", u"urn:d")),
            (u'<r/>', b"urn:n", b"q", (u"q", u"urn:n")),
            (u'<r xmlns:q="urn:other"/>', b"urn:n", b"q", (u"ns0", u"urn:n")),
            (u'<r/>', b"urn:n", None, (u"ns0", u"urn:n")),
        ]
        for text, href, prefix, expected in rows:
            root = sorvik.fromstring(text)
            node = root[0] if len(root) else root
            got = probe.findOrBuildNodeNsPrefix(node, href, prefix)
            self.assertEqual(tuple(None if v is None else v.decode("ascii") if isinstance(v, bytes) else v
                                   for v in got), expected, text)
            again = sorvik.fromstring(sorvik.tostring(root))
            self.assertEqual(again.nsmap.get(expected[0]), expected[1], text)

    def test_preferred_prefix_bound_above_is_not_shadowed(self):
        root = sorvik.fromstring(u'<r xmlns:py="urn:other"><c><d py:x="1"/></c></r>')
        c = probe.findChild(root, 0)
        prefix, href = probe.findOrBuildNodeNsPrefix(c, b"urn:py", b"py")
        self.assertNotEqual(prefix, "py")
        d = sorvik.fromstring(sorvik.tostring(root))[0][0]
        self.assertEqual(d.get("{urn:other}x"), "1")

    def test_needs_a_namespace(self):
        root = sorvik.fromstring(u"<r/>")
        self.assertRaises(ValueError, probe.findOrBuildNodeNsPrefix, root, None, b"p")


class FactoryFunctionsTest(unittest.TestCase):
    def test_make_element_in_a_new_document(self):
        element = probe.makeElement(u"{urn:x}root", None, None, u"text", None, {u"{urn:y}a": u"1", u"b": u"2"},
                                    {u"x": u"urn:x"})
        self.assertIsNone(element.getparent())
        self.assertEqual((element.tag, element.text, element.get("{urn:y}a"), element.get("b")),
                         (u"{urn:x}root", u"text", u"1", u"2"))
        self.assertEqual(element.prefix, u"x")
        again = sorvik.fromstring(sorvik.tostring(element))
        self.assertEqual((again.tag, again.get("{urn:y}a")), (u"{urn:x}root", u"1"))

    def test_make_element_in_a_document_is_detached(self):
        root = sorvik.fromstring(u"<r/>")
        element = probe.makeElement(u"e", root, None, None, u"tail", None, None)
        self.assertIs(probe.documentOrRaise(element), probe.documentOrRaise(root))
        self.assertIsNone(element.getparent())
        self.assertEqual(element.tail, u"tail")
        self.assertEqual(len(root), 0)

    def test_make_element_uses_the_parsers_lookup(self):
        class Special(sorvik.ElementBase):
            pass
        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=Special))
        self.assertIs(type(probe.makeElement(u"e", None, parser, None, None, None, None)), Special)

    def test_make_element_errors(self):
        rows = [
            ((u"", None, None, None, None, None, None), ValueError),
            ((u"a b", None, None, None, None, None, None), ValueError),
            ((u"{u}", None, None, None, None, None, None), ValueError),
            ((u"p:a", None, None, None, None, None, None), ValueError),
            ((5, None, None, None, None, None, None), TypeError),
            ((u"a", None, None, u"\x00", None, None, None), ValueError),
            ((u"a", None, None, None, None, {u"bad name": u"v"}, None), ValueError),
            ((u"a", None, None, None, None, {u"k": 5}, None), TypeError),
            ((u"a", None, None, None, None, None, {u"bad prefix": u"u"}), ValueError),
            ((u"a", None, None, None, None, None, [1]), TypeError),
        ]
        for args, error in rows:
            self.assertRaises(error, probe.makeElement, *args)

    def test_make_sub_element(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:p"><x/></r>')
        child = probe.makeSubElement(root, u"{urn:p}c", u"t", u"tl", {u"k": u"v"}, None)
        self.assertIs(child.getparent(), root)
        self.assertIs(probe.findChildBackwards(root, 0), child)
        self.assertEqual(sorvik.tostring(root), b'<r xmlns:p="urn:p"><x/><p:c k="v">t</p:c>tl</r>')
        self.assertRaises(ValueError, probe.makeSubElement, root, u"bad tag", None, None, None, None)
        self.assertRaises(ValueError, probe.makeSubElement, root, u"ok", u"\x02", None, None, None)
        self.assertEqual(len(root), 2)

    def test_deep_copy_takes_tail_and_outer_namespaces(self):
        source = sorvik.fromstring(u'<r xmlns:p="urn:p"><p:a p:k="1"><b/></p:a>tail</r>')
        target = sorvik.fromstring(u"<t/>")
        copy = probe.deepcopyNodeToDocument(target, source[0])
        self.assertIsNot(copy, source[0])
        self.assertIs(probe.documentOrRaise(copy), probe.documentOrRaise(target))
        self.assertIsNone(copy.getparent())
        self.assertEqual(sorvik.tostring(copy), b'<p:a xmlns:p="urn:p" p:k="1"><b/></p:a>tail')
        del source
        self.assertEqual(copy.tag, u"{urn:p}a")

    def test_deep_copy_fails_cleanly_when_the_lookup_fails(self):
        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(
            probe.CallbackLookup(lambda tag: sorvik.ElementBase if tag == u"t" else None))
        target = sorvik.fromstring(u"<t/>", parser)
        source = sorvik.fromstring(u"<s><a/>tail</s>")
        self.assertRaises(LookupError, probe.deepcopyNodeToDocument, target, source[0])
        self.assertRaises(LookupError, probe.makeElement, u"x", target, None, None, None, None, None)
        self.assertEqual(sorvik.tostring(target), b"<t/>")

    def test_append_child_to_element(self):
        root = sorvik.fromstring(u"<r><a/></r>")
        other = sorvik.fromstring(u'<o xmlns:q="urn:q"><q:m/></o>')
        moved = other[0]
        self.assertEqual(probe.appendChildToElement(root, moved), 0)
        self.assertIs(moved.getparent(), root)
        del other
        self.assertEqual(sorvik.tostring(root), b'<r><a/><q:m xmlns:q="urn:q"/></r>')
        self.assertRaises(ValueError, probe.appendChildToElement, root[0], root)
        probe.appendChild(root, root[0])
        self.assertEqual([e.tag for e in root], [u"{urn:q}m", u"a"])


class AttributeFunctionsTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(u'<r xmlns:p="urn:p" a="1" p:b="2"/>')

    def test_reading(self):
        self.assertEqual(probe.attributeValue(self.root, 1), u"2")
        self.assertEqual(probe.attributeValueFromNsName(self.root, b"urn:p", b"b"), u"2")
        self.assertEqual(probe.attributeValueFromNsName(self.root, None, b"a"), u"1")
        self.assertIsNone(probe.attributeValueFromNsName(self.root, None, b"zz"))
        self.assertEqual(probe.getAttributeValue(self.root, u"{urn:p}b", None), u"2")
        self.assertEqual(probe.getAttributeValue(self.root, u"missing", u"dflt"), u"dflt")
        self.assertRaises(ValueError, probe.getAttributeValue, self.root, u"{bad", None)
        items = [(u"a", u"1"), (u"{urn:p}b", u"2")]
        self.assertEqual(sorted(probe.iterattributes(self.root, 3)), items)
        self.assertEqual(sorted(probe.iterattributes(self.root, 1)), [k for k, _ in items])
        self.assertEqual(sorted(probe.collectAttributes(self.root, 2)), [u"1", u"2"])

    def test_writing(self):
        self.assertEqual(probe.setAttributeValue(self.root, u"{urn:n}c", u"3"), 0)
        self.assertEqual(self.root.get(u"{urn:n}c"), u"3")
        self.assertRaises(ValueError, probe.setAttributeValue, self.root, u"bad name", u"x")
        self.assertRaises(ValueError, probe.setAttributeValue, self.root, u"ok", u"\x00")
        self.assertEqual(probe.delAttribute(self.root, u"a"), 0)
        self.assertIsNone(self.root.get(u"a"))
        self.assertRaises(KeyError, probe.delAttribute, self.root, u"a")
        probe.delAttributeFromNsName(self.root, b"urn:p", b"b")
        self.assertIsNone(self.root.get(u"{urn:p}b"))


class LookupFunctionsTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(u"<r><!--c--></r>")
        self.comment = self.root[0]

    def tearDown(self):
        probe.setElementClassLookupFunction(None)

    def test_default_lookup(self):
        class Mine(sorvik.ElementBase):
            pass
        chosen = sorvik.DefaultElementClassLookup(element=Mine)
        rows = [
            (None, self.root, sorvik._Element), (chosen, self.root, Mine),
            (None, self.comment, sorvik._Comment), (chosen, self.comment, sorvik._Comment),
        ]
        for state, node, expected in rows:
            self.assertIs(probe.lookupDefaultElementClass(state, node), expected)
            self.assertIs(probe.lookupNamespaceElementClass(state, node), expected)

    def test_fallback_lookup(self):
        class Mine(sorvik.ElementBase):
            pass
        fallback = sorvik.FallbackElementClassLookup(sorvik.DefaultElementClassLookup(element=Mine))
        self.assertIs(probe.callLookupFallback(fallback, self.root), Mine)
        self.assertIs(probe.lookupNamespaceElementClass(fallback, self.root), Mine)
        self.assertIs(probe.callLookupFallback(sorvik.FallbackElementClassLookup(), self.root), sorvik._Element)
        failing = sorvik.FallbackElementClassLookup(probe.CallbackLookup(lambda tag: None))
        self.assertRaises(LookupError, probe.callLookupFallback, failing, self.root)

    def test_global_default_applies_to_documents_without_lookup(self):
        class Global(sorvik.ElementBase):
            pass
        probe.setElementClassLookupFunction(sorvik.DefaultElementClassLookup(element=Global))
        self.assertIs(type(sorvik.fromstring(u"<x/>")), Global)
        probe.setElementClassLookupFunction(None)
        self.assertIs(type(sorvik.fromstring(u"<x/>")), sorvik._Element)


class IteratorFunctionsTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(u"<r><a/><b/><!--c--><a/><b/></r>")
        self.children = list(self.root)

    def test_tag_match_and_stored_start(self):
        iterator = sorvik.ElementChildIterator(self.root)
        self.assertIsInstance(iterator, sorvik._ElementIterator)
        probe.initTagMatch(iterator, u"b")
        probe.iteratorStoreNext(iterator, self.children[0])
        self.assertEqual(list(iterator), [self.children[1], self.children[4]])

    def test_storing_none_ends_the_iteration(self):
        iterator = sorvik.ElementChildIterator(self.root)
        probe.iteratorStoreNext(iterator, None)
        self.assertEqual(list(iterator), [])

    def test_bad_tag_filter(self):
        matcher = sorvik.ElementChildIterator(self.root)
        self.assertRaises(TypeError, probe.initTagMatch, matcher, 5)


class TreeFunctionsTest(unittest.TestCase):
    def test_trees(self):
        root = sorvik.fromstring(u"<r><a/></r>")
        tree = probe.elementTreeFactory(root)
        self.assertIsInstance(tree, sorvik._ElementTree)
        self.assertIs(tree.getroot(), root)
        self.assertIs(probe.newElementTree(root, sorvik._ElementTree).getroot(), root)
        self.assertRaises(TypeError, probe.newElementTree, root, int)
        adopted = probe.adoptExternalDocument(u"<ext><k/></ext>", None, 0)
        self.assertEqual(adopted.getroot().tag, u"ext")
        self.assertEqual(sorvik.tostring(adopted), b"<ext><k/></ext>")
        self.assertRaises(TypeError, probe.elementTreeFactory, None)


if __name__ == "__main__":
    unittest.main()
