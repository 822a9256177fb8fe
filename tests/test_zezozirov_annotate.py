"""Type annotations written over whole trees (annotate, pyannotate, xsiannotate) and removed (deannotate)."""
import sys
import unittest

from ostrel import sorvik
from ostrel import zezozirov as Z

from annotation_names import PY, PYTYPE, XSD, XSI, XSI_NIL, XSI_TYPE

NS = 'xmlns:py="%s" xmlns:xsi="%s"' % (PY, XSI)
SAMPLE = "<root><a>5</a><b>abc</b><c/><d>1.5</d><e>true</e></root>"


def attribute_of(root, name):
    """{tag: value of the attribute `name`} over the elements of root's tree."""
    return dict((e.tag, e.get(name)) for e in root.iter("*"))


def types_after(function, xml, **kwargs):
    root = Z.fromstring(xml)
    function(root, **kwargs)
    return attribute_of(root, XSI_TYPE if function is Z.xsiannotate else PYTYPE)


def declarations(element):
    """The namespace declarations made on element itself, as {prefix: uri}."""
    parent = element.getparent()
    inherited = parent.nsmap if parent is not None else {}
    return dict((p, u) for p, u in element.nsmap.items() if inherited.get(p) != u)


class TypeDecisionTest(unittest.TestCase):
    def test_guessed_types_and_schema_types(self):
        self.assertEqual(types_after(Z.pyannotate, SAMPLE),
                         {"root": None, "a": "int", "b": "str", "c": None, "d": "float", "e": "bool"})
        self.assertEqual(types_after(Z.xsiannotate, SAMPLE),
                         {"root": None, "a": "xsd:integer", "b": "xsd:string", "c": None, "d": "xsd:double",
                          "e": "xsd:boolean"})

    def test_declarations_are_made_with_the_preferred_prefixes(self):
        root = Z.fromstring(SAMPLE)
        Z.xsiannotate(root)
        self.assertEqual(declarations(root.a), {"xsi": XSI, "xsd": XSD})
        self.assertEqual(declarations(root), {})
        root = Z.fromstring(SAMPLE)
        Z.pyannotate(root)
        self.assertEqual(declarations(root.b), {"py": PY})
        # A declaration in scope is reused, whatever its prefix.
        root = Z.fromstring('<r xmlns:t="%s"><a>5</a></r>' % PY)
        Z.pyannotate(root)
        self.assertEqual(declarations(root.a), {})
        self.assertEqual(sorvik.tostring(root.a), ('<a xmlns:t="%s" t:pytype="int">5</a>' % PY).encode("ascii"))

    def test_attributes_never_go_into_a_default_namespace(self):
        # Declared as the default namespace, the annotation namespaces still
        # give the attributes a prefix, so they survive serialization.
        cases = [
            ('<r xmlns="%s"><a>5</a><n xmlns:xsi="%s" xsi:nil="true"/></r>' % (PY, XSI), Z.pyannotate,
             [("{%s}a" % PY, {PYTYPE: "int"}), ("{%s}n" % PY, {PYTYPE: "NoneType", XSI_NIL: "true"})]),
            ('<r xmlns="%s" xmlns:py="urn:taken"><a>5</a></r>' % PY, Z.pyannotate,
             [("{%s}a" % PY, {PYTYPE: "int"})]),
            ('<r xmlns="%s"><a>5</a><b>x</b></r>' % XSI, Z.xsiannotate,
             [("{%s}a" % XSI, {XSI_TYPE: "xsd:integer"}), ("{%s}b" % XSI, {XSI_TYPE: "xsd:string"})]),
        ]
        for xml, function, expected in cases:
            root = Z.fromstring(xml)
            function(root)
            reparsed = sorvik.fromstring(sorvik.tostring(root))
            self.assertEqual([(e.tag, dict(e.attrib)) for e in reparsed], expected, xml)

    def test_a_shadowed_prefix_is_not_reused(self):
        # b binds py to another namespace: b and what is under it need a
        # declaration of their own, its following sibling c does not.
        xml = '<r xmlns:py="%s"><a>1</a><b xmlns:py="urn:other">2<d>3</d></b><c>4</c></r>' % PY
        root = Z.fromstring(xml)
        Z.pyannotate(root)
        reparsed = sorvik.fromstring(sorvik.tostring(root))
        self.assertEqual([(e.tag, e.get(PYTYPE)) for e in reparsed.iter()],
                         [("r", None), ("a", "int"), ("b", "str"), ("d", "int"), ("c", "int")])
        self.assertEqual(declarations(root.c), {})

    def test_existing_annotations(self):
        cases = [
            # (function, keyword arguments, leaf, expected type annotation of a)
            (Z.pyannotate, {}, '<a py:pytype="str">5</a>', "str"),
            (Z.annotate, {}, '<a py:pytype="str">5</a>', "int"),
            (Z.annotate, {"ignore_old": False}, '<a py:pytype="str">5</a>', "str"),
            (Z.pyannotate, {}, '<a py:pytype="int">abc</a>', "str"),
            (Z.pyannotate, {}, '<a py:pytype="float">5</a>', "float"),
            (Z.pyannotate, {"ignore_old": True}, '<a py:pytype="float">5</a>', "int"),
            (Z.pyannotate, {}, '<a py:pytype="none"/>', None),
            (Z.pyannotate, {}, '<a py:pytype="NoneType"/>', None),
            (Z.pyannotate, {}, '<a py:pytype="long">5</a>', "int"),
            (Z.pyannotate, {}, '<a py:pytype="nosuchtype">1.5</a>', "float"),
            (Z.pyannotate, {}, '<a xsi:nil="true">5</a>', "NoneType"),
            (Z.pyannotate, {"ignore_old": True, "ignore_xsi": True}, '<a xsi:nil="true">5</a>', "NoneType"),
            (Z.pyannotate, {}, '<a xsi:nil="True">5</a>', "int"),
            (Z.pyannotate, {}, '<a py:pytype="TREE"/>', "TREE"),
            (Z.pyannotate, {}, '<a py:pytype="TREE">5</a>', "TREE"),
            (Z.pyannotate, {}, '<a py:pytype="TREE"><b/></a>', None),
            (Z.pyannotate, {}, '<a>text<b/></a>', "str"),
            # The string type is taken from xsi:type without a check; other
            # types only when their check accepts the text.
            (Z.pyannotate, {}, '<a xsi:type="xsd:string">5</a>', "str"),
            (Z.pyannotate, {}, '<a xsi:type="xsd:double" py:pytype="int">5</a>', "float"),
            (Z.pyannotate, {"ignore_xsi": True}, '<a xsi:type="xsd:double" py:pytype="int">5</a>', "int"),
            (Z.pyannotate, {}, '<a xsi:type="foo:boolean">abc</a>', "str"),
            (Z.pyannotate, {}, '<a xsi:type="int">7</a>', "int"),
            # A confirmed annotation decides on a structural element too.
            (Z.pyannotate, {}, '<a py:pytype="str"><b/></a>', "str"),
        ]
        for function, kwargs, leaf, expected in cases:
            root = Z.fromstring("<r %s>%s</r>" % (NS, leaf))
            function(root, **kwargs)
            self.assertEqual(root.getchildren()[0].get(PYTYPE), expected, (function.__name__, kwargs, leaf))

    def test_nil_keeps_its_value_and_comes_with_none_type(self):
        root = Z.fromstring('<r %s><a xsi:nil="true">5</a></r>' % NS)
        Z.pyannotate(root)
        self.assertEqual((root.a.get(PYTYPE), root.a.get(XSI_NIL)), ("NoneType", "true"))
        Z.deannotate(root)
        self.assertEqual((root.a.get(PYTYPE), root.a.get(XSI_NIL)), (None, "true"))

    def test_empty_types(self):
        cases = [
            (Z.pyannotate, {"empty_pytype": "str"}, {"root": "str", "c": "str"}),
            (Z.pyannotate, {"empty_pytype": b"str"}, {"root": "str", "c": "str"}),
            (Z.pyannotate, {"empty_pytype": "nosuchtype"}, {"root": None, "c": None}),
            (Z.pyannotate, {"empty_pytype": "none"}, {"root": "none", "c": "none"}),
            (Z.annotate, {"empty_type": "double", "empty_pytype": "str"}, {"root": "float", "c": "float"}),
            (Z.xsiannotate, {"empty_type": "string"}, {"root": None, "c": "xsd:string"}),
            (Z.xsiannotate, {"empty_type": b"string"}, {"root": None, "c": "xsd:string"}),
            # An unregistered schema name is still written on leaves.
            (Z.xsiannotate, {"empty_type": "token2"}, {"root": None, "c": "xsd:token2"}),
        ]
        for function, kwargs, expected in cases:
            self.assertEqual(types_after(function, "<root><c/></root>", **kwargs), expected, (function, kwargs))

    def test_the_none_type_as_empty_type_brings_nil(self):
        root = Z.fromstring("<root><c/><d>x</d></root>")
        Z.pyannotate(root, empty_pytype="NoneType")
        self.assertEqual(attribute_of(root, PYTYPE), {"root": "NoneType", "c": "NoneType", "d": "str"})
        self.assertEqual(attribute_of(root, XSI_NIL), {"root": "true", "c": "true", "d": None})

    def test_annotate_writes_what_its_flags_say(self):
        cases = [
            ({}, ("int", None)),
            ({"annotate_xsi": 1}, ("int", "xsd:integer")),
            ({"annotate_xsi": "yes", "annotate_pytype": []}, ("old", "xsd:integer")),
            ({"annotate_xsi": True, "annotate_pytype": False}, ("old", "xsd:integer")),
        ]
        for kwargs, expected in cases:
            root = Z.fromstring('<r %s><a py:pytype="old">5</a></r>' % NS)
            self.assertIsNone(Z.annotate(root, **kwargs))
            self.assertEqual((root.a.get(PYTYPE), root.a.get(XSI_TYPE)), expected, kwargs)

    def test_nothing_is_read_when_nothing_is_written(self):
        xml = '<r %s><a py:pytype="str">5</a></r>' % NS
        root = Z.fromstring(xml)
        before = sorvik.tostring(root)
        for kwargs in [{"annotate_pytype": 0}, {"annotate_pytype": 0, "empty_type": "nosuchtype"},
                       {"annotate_pytype": 0, "empty_type": b"\xff"}, {"annotate_pytype": 0, "empty_pytype": []}]:
            self.assertIsNone(Z.annotate(root, **kwargs))
            self.assertEqual(sorvik.tostring(root), before)

    def test_existing_proxies_keep_their_classes(self):
        root = Z.fromstring('<r %s><a xsi:type="xsd:string">5</a></r>' % NS)
        Z.deannotate(root)
        leaf = root.a
        self.assertIs(type(leaf), Z.IntElement)
        Z.pyannotate(root)
        self.assertIs(type(leaf), Z.IntElement)
        self.assertEqual(leaf.get(PYTYPE), "int")

    def test_no_proxy_is_made(self):
        made = []

        class Counting(Z.ObjectifiedElement):
            def _init(self):
                made.append(self.tag)

        parser = sorvik.XMLParser(remove_blank_text=True)
        parser.set_element_class_lookup(Z.ZezozirovElementClassLookup(tree_class=Counting))
        root = sorvik.fromstring("<r><s><t><u>1</u></t></s><s><v/></s></r>", parser)
        self.assertEqual(made, ["r"])
        Z.annotate(root, annotate_xsi=True)
        Z.deannotate(root)
        self.assertEqual(made, ["r"])


