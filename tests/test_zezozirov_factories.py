"""Element, DataElement, ElementMaker and E: new elements with their type annotations."""
import gc
import unittest
import weakref

from ostrel import sorvik
from ostrel import zezozirov as Z

from annotation_names import PY, PYTYPE, XSD, XSI, XSI_NIL, XSI_TYPE

DEFAULT_NSMAP = {"py": PY, "xsi": XSI, "xsd": XSD}


def shape(element):
    """(tag, text, attributes) of an element."""
    return element.tag, element.text, dict(element.attrib)


class ElementTest(unittest.TestCase):
    def test_structural_elements(self):
        root = Z.Element("root")
        self.assertEqual(shape(root), ("root", None, {PYTYPE: "TREE"}))
        self.assertEqual(root.nsmap, DEFAULT_NSMAP)
        self.assertIs(type(root), Z.ObjectifiedElement)
        self.assertEqual(shape(Z.Element("x", _pytype="int")), ("x", None, {PYTYPE: "int"}))
        self.assertEqual(shape(Z.Element("x", {"a": "1"}, None, b="2")),
                         ("x", None, {"a": "1", "b": "2", PYTYPE: "TREE"}))
        self.assertEqual(Z.Element("{urn:x}x", nsmap={"p": "urn:x"}).nsmap["p"], "urn:x")

    def test_the_callers_attrib_is_used_unless_keywords_are_merged(self):
        used = {}
        Z.Element("x", used)
        self.assertEqual(used, {PYTYPE: "TREE"})
        kept = {"a": "1"}
        Z.Element("x", kept, a="kw")
        self.assertEqual(kept, {"a": "1"})

    def test_a_moved_annotation_attribute_is_written(self):
        Z.set_pytype_attribute_tag("{urn:t}kind")
        try:
            self.assertEqual(shape(Z.Element("x")), ("x", None, {"{urn:t}kind": "TREE"}))
            self.assertEqual(shape(Z.DataElement(1)), ("value", "1", {"{urn:t}kind": "int"}))
        finally:
            Z.set_pytype_attribute_tag()

    def test_bad_calls(self):
        for factory, first in ((Z.Element, "_tag"), (Z.DataElement, "_value")):
            for args, kwargs in [((), {}), (("a", None, None, None), {}), (("a",), {first: "b"})]:
                self.assertRaises(TypeError, factory, *args, **kwargs)

    def test_docstrings_begin_with_the_signature(self):
        self.assertEqual(Z.Element.__doc__.splitlines()[0],
                         "Element(_tag, attrib=None, nsmap=None, _pytype=None, **_attributes)")
        self.assertEqual(Z.DataElement.__doc__.splitlines()[0],
                         "DataElement(_value, attrib=None, nsmap=None, _pytype=None, _xsi=None, **_attributes)")


