"""The element class lookup: which class each parsed element gets, and why."""
import gc
import sys
import unittest
import weakref

try:
    from ostrel import sorvik
    from ostrel import zezozirov
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    sorvik = zezozirov = None
    IMPORT_ERROR = str(error)

PY = "https://ostrel.org/ostrel/zezozirov/pytype"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
NS = 'xmlns:py="%s" xmlns:xsi="%s"' % (PY, XSI)


def document(body):
    """A root r declaring the py and xsi prefixes around body."""
    return ("<r %s>%s</r>" % (NS, body)).encode("utf-8")


def parser_with(lookup):
    parser = sorvik.XMLParser(remove_blank_text=True)
    parser.set_element_class_lookup(lookup)
    return parser


class LookupCase(unittest.TestCase):
    def setUp(self):
        if zezozirov is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)
        if not hasattr(sorvik, "XMLParser"):
            self.skipTest("the tree library has no parser")
        self.saved = zezozirov.getRegisteredTypes()
        self.added = []

    def tearDown(self):
        # Records that lost their name to another one are not listed, so
        # the test's own records are unregistered by hand.
        for t in self.added + zezozirov.getRegisteredTypes():
            t.unregister()
        for t in self.saved:
            t.register()

    def new_type(self, *args):
        t = zezozirov.PyType(*args)
        self.added.append(t)
        return t

    def first_child_class(self, body, lookup=None):
        parser = parser_with(lookup or zezozirov.ZezozirovElementClassLookup())
        root = sorvik.fromstring(document(body), parser)
        return type(root.getchildren()[0])