class SchemaTypeFormTest(unittest.TestCase):
    def test_values_are_qualified_with_the_prefix_in_scope(self):
        cases = [
            # (declarations on r, xsi:type of a, text, written value)
            ('xmlns:x="%s"' % XSD, "x:int", "5", "x:int"),
            ('xmlns:x="%s"' % XSD, "int", "5", "x:int"),
            ('xmlns:x="%s"' % XSD, "xsd:int", "5", "x:int"),
            ('xmlns:xsd="%s"' % XSD, "x:int", "5", "xsd:int"),
            ('xmlns="%s"' % XSD, "x:int", "5", "int"),
            ('xmlns="%s"' % XSD, "int", "5", "int"),
            ("", "x:int", "5", "xsd:int"),
            ("", "short", "5", "xsd:short"),
            ("", "foo:bar", "5", "xsd:integer"),
            ("", "foo:bar", None, "xsd:bar"),
            ("", "foo:bar", "abc", "xsd:string"),
            ("", "xsd:int", "abc", "xsd:string"),
            ("", "xsd:string", "5", "xsd:string"),
            ("", "xsd:token", "5", "xsd:token"),
            ("", "foo:bar:baz", None, "xsd:baz"),
        ]
        for declared, value, text, expected in cases:
            xml = '<r xmlns:xsi="%s" %s><a xsi:type="%s">%s</a></r>' % (XSI, declared, value, text or "")
            if text is None:
                xml = xml.replace("></a>", "/>")
            root = Z.fromstring(xml)
            Z.xsiannotate(root)
            self.assertEqual(root.getchildren()[0].get(XSI_TYPE), expected, xml)

    def test_types_from_type_annotations_get_their_first_schema_name(self):
        root = Z.fromstring('<r %s><a py:pytype="float">5</a><b py:pytype="str">5</b><c py:pytype="int">x</c></r>' % NS)
        Z.xsiannotate(root)
        self.assertEqual(attribute_of(root, XSI_TYPE), {"r": None, "a": "xsd:double", "b": "xsd:string",
                                                        "c": "xsd:string"})
        root = Z.fromstring('<r %s><a py:pytype="float">5</a></r>' % NS)
        Z.xsiannotate(root, ignore_pytype=True)
        self.assertEqual(root.a.get(XSI_TYPE), "xsd:integer")

    def test_structural_elements_lose_xsi_type(self):
        # A confirmed xsi:type decides like a leaf's; an unconfirmed one goes.
        root = Z.fromstring('<r %s xsi:type="xsd:int"><a>text<b/></a><s xsi:type="xsd:string"><b/></s></r>' % NS)
        Z.xsiannotate(root)
        self.assertEqual(attribute_of(root, XSI_TYPE), {"r": None, "a": None, "b": None, "s": "xsd:string"})