class DataElementTest(unittest.TestCase):
    def test_values(self):
        cases = [
            ((5,), {}, ("value", "5", {PYTYPE: "int"}), Z.IntElement),
            (("abc",), {}, ("value", "abc", {PYTYPE: "str"}), Z.StringElement),
            ((b"abc",), {}, ("value", "abc", {PYTYPE: "str"}), Z.StringElement),
            ((True,), {}, ("value", "true", {PYTYPE: "bool"}), Z.BoolElement),
            ((1.5,), {}, ("value", "1.5", {PYTYPE: "float"}), Z.FloatElement),
            ((None,), {}, ("value", None, {XSI_NIL: "true"}), Z.NoneElement),
            ((None,), {"_pytype": "str"}, ("value", "None", {PYTYPE: "str"}), Z.StringElement),
            ((5,), {"_pytype": "none"}, ("value", None, {XSI_NIL: "true"}), Z.NoneElement),
            (("x",), {"_pytype": "NoneType"}, ("value", None, {XSI_NIL: "true"}), Z.NoneElement),
            (("5",), {"_pytype": "int"}, ("value", "5", {PYTYPE: "int"}), Z.IntElement),
            ((5,), {"_pytype": "foo"}, ("value", "5", {}), Z.IntElement),
            # A root leaf whose text no check accepts is structural.
            (([1, 2],), {}, ("value", "[1, 2]", {}), Z.ObjectifiedElement),
            ((5,), {"_xsi": "int"}, ("value", "5", {XSI_TYPE: "xsd:int", PYTYPE: "int"}), Z.IntElement),
            ((5,), {"_xsi": "xsd:integer"}, ("value", "5", {XSI_TYPE: "xsd:integer", PYTYPE: "int"}), Z.IntElement),
            ((5,), {"_xsi": "unknown"}, ("value", "5", {XSI_TYPE: "xsd:unknown", PYTYPE: "int"}), Z.IntElement),
            ((5,), {"nsmap": {"x": XSD}, "_xsi": "int"}, ("value", "5", {XSI_TYPE: "x:int", PYTYPE: "int"}),
             Z.IntElement),
            ((5,), {"nsmap": {None: XSD}, "_xsi": "int"}, ("value", "5", {XSI_TYPE: "int", PYTYPE: "int"}),
             Z.IntElement),
            ((5,), {"b": "2"}, ("value", "5", {"b": "2", PYTYPE: "int"}), Z.IntElement),
        ]
        for args, kwargs, expected, cls in cases:
            element = Z.DataElement(*args, **kwargs)
            self.assertEqual((shape(element), type(element)), (expected, cls), (args, kwargs))

    def test_refusals(self):
        cases = [
            ((1e20,), {}),  # '1e+20' has the lowercase exponent the float check refuses
            (("abc",), {"_pytype": "int"}),
            ((5,), {"_xsi": "xs:int"}),
            ((5,), {"nsmap": {"x": "urn:other"}, "_xsi": "int"}),
        ]
        for args, kwargs in cases:
            self.assertRaises(ValueError, Z.DataElement, *args, **kwargs)
        with self.assertRaises(ValueError) as caught:
            Z.DataElement(5, _xsi="xs:int")
        self.assertEqual(str(caught.exception), "XSD types require the XSD namespace")

    def test_an_element_value_alone_is_copied(self):
        root = Z.fromstring('<r><a x="1">5</a><s><t/></s></r>')
        for element in (root.a, root.s):
            copy = Z.DataElement(element)
            self.assertIsNot(copy, element)
            self.assertEqual(sorvik.tostring(copy), sorvik.tostring(element))
        self.assertEqual(Z.DataElement(root.a, _pytype="str").tag, "value")
        self.assertEqual(Z.DataElement(root.a, nsmap={}).tag, "value")

    def test_a_data_element_value_lends_attributes_annotations_and_namespaces(self):
        root = Z.fromstring('<r xmlns:py="%s" xmlns:o="urn:o"><a py:pytype="int" o:x="1">5</a><b>6</b>'
                            '<c xmlns:xsi="%s" xsi:type="xsd:string">7</c></r>' % (PY, XSI))
        merged = Z.DataElement(root.a, {"a": "1"})
        self.assertEqual(shape(merged), ("value", "5", {PYTYPE: "int", "{urn:o}x": "1", "a": "1"}))
        self.assertEqual(merged.nsmap["o"], "urn:o")
        self.assertEqual(merged.nsmap["py"], PY)
        # Without an annotation, the value's class name is not a registered type.
        self.assertEqual(shape(Z.DataElement(root.b, {"a": "1"})), ("value", "6", {"a": "1"}))
        self.assertEqual(shape(Z.DataElement(root.c, _pytype="str"))[2], {XSI_TYPE: "xsd:string", PYTYPE: "str"})

    def test_attrib_dictionaries(self):
        empty = {}
        Z.DataElement(1, empty)
        self.assertEqual(empty, {})
        given = {"a": "1"}
        Z.DataElement(1, given)
        self.assertEqual(given, {"a": "1", PYTYPE: "int"})
        written = {}
        written["q"] = "1"
        self.assertRaises(ValueError, Z.DataElement, 5, written, _xsi="xs:int")
        # xsi:type is written before the registered check refuses the text.
        self.assertRaises(ValueError, Z.DataElement, "abc", written, _xsi="integer")
        self.assertEqual(written, {"q": "1", XSI_TYPE: "xsd:integer"})

    def test_a_raising_stringify_makes_nothing(self):
        class Odd(object):
            pass

        def broken(value):
            raise KeyError("no text")

        kind = Z.PyType("Odd", None, Z.StringElement, broken)
        kind.register()
        try:
            self.assertRaises(KeyError, Z.DataElement, Odd())
        finally:
            kind.unregister()