class LeafClassTest(LookupCase):
    def test_rules_in_order(self):
        Z = zezozirov
        rows = [
            # Structure wins over everything.
            ('<a xsi:nil="true" py:pytype="int"><b/></a>', Z.ObjectifiedElement),
            # Nil: exactly "true".
            ('<a xsi:nil="true" py:pytype="int">5</a>', Z.NoneElement),
            ('<a xsi:nil="1" py:pytype="int">5</a>', Z.IntElement),
            ('<a xsi:nil="True" py:pytype="int">5</a>', Z.IntElement),
            ('<a xsi:nil=" true">abc</a>', Z.StringElement),
            # Type annotation.
            ('<a py:pytype="TREE">5</a>', Z.ObjectifiedElement),
            ('<a py:pytype="str">5</a>', Z.StringElement),
            ('<a py:pytype="float">5</a>', Z.FloatElement),
            ('<a py:pytype="long">5</a>', Z.IntElement),
            ('<a py:pytype="none"/>', Z.NoneElement),
            ('<a py:pytype="NoneType">x</a>', Z.NoneElement),
            ('<a py:pytype="unknown">5</a>', Z.IntElement),
            ('<a py:pytype="tree">5</a>', Z.IntElement),
            # The annotation beats xsi:type.
            ('<a py:pytype="str" xsi:type="xsd:double">5</a>', Z.StringElement),
            # xsi:type: whole value, else the part after the first colon.
            ('<a xsi:type="foo:double">abc</a>', Z.FloatElement),
            ('<a xsi:type="xsd:int">abc</a>', Z.IntElement),
            ('<a xsi:type=":int">abc</a>', Z.IntElement),
            ('<a xsi:type="int">abc</a>', Z.IntElement),
            ('<a xsi:type="boolean">5</a>', Z.BoolElement),
            ('<a xsi:type="xsd:NCName">5</a>', Z.StringElement),
            ('<a xsi:type="a:b:int">abc</a>', Z.StringElement),
            ('<a xsi:type="xsd:unknown">1.5</a>', Z.FloatElement),
            # Guessing: int, then float, then bool.
            ("<a>5</a>", Z.IntElement),
            ("<a>-5</a>", Z.IntElement),
            ("<a>5.0</a>", Z.FloatElement),
            ("<a>true</a>", Z.BoolElement),
            ("<a>false</a>", Z.BoolElement),
            ("<a>abc</a>", Z.StringElement),
            ("<a/>", Z.StringElement),
            ("<a><!--c--></a>", Z.ObjectifiedElement),
        ]
        for body, expected in rows:
            self.assertIs(self.first_child_class(body), expected, body)

    def test_init_of_a_subclass_is_found_as_its_attribute_access_finds_it(self):
        # The tree library may call a class's _init without looking it up
        # on each proxy, but only while that finds what the lookup finds.
        seen = []

        class Hooked(zezozirov.IntElement):
            def __getattribute__(self, name):
                if name == "_init":
                    seen.append(name)
                return zezozirov.IntElement.__getattribute__(self, name)

        class Plain(zezozirov.IntElement):
            pass

        def children(cls, body):
            parser = parser_with(sorvik.DefaultElementClassLookup(element=cls))
            return list(sorvik.fromstring(document(body), parser).iterchildren())

        leaves = children(Hooked, "<a>1</a><a>2</a><a>3</a>")
        self.assertEqual(len(seen), 4)  # the root and each leaf
        self.assertEqual([leaf + 1 for leaf in leaves], [2, 3, 4])
        self.assertEqual([leaf + 1 for leaf in children(Plain, "<a>1</a><a>2</a>")], [2, 3])
        Plain._init = lambda self: self._setValueParser(float)
        self.assertEqual([leaf + 1 for leaf in children(Plain, "<a>1</a><a>2</a>")], [2.0, 3.0])
        del Plain._init
        self.assertEqual([type(leaf + 1) for leaf in children(Plain, "<a>1</a><a>2</a>")], [int, int])

    def test_attributes_that_a_dtd_lends_count(self):
        # The element has no attribute nodes of its own; the internal
        # subset's default still makes it nil.
        doc = ('<!DOCTYPE r [<!ATTLIST a xsi:nil CDATA "true">]><r %s><a>5</a><b>5</b></r>' % NS).encode("utf-8")
        root = sorvik.fromstring(doc, parser_with(zezozirov.ZezozirovElementClassLookup()))
        self.assertEqual([type(c) for c in root.iterchildren()], [zezozirov.NoneElement, zezozirov.IntElement])

    def test_roots_and_configured_classes(self):
        class Tree(zezozirov.ObjectifiedElement):
            pass

        class Empty(zezozirov.StringElement):
            pass

        lookup = zezozirov.ZezozirovElementClassLookup(Tree, Empty)
        rows = [
            (b"<root/>", None, Tree),
            (b"<root>5</root>", None, zezozirov.IntElement),
            (b"<root>abc</root>", None, Tree),
            (b"<root><c/></root>", "c", Empty),
            (b"<root><c>abc</c></root>", "c", Empty),
            (b"<root><c>5</c></root>", "c", zezozirov.IntElement),
            (("<root %s><c py:pytype='TREE'>5</c></root>" % NS).encode("utf-8"), "c", Tree),
        ]
        for xml, child, expected in rows:
            root = sorvik.fromstring(xml, parser_with(lookup))
            element = root if child is None else root.getchildren()[0]
            self.assertIs(type(element), expected, xml)

    def test_empty_text_is_a_string_whatever_the_empty_data_class(self):
        class Empty(zezozirov.StringElement):
            pass

        # Built with the tree library's own classes, so that the text can be
        # set; the zezozirov lookup decides the proxies made afterwards.
        parser = sorvik.XMLParser()
        root = sorvik.fromstring(b"<r><c>x</c></r>", parser)
        sorvik.SubElement(root, "e").text = ""
        parser.set_element_class_lookup(zezozirov.ZezozirovElementClassLookup(empty_data_class=Empty))
        child = list(root)[1]
        self.assertEqual(child.text, "")
        self.assertIs(type(child), zezozirov.StringElement)
        sorvik.SubElement(root, "f")
        self.assertIs(type(list(root)[2]), Empty)

    def test_lookup_arguments(self):
        class Tree(zezozirov.ObjectifiedElement):
            pass

        L = zezozirov.ZezozirovElementClassLookup
        rows = [
            (L(), "<a/>", zezozirov.StringElement),
            (L(None, None), "<a/>", zezozirov.StringElement),
            (L(tree_class=None, empty_data_class=None), "<a/>", zezozirov.StringElement),
            (L(empty_data_class=zezozirov.NoneElement), "<a/>", zezozirov.NoneElement),
            (L(tree_class=Tree), "<a><b/></a>", Tree),
            (L(tree_class=Tree), "<a/>", zezozirov.StringElement),
        ]
        for lookup, body, expected in rows:
            self.assertIs(self.first_child_class(body, lookup), expected, body)
        self.assertRaises(TypeError, L, None, None, None)
        self.assertRaises(TypeError, L, tree=None)

    def test_init_again_replaces_the_classes(self):
        lookup = zezozirov.ZezozirovElementClassLookup(empty_data_class=zezozirov.NoneElement)
        lookup.__init__()
        self.assertIs(self.first_child_class("<a/>", lookup), zezozirov.StringElement)

    def test_a_lookup_on_a_parser_of_the_tree_library(self):
        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(zezozirov.ZezozirovElementClassLookup())
        root = sorvik.fromstring(b"<r><a>5</a><a>x</a></r>", parser)
        self.assertEqual(root.a + 1, 6)
        self.assertEqual([type(a) for a in root.a], [zezozirov.IntElement, zezozirov.StringElement])