class WalkTest(unittest.TestCase):
    def test_only_the_subtree_is_annotated(self):
        root = Z.fromstring("<r><a>1<b>2</b><!--c--><?p x?>tail</a>after<c>3</c></r>")
        Z.pyannotate(root.a.b)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": None, "b": "int", "c": None})
        Z.pyannotate(root.a)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": "str", "b": "int", "c": None})
        self.assertEqual(root.a.tail, "after")
        self.assertIn(b"<!--c--><?p x?>tail</a>after<c>3</c>", sorvik.tostring(root))

    def test_trees_and_entity_references(self):
        tree = sorvik.ElementTree(Z.fromstring("<r><a>1</a></r>"))
        Z.pyannotate(tree)
        self.assertEqual(attribute_of(tree.getroot(), PYTYPE), {"r": None, "a": "int"})
        # The content of an entity reference is not entered.
        root = sorvik.fromstring('<!DOCTYPE r [<!ENTITY e "<x>1</x>">]><r><a>&e;</a><b>2</b></r>',
                                 sorvik.XMLParser(resolve_entities=False))
        Z.pyannotate(root)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": None, "b": "int"})

    def test_texts_are_judged_as_the_class_lookup_judges_them(self):
        names = {Z.IntElement: "int", Z.FloatElement: "float", Z.BoolElement: "bool", Z.StringElement: "str"}
        texts = [u"5", u" -17\t", u"1.5", u"1E5", u"1e5", u"inf", u"-NaN ", u"true", u"0", u"1", u"True",
                 u"\u30005\u3000", u"5\u200b", u"\x855", u"\xa05\t", u"\u0665", u"1<![CDATA[2]]>", u"1<![CDATA[.5]]>",
                 u"abc", u"\u00e9"]
        for text in texts:
            xml = u"<r><a>%s</a></r>" % text
            expected = names[type(Z.fromstring(xml).a)]
            root = Z.fromstring(xml)
            Z.pyannotate(root)
            self.assertEqual(root.a.get(PYTYPE), expected, repr(text))

    def test_a_deep_tree(self):
        depth = 100000
        parser = sorvik.XMLParser(huge_tree=True)
        root = sorvik.fromstring("<r>" + "<e>" * depth + "<a>5</a><b/>" + "</e>" * depth + "<z>1.5</z></r>", parser)
        Z.pyannotate(root)
        z = root[1]
        self.assertEqual((z.get(PYTYPE), root.get(PYTYPE)), ("float", None))
        Z.pyannotate(root, empty_pytype="str")
        Z.xsiannotate(root, empty_type="string")
        text = sorvik.tostring(root)
        self.assertEqual(text.count(b'py:pytype="str"'), depth + 2)
        self.assertEqual(text.count(b'xsi:type="xsd:string"'), depth + 2)
        # Declarations are made where none is in scope (on r, a and z), and
        # the deep elements use them.
        self.assertEqual(text.count(b"xmlns:"), 5)
        self.assertTrue(b'py:pytype="int" xsi:type="xsd:integer">5</a>' in text)
        Z.deannotate(root, cleanup_namespaces=True)
        self.assertEqual(sorvik.tostring(root).count(b"py:"), 0)