class _OwnItems(dict):
    """A dict whose items() tell another story than its contents."""

    def items(self):
        return [("b", 5)]


class _CycleMaker(object):
    """A makeelement that holds what it is given, closing a cycle through the maker."""

    def __init__(self, held):
        self.held = held

    def __call__(self, tag, *rest):
        return Z.Element(tag)


class ElementMakerTest(unittest.TestCase):
    def test_children(self):
        E = Z.E
        cases = [
            (E.root(), ("root", None, {})),
            (E.value(5), ("value", "5", {PYTYPE: "int"})),
            (E.value(True), ("value", "true", {PYTYPE: "bool"})),
            (E.value("abc"), ("value", "abc", {PYTYPE: "str"})),
            (E.value(5, 6), ("value", "56", {PYTYPE: "str"})),
            (E.value("a", 5), ("value", "a5", {PYTYPE: "str"})),
            (E.value(None), ("value", None, {XSI_NIL: "true"})),
            (E.value(None, "x"), ("value", "x", {PYTYPE: "str"})),
            (E.value([1, 2]), ("value", "[1, 2]", {PYTYPE: "str"})),
            (E.p({"class": "par", "style": "x"}, style="bold"), ("p", None, {"class": "par", "style": "bold"})),
            (E.p({"n": 5, "t": True, "z": None}), ("p", None, {"n": "5", "t": "true", "z": "None"})),
            (E.p(_OwnItems(a="hidden")), ("p", None, {"b": "5"})),
            (Z.ElementMaker(annotate=False).value(5), ("value", "5", {})),
            (Z.ElementMaker(annotate=False).value(None), ("value", None, {XSI_NIL: "true"})),
        ]
        for element, expected in cases:
            self.assertEqual(shape(element), expected)
        self.assertEqual(E.root().nsmap, DEFAULT_NSMAP)
        self.assertEqual(Z.ElementMaker(annotate=False).root().nsmap, {})

    def test_element_and_caller_children(self):
        E = Z.E
        root = E.root(E.a(1), "t")
        self.assertEqual((shape(root), root.a.tail, root.a + 1), (("root", None, {}), "t", 2))
        root = E.root("x", E.a, "y")
        self.assertEqual((root.text, root.a.text, root.a.tail, dict(root.a.attrib)), ("x", None, "y", {}))

    def test_namespaces_and_tags(self):
        maker = Z.ElementMaker(namespace="urn:x")
        self.assertEqual((maker.a().tag, maker("{urn:y}b").tag, maker("c-d").tag),
                         ("{urn:x}a", "{urn:y}b", "{urn:x}c-d"))
        self.assertRaises(IndexError, maker, "")
        self.assertEqual(maker(tag="t").tag, "{urn:x}t")
        self.assertRaises(TypeError, maker)

    def test_cache(self):
        maker = Z.ElementMaker()
        self.assertIs(maker.a, maker.a)
        self.assertIs(maker.a, maker.__getattr__("a"))
        self.assertEqual(maker("__x__").tag, "__x__")
        self.assertIs(maker.__x__, maker.__x__)
        maker = Z.ElementMaker()
        for i in range(201):
            getattr(maker, "t%d" % i)
        first = maker.t0
        maker("__x__")  # special names are never cached, so the full cache is not emptied
        self.assertIs(maker.t0, first)
        getattr(maker, "one_more")
        self.assertIsNot(maker.t0, first)  # the cache was emptied whole

    def test_init_again_resets_and_bad_arguments(self):
        maker = Z.ElementMaker(namespace="urn:x")
        old = maker.a
        maker.__init__()
        self.assertEqual(maker.b().tag, "b")
        self.assertIsNot(maker.a, old)
        self.assertEqual(old().tag, "{urn:x}a")  # earlier callers keep working
        with self.assertRaises(TypeError) as caught:
            Z.ElementMaker(makeelement=5)
        self.assertEqual(str(caught.exception), "argument of 'makeelement' parameter must be callable, got 5")
        self.assertRaises(TypeError, Z.ElementMaker, "urn:x")
        fresh = Z.ElementMaker.__new__(Z.ElementMaker)
        with self.assertRaises(AttributeError) as caught:
            fresh.a
        self.assertEqual(str(caught.exception), "'NoneType' object has no attribute 'get'")

    def test_init_steps_run_in_order(self):
        calls = []

        class Namespace(object):
            def __str__(self):
                calls.append("namespace")
                return "urn:n"

        class Flag(object):
            def __bool__(self):
                calls.append("annotate")
                return True
            __nonzero__ = __bool__

        # Without nsmap the flag also chooses the default namespace map.
        for nsmap, expected in (({}, ["namespace", "annotate"]), (None, ["annotate", "namespace", "annotate"])):
            del calls[:]
            maker = Z.ElementMaker(namespace=Namespace(), nsmap=nsmap, annotate=Flag())
            self.assertEqual((calls, maker.a(1).tag), (expected, "{urn:n}a"), nsmap)

    def test_a_refused_makeelement_keeps_the_fields_set_before_it(self):
        maker = Z.ElementMaker(namespace="urn:x")
        old = maker.a
        self.assertRaises(TypeError, maker.__init__, namespace="urn:y", makeelement=5)
        self.assertIs(maker.a, old)  # the cache stays
        self.assertEqual(maker.b().tag, "{urn:y}b")

    def test_custom_makeelement(self):
        calls = []

        def make(*args):
            calls.append(args)
            return Z.Element(args[0])

        maker = Z.ElementMaker(makeelement=make)
        root = maker.root(maker.child, a="1")
        self.assertEqual([len(c) for c in calls], [3, 1])
        self.assertEqual(calls[0][:2], ("root", {"a": "1"}))
        self.assertEqual(root.child.tag, "child")
        bad = Z.ElementMaker(makeelement=lambda *args: None)
        with self.assertRaises(TypeError) as caught:
            bad.root()
        self.assertEqual(str(caught.exception), "Cannot convert NoneType to ostrel.sorvik._Element")

    def test_documentation(self):
        self.assertTrue(Z.ElementMaker.__doc__.startswith(
            "ElementMaker(self, namespace=None, nsmap=None, annotate=True, makeelement=None)"))
        self.assertEqual(type(Z.E.a).__call__.__doc__, "__call__(self, *children, **attrib)")
        self.assertRaises(TypeError, type(Z.E.a))
        self.assertNotIn("_ZezozirovElementMakerCaller", dir(Z))

    def test_makers_and_callers_are_collected_in_cycles(self):
        class Sentinel(object):
            pass

        sentinel = Sentinel()
        watch = weakref.ref(sentinel)
        maker = Z.ElementMaker()
        maker.__init__(makeelement=_CycleMaker([maker, sentinel]))
        caller = maker.a
        del maker, caller, sentinel
        gc.collect()
        self.assertIsNone(watch())

    def test_subclasses(self):
        class Maker(Z.ElementMaker):
            def __init__(self):
                super(Maker, self).__init__(namespace="urn:s")

        self.assertEqual(Maker().x().tag, "{urn:s}x")


if __name__ == "__main__":
    unittest.main()