class LookupLifetimeTest(LookupCase):
    def test_answers_hold_no_extra_references(self):
        # Heap classes: the built-in classes are immortal on Python 3.
        class Tree(zezozirov.ObjectifiedElement):
            pass

        class Empty(zezozirov.StringElement):
            pass

        class Code(zezozirov.ObjectifiedDataElement):
            pass

        def check_code(text):
            if not text.startswith("#"):
                raise ValueError(text)

        t = self.new_type("code", check_code, Code)
        t.xmlSchemaTypes = ["codeType"]
        t.register()
        parser = parser_with(zezozirov.ZezozirovElementClassLookup(Tree, Empty))
        xml = document('<a>#1</a><b/><c py:pytype="TREE"/><d py:pytype="code"/><e xsi:type="x:codeType"/>')
        expected = [Tree, Code, Empty, Tree, Code, Code]
        classes = (Tree, Empty, Code)
        gc.collect()
        before = [sys.getrefcount(cls) for cls in classes]
        for _ in range(20):
            root = sorvik.fromstring(xml, parser)
            self.assertEqual([type(root)] + list(map(type, root.getchildren())), expected)
        del root
        gc.collect()
        self.assertEqual([sys.getrefcount(cls) for cls in classes], before)

    def test_a_lookup_in_a_reference_cycle_is_collected(self):
        class Lookup(zezozirov.ZezozirovElementClassLookup):
            pass

        class Tree(zezozirov.ObjectifiedElement):
            pass

        lookup = Lookup(Tree)
        Tree.lookup = lookup
        alive = weakref.ref(lookup)
        del lookup, Tree
        gc.collect()
        self.assertIsNone(alive())