class ChecksTest(unittest.TestCase):
    def setUp(self):
        self.saved = Z.getRegisteredTypes()

    def tearDown(self):
        for pytype in Z.getRegisteredTypes():
            pytype.unregister()
        for pytype in self.saved:
            pytype.register()

    def test_checks_of_the_caller_are_called_with_the_text(self):
        seen = []

        def check(text):
            seen.append(text)
            if text != "x":
                raise ValueError(text)

        Z.PyType("mine", check, Z.StringElement).register(before=["int"])
        root = Z.fromstring("<r><a>x</a><b>5</b><c/></r>")
        Z.pyannotate(root)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": "mine", "b": "int", "c": None})
        self.assertEqual(seen, ["x", "5"])

    def test_a_check_that_changes_the_text_it_is_given(self):
        root = sorvik.fromstring("<r><a>5</a></r>")
        leaf = root[0]

        def check(text):
            leaf.text = "replaced" * 10
            raise TypeError

        Z.PyType("changer", check, Z.StringElement).register(before=["int"])
        Z.pyannotate(root)
        self.assertEqual((leaf.get(PYTYPE), leaf.text), ("int", "replaced" * 10))

    def test_comparisons_that_change_the_tree(self):
        # The schema-name test compares with the items of a type's
        # xmlSchemaTypes list, which a caller may have filled with anything.
        state = {}

        class RemovesAllWhenCompared(object):
            def __eq__(self, other):
                state["root"].clear()  # frees the element being decided
                return False

            __hash__ = object.__hash__

        int_type = [t for t in Z.getRegisteredTypes() if t.name == "int"][0]
        names = int_type.xmlSchemaTypes
        hostile = RemovesAllWhenCompared()
        names.append(hostile)
        try:
            root = state["root"] = sorvik.fromstring('<r xmlns:xsi="%s"><a xsi:type="x:foo">5</a></r>' % XSI)
            self.assertRaises(RuntimeError, Z.xsiannotate, root)
            self.assertEqual(len(root), 0)
        finally:
            names.remove(hostile)

    def test_checks_that_change_the_tree(self):
        state = {}

        def remove_all(text):
            state["root"].clear()  # frees the element being decided
            raise ValueError

        def remove_next(text):
            if text == "x":
                state["root"].remove(state["root"][1])
            raise ValueError

        # What a check hands back runs Python code of its own when it is
        # dropped: its result, or the rejection it raised.
        class RemovesAllWhenDropped(object):
            def __del__(self):
                state["root"].clear()

        class RejectionThatRemovesAll(ValueError):
            def __del__(self):
                state["root"].clear()

        def accept_with_a_removing_result(text):
            return RemovesAllWhenDropped()

        def reject_with_a_removing_error(text):
            raise RejectionThatRemovesAll()

        for check, error, left in [(remove_all, RuntimeError, {"r": None}),
                                   (remove_next, None, {"r": None, "a": "str", "c": "int"}),
                                   (accept_with_a_removing_result, RuntimeError, {"r": None}),
                                   (reject_with_a_removing_error, RuntimeError, {"r": None})]:
            Z.PyType("mutating", check, Z.StringElement).register(before=["int"])
            try:
                # Plain tree library elements: making their proxies runs no check.
                root = state["root"] = sorvik.fromstring("<r><a>x</a><b>5</b><c>6</c></r>")
                if error:
                    self.assertRaises(error, Z.pyannotate, root)
                else:
                    Z.pyannotate(root)
                self.assertEqual(attribute_of(root, PYTYPE), left, check.__name__)
            finally:
                Z.getRegisteredTypes()[0].unregister()

    def test_other_errors_of_checks_end_the_walk(self):
        def check(text):
            if text == "stop":
                raise KeyError(text)
            raise ValueError

        Z.PyType("stopper", check, Z.StringElement).register()
        root = Z.fromstring('<r %s><a>abc</a><b py:pytype="int">stop</b><c>x</c></r>' % NS)
        self.assertRaises(KeyError, Z.pyannotate, root)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": "str", "b": "int", "c": None})

    def test_a_type_without_schema_names_meeting_another_name(self):
        root = Z.fromstring('<r %s><a>1</a><b xsi:type="foo:bar" py:pytype="TREE"/><c>2</c></r>' % NS)
        self.assertRaises(IndexError, Z.pyannotate, root)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": "int", "b": "TREE", "c": None})

    def test_unregistered_string_and_none_types(self):
        for pytype in Z.getRegisteredTypes():
            if pytype.name in ("str", "NoneType"):
                pytype.unregister()
        root = Z.fromstring('<r %s><a>abc</a><b>5</b><n xsi:nil="true"/></r>' % NS)
        Z.pyannotate(root)
        self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": None, "b": "int", "n": None})


class FailureTest(unittest.TestCase):
    def test_what_is_no_element_or_tree(self):
        for function in (Z.annotate, Z.pyannotate, Z.xsiannotate):
            for bad in (None, "<r/>", 1):
                self.assertRaises(TypeError, function, bad)

    def test_flags_are_keyword_only(self):
        root = Z.fromstring("<r><a>1</a></r>")
        for function in (Z.annotate, Z.pyannotate, Z.xsiannotate, Z.deannotate):
            self.assertRaises(TypeError, function, root, True)
            self.assertRaises(TypeError, function, root, nosuchflag=True)
            self.assertRaises(TypeError, function)
        self.assertIsNone(Z.pyannotate(element_or_tree=root))
        self.assertEqual(root.a.get(PYTYPE), "int")

    def test_failures_before_the_walk_change_nothing(self):
        class Untruthful(object):
            def __bool__(self):
                raise ZeroDivisionError
            __nonzero__ = __bool__

        cases = [
            (Z.pyannotate, {"ignore_old": Untruthful()}, ZeroDivisionError),
            (Z.annotate, {"annotate_pytype": Untruthful()}, ZeroDivisionError),
            (Z.deannotate, {"xsi_nil": Untruthful()}, ZeroDivisionError),
            (Z.pyannotate, {"empty_pytype": b"\xff"}, UnicodeDecodeError),
            (Z.xsiannotate, {"empty_type": b"str\xe9"}, UnicodeDecodeError),
            (Z.annotate, {"empty_type": b"\x80", "empty_pytype": "str"}, UnicodeDecodeError),
            (Z.pyannotate, {"empty_pytype": []}, TypeError),
        ]
        for function, kwargs, error in cases:
            root = Z.fromstring('<r %s><a py:pytype="TREE">1</a><b>2</b></r>' % NS)
            before = sorvik.tostring(root)
            self.assertRaises(error, function, root, **kwargs)
            self.assertEqual(sorvik.tostring(root), before, (function, kwargs))

    def test_an_unwritable_schema_name_ends_the_walk_where_it_is_met(self):
        root = Z.fromstring("<r><a>1</a><c/><d>2</d></r>")
        self.assertRaises(TypeError, Z.xsiannotate, root, empty_type=5)
        self.assertEqual(attribute_of(root, XSI_TYPE), {"r": None, "a": "xsd:integer", "c": None, "d": None})

    def test_reference_counts_stay(self):
        root = Z.fromstring('<r %s><a>1</a><b xsi:type="foo:bar"/><c py:pytype="none">x</c></r>' % NS)
        records = Z.getRegisteredTypes()
        before = [sys.getrefcount(r) for r in records]
        for _ in range(20):
            Z.annotate(root, annotate_xsi=1, empty_pytype="str", empty_type="string")
            Z.pyannotate(root)
            Z.deannotate(root)
        self.assertEqual([sys.getrefcount(r) for r in records], before)