class RegistryDrivenLookupTest(LookupCase):
    def test_a_new_type_is_guessed_after_the_built_in_ones(self):
        class Hex(zezozirov.ObjectifiedDataElement):
            pass

        def check_hex(text):
            if not text.startswith("0x"):
                raise ValueError(text)
            int(text, 16)

        t = self.new_type("hex", check_hex, Hex)
        t.xmlSchemaTypes = ["hexNumber"]
        t.register()
        rows = [
            ("<a>0x1f</a>", Hex),
            ("<a>0xzz</a>", zezozirov.StringElement),
            ("<a>12</a>", zezozirov.IntElement),
            ('<a py:pytype="hex">x</a>', Hex),
            ('<a xsi:type="my:hexNumber">x</a>', Hex),
        ]
        for body, expected in rows:
            self.assertIs(self.first_child_class(body), expected, body)
        t.unregister()
        for body, _ in rows:
            self.assertIsNot(self.first_child_class(body), Hex, body)

    def test_guessing_agrees_with_calling_the_built_in_checks(self):
        # The built-in checks answer the lookup in place; what they answer
        # must be what calling them says.
        checks = [(t.type_check, t) for t in zezozirov.getRegisteredTypes() if t.type_check is not None]
        classes = {"int": zezozirov.IntElement, "float": zezozirov.FloatElement, "bool": zezozirov.BoolElement}
        texts = [u"5", u" 5 ", u"+5", u"5.", u".5", u"1E5", u"1e5", u"inf", u"-NaN", u"infinity", u"true",
                 u"True", u"0", u"1", u"01", u"\t5\n", u"5\r\n", u"\u00a05\u2003", u"\u0665", u"5 5", u"-",
                 u"abc"]
        for text in texts:
            expected = zezozirov.StringElement
            for check, t in checks:
                try:
                    check(text)
                except (ValueError, TypeError):
                    continue
                expected = classes[t.name]
                break
            body = u"<a>%s</a>" % text
            self.assertIs(self.first_child_class(body), expected, repr(text))

    def test_a_check_of_the_user_is_called_even_when_it_is_a_built_in_one_wrapped(self):
        int_type = zezozirov.getRegisteredTypes()[0]
        calls = []

        def counting(text):
            calls.append(text)
            return int_type.type_check(text)

        class Custom(zezozirov.IntElement):
            pass

        self.new_type("counted", counting, Custom).register(before=["int"])
        self.assertIs(self.first_child_class("<a>5</a>"), Custom)
        self.assertIs(self.first_child_class("<a>x</a>"), zezozirov.StringElement)
        self.assertEqual(calls, ["5", "x"])

    def test_schema_names_reach_the_lookup_at_register(self):
        class Code(zezozirov.ObjectifiedDataElement):
            pass

        t = self.new_type("code", None, Code)
        t.register()
        t.xmlSchemaTypes = ["codeType"]
        self.assertIs(self.first_child_class('<a xsi:type="codeType">x</a>'), zezozirov.StringElement)
        t.register()
        self.assertIs(self.first_child_class('<a xsi:type="codeType">x</a>'), Code)
        # unregister removes every schema entry of the record, also names
        # it no longer lists.
        t.xmlSchemaTypes = []
        t.unregister()
        self.assertIs(self.first_child_class('<a xsi:type="codeType">x</a>'), zezozirov.StringElement)

    def test_check_errors(self):
        calls = []

        def raising(error):
            def check(text):
                calls.append(text)
                raise error(text)
            return check

        class Custom(zezozirov.ObjectifiedDataElement):
            pass

        class SubValueError(ValueError):
            pass

        rows = [
            (ValueError, zezozirov.IntElement),
            (TypeError, zezozirov.IntElement),
            (SubValueError, zezozirov.IntElement),
        ]
        for error, expected in rows:
            t = self.new_type("custom", raising(error), Custom)
            t.register(before=["int"])
            self.assertIs(self.first_child_class("<a>5</a>"), expected, error)
            t.unregister()
        t = self.new_type("custom", raising(KeyError), Custom)
        t.register(before=["int"])
        del calls[:]
        self.assertRaises(KeyError, self.first_child_class, "<a>5</a>")
        self.assertEqual(calls, ["5"])

    def test_a_check_that_empties_the_registry(self):
        class Custom(zezozirov.ObjectifiedDataElement):
            pass

        def emptying(text):
            for t in zezozirov.getRegisteredTypes():
                t.unregister()
            raise ValueError(text)

        self.new_type("emptying", emptying, Custom).register(before=["int"])
        self.assertIs(self.first_child_class("<a>5</a>"), zezozirov.StringElement)

    def test_taking_over_the_integer_check(self):
        int_type = zezozirov.getRegisteredTypes()[0]

        class Custom(zezozirov.IntElement):
            pass

        t = self.new_type("myint", int_type.type_check, Custom)
        t.register()
        # The int entry is gone and the float check, now first, takes "5".
        self.assertIs(self.first_child_class("<a>5</a>"), zezozirov.FloatElement)
        t.register(before=["float"])
        self.assertIs(self.first_child_class("<a>5</a>"), Custom)
        self.assertIs(self.first_child_class('<a py:pytype="int">5</a>'), zezozirov.IntElement)
        t.unregister()
        self.assertIs(self.first_child_class("<a>5</a>"), zezozirov.FloatElement)

    def test_a_second_record_named_int(self):
        class Custom(zezozirov.IntElement):
            pass

        def check(text):
            raise ValueError(text)

        self.new_type("int", check, Custom).register()
        self.assertIs(self.first_child_class('<a py:pytype="int">x</a>'), Custom)
        self.assertIs(self.first_child_class('<a xsi:type="xsd:integer">x</a>'), zezozirov.IntElement)
        self.assertIs(self.first_child_class("<a>5</a>"), zezozirov.IntElement)


class AnnotationAttributeTest(LookupCase):
    def tearDown(self):
        zezozirov.set_pytype_attribute_tag()
        LookupCase.tearDown(self)

    def test_the_lookup_reads_the_current_attribute(self):
        zezozirov.set_pytype_attribute_tag("{urn:a}t")
        rows = [
            ('<a xmlns:u="urn:a" u:t="str">5</a>', zezozirov.StringElement),
            ('<a py:pytype="str">5</a>', zezozirov.IntElement),
        ]
        for body, expected in rows:
            self.assertIs(self.first_child_class(body), expected, body)
        zezozirov.set_pytype_attribute_tag()
        self.assertIs(self.first_child_class('<a py:pytype="str">5</a>'), zezozirov.StringElement)


if __name__ == "__main__":
    unittest.main()