class DeannotateTest(unittest.TestCase):
    XML = ('<r %s py:pytype="TREE" xsi:type="t"><a py:pytype="int" xsi:type="xsd:int">1</a>'
           '<n xsi:nil="true" py:pytype="NoneType"/></r>' % NS)

    def test_flags_choose_the_attributes(self):
        cases = [
            ({}, [XSI_NIL]),
            ({"xsi_nil": True}, []),
            ({"pytype": False}, [PYTYPE, XSI_NIL]),
            ({"xsi": False}, [XSI_TYPE, XSI_NIL]),
            ({"pytype": 0, "xsi": 0}, [PYTYPE, XSI_TYPE, XSI_NIL]),
        ]
        for kwargs, kept in cases:
            root = Z.fromstring(self.XML)
            self.assertIsNone(Z.deannotate(root, **kwargs))
            left = set(name for e in root.iter() for name in e.attrib.keys())
            self.assertEqual(left, set(kept), kwargs)

    def test_strip_attributes_is_called_also_without_names(self):
        root = Z.fromstring(self.XML)
        before = sorvik.tostring(root)
        self.assertIsNone(Z.deannotate(root, pytype=False, xsi=False))
        self.assertEqual(sorvik.tostring(root), before)
        # The tree library checks the argument, so the call was made.
        self.assertRaises(TypeError, Z.deannotate, "not a tree", pytype=False, xsi=False)

    def test_namespaces_go_only_with_cleanup(self):
        root = Z.fromstring('<r><a>1</a></r>')
        Z.pyannotate(root)
        Z.deannotate(root)
        self.assertEqual(declarations(root.a), {"py": PY})
        Z.deannotate(root, cleanup_namespaces=True)
        self.assertEqual(declarations(root.a), {})

    def test_pytype_attribute_is_read_at_each_call(self):
        saved = Z.PYTYPE_ATTRIBUTE
        try:
            Z.PYTYPE_ATTRIBUTE = "{urn:other}kind"
            root = Z.fromstring('<r %s xmlns:o="urn:other"><a py:pytype="int" o:kind="x">1</a></r>' % NS)
            Z.deannotate(root)
            self.assertEqual((root.a.get(PYTYPE), root.a.get("{urn:other}kind")), ("int", None))
        finally:
            Z.PYTYPE_ATTRIBUTE = saved

    def test_a_moved_type_annotation_attribute(self):
        Z.set_pytype_attribute_tag("{urn:x}t")
        try:
            root = Z.fromstring('<r xmlns:x="urn:x"><a x:t="str">5</a><b>5</b></r>')
            Z.pyannotate(root)
            self.assertEqual(attribute_of(root, "{urn:x}t"), {"r": None, "a": "str", "b": "int"})
            self.assertEqual(attribute_of(root, PYTYPE), {"r": None, "a": None, "b": None})
            Z.deannotate(root)
            self.assertEqual(attribute_of(root, "{urn:x}t"), {"r": None, "a": None, "b": None})
        finally:
            Z.set_pytype_attribute_tag()


if __name__ == "__main__":
    unittest.main()
