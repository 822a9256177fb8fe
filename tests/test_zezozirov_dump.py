"""The text dump of object trees, the recursive string form, and pickling."""
import pickle
import sys
import unittest

from ostrel import sorvik
from ostrel import zezozirov as Z

PY = "https://ostrel.org/ostrel/zezozirov/pytype"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
DOC = ('<root xmlns:py="%s"><a py:pytype="int">5</a><b>x</b></root>' % PY)


# A string leaf without text shows its value, the empty text string (u'' on
# Python 2).
EMPTY_TEXT = repr(u"")


def lines(*rows):
    """The dump text of (indent, rest) rows."""
    return "\n".join(" " * indent + rest for indent, rest in rows)


class DumpTextTest(unittest.TestCase):
    def test_dumps(self):
        cases = [
            (DOC, [(0, "root = None [ObjectifiedElement]"), (4, "a = 5 [IntElement]"),
                   (6, "* py:pytype = 'int'"), (4, "b = 'x' [StringElement]")]),
            ("<a>5</a>", [(0, "a = 5 [IntElement]")]),
            ("<a/>", [(0, "a = None [ObjectifiedElement]")]),
            ("<r>  \n <c>x</c></r>", [(0, "r = None [ObjectifiedElement]"), (4, "c = 'x' [StringElement]")]),
            ("<r>t<c/></r>", [(0, "r = 't' [ObjectifiedElement]"), (4, "c = %s [StringElement]" % EMPTY_TEXT)]),
            ('<r xmlns="urn:x"><c>1.5</c></r>',
             [(0, "{urn:x}r = None [ObjectifiedElement]"), (4, "{urn:x}c = 1.5 [FloatElement]")]),
            # The type annotation "TREE" gets no line; others are py:, xsi
            # names xsi:, other namespaces keep their Clark names, and names
            # without namespace come first.
            ('<r xmlns:py="%s" xmlns:xsi="%s" xmlns:o="urn:o" py:pytype="TREE" o:z="1" id="2" b="3" '
             'xsi:type="xsd:int"><n xsi:nil="true"/></r>' % (PY, XSI),
             [(0, "r = None [ObjectifiedElement]"), (2, "* b = '3'"), (2, "* id = '2'"), (2, "* xsi:type = 'xsd:int'"),
              (2, "* {urn:o}z = '1'"), (4, "n = None [NoneElement]"), (6, "* xsi:nil = 'true'")]),
        ]
        for xml, rows in cases:
            self.assertEqual(Z.dump(Z.fromstring(xml)), lines(*rows), xml)

    def test_a_moved_annotation_attribute_is_still_shown_as_py(self):
        Z.set_pytype_attribute_tag("{urn:types}kind")
        try:
            root = Z.fromstring('<r xmlns:t="urn:types"><a t:kind="float">2</a></r>')
            self.assertEqual(Z.dump(root.a), lines((0, "a = 2.0 [FloatElement]"), (2, "* py:kind = 'float'")))
        finally:
            Z.set_pytype_attribute_tag()

    def test_the_annotation_namespace_is_read_for_each_element(self):
        class Moving(Z.ObjectifiedElement):
            def iterchildren(self, *args, **kwargs):
                Z.set_pytype_attribute_tag("{urn:new}t")
                return super(Moving, self).iterchildren(*args, **kwargs)

        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=Moving))
        root = sorvik.fromstring('<r xmlns:n="urn:new"><a n:t="int"/></r>', parser)
        try:
            self.assertEqual(Z.dump(root), lines((0, "r = None [Moving]"), (4, "a = None [Moving]"),
                                                 (6, "* py:t = 'int'")))
        finally:
            Z.set_pytype_attribute_tag()

    def test_the_value_is_read_before_the_tag(self):
        calls = []

        class Recorded(Z.IntElement):
            @property
            def tag(self):
                calls.append("tag")
                return "t"

            def __repr__(self):
                calls.append("repr")
                return "R"

        kind = Z.PyType("recorded", None, Recorded)
        kind.register()
        try:
            root = Z.fromstring('<a xmlns:py="%s" py:pytype="recorded">5</a>' % PY)
            self.assertEqual(Z.dump(root).splitlines()[0], "t = R [Recorded]")
        finally:
            kind.unregister()
        self.assertEqual(calls, ["repr", "tag"])

    def test_refuses_what_is_no_element(self):
        for bad in (None, "x", 1):
            with self.assertRaises(TypeError) as caught:
                Z.dump(bad)
            self.assertIn("'element'", str(caught.exception))
        self.assertRaises(TypeError, Z.dump)
        self.assertEqual(Z.dump(element=Z.fromstring("<a/>")), "a = None [ObjectifiedElement]")

    def test_a_failure_underway_gives_no_text(self):
        class Failing(Z.ObjectifiedElement):
            def iterchildren(self, *args, **kwargs):
                raise KeyError("no children today")

        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=Failing))
        root = sorvik.fromstring("<r><c/></r>", parser)
        self.assertRaises(KeyError, Z.dump, root)


    def test_children_that_are_no_elements_are_refused(self):
        class Odd(Z.ObjectifiedElement):
            def iterchildren(self, *args, **kwargs):
                return iter(["x"])

        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=Odd))
        root = sorvik.fromstring("<r><c/></r>", parser)
        with self.assertRaises(TypeError) as caught:
            Z.dump(root)
        self.assertIn("Argument 'element' has incorrect type", str(caught.exception))

class DeepTreeTest(unittest.TestCase):
    def chain(self, depth):
        root = Z.fromstring("<r/>")
        element = root
        for _ in range(depth):
            element = sorvik.SubElement(element, "a")
        return root

    def test_a_deep_chain_dumps_without_native_recursion(self):
        root = self.chain(3000)
        rows = Z.dump(root).split("\n")
        self.assertEqual(len(rows), 3001)
        self.assertEqual(rows[-1], " " * 12000 + "a = %s [StringElement]" % EMPTY_TEXT)

    def test_a_chain_too_deep_for_its_text_is_refused_at_once(self):
        root = self.chain(100000)
        error = RecursionError if sys.version_info[0] >= 3 else RuntimeError
        self.assertRaises(error, Z.dump, root)
        Z.enable_recursive_str()
        try:
            self.assertRaises(error, str, root)
        finally:
            Z.enable_recursive_str(False)
        self.assertRaises(error, root.descendantpaths)


class RecursiveStrTest(unittest.TestCase):
    def tearDown(self):
        Z.enable_recursive_str(False)

    def test_the_flag_switches_structural_elements_only(self):
        root = Z.fromstring(DOC)
        texted = Z.fromstring("<r>hello<c/></r>")
        self.assertEqual((str(root), str(texted), str(root.a)), ("", "hello", "5"))
        Z.enable_recursive_str()
        self.assertEqual(str(root), Z.dump(root))
        self.assertEqual(str(root.a), "5")
        Z.enable_recursive_str(0)
        self.assertEqual(str(root), "")
        Z.enable_recursive_str(on=[1])
        self.assertEqual(str(texted), Z.dump(texted))


class PicklingTest(unittest.TestCase):
    def protocols(self):
        return range(pickle.HIGHEST_PROTOCOL + 1)

    def test_elements_round_trip(self):
        root = Z.fromstring(DOC)
        for protocol in self.protocols():
            copy = pickle.loads(pickle.dumps(root, protocol))
            self.assertIsNot(copy, root)
            self.assertEqual(Z.dump(copy), Z.dump(root), protocol)
            # A leaf comes back as a root of its own, classed afresh.
            leaf = pickle.loads(pickle.dumps(root.a, protocol))
            self.assertEqual((type(leaf), leaf + 1), (Z.IntElement, 6))

    def test_reduce_names_the_module_functions(self):
        root = Z.fromstring("<r><a>1</a></r>")
        self.assertEqual(root.__reduce__(), (Z.fromstring, (sorvik.tostring(root),)))

    def test_unpickling_uses_the_parser_in_force_then(self):
        class Tree(Z.ObjectifiedElement):
            pass

        data = pickle.dumps(Z.fromstring("<r><a>1</a></r>"))
        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(Z.ZezozirovElementClassLookup(tree_class=Tree))
        Z.set_default_parser(parser)
        try:
            self.assertIs(type(pickle.loads(data)), Tree)
        finally:
            Z.set_default_parser()

    def test_trees_of_the_tree_library_round_trip(self):
        for tree in (sorvik.ElementTree(Z.fromstring("<r><a>1</a></r>")),
                     sorvik.ElementTree(sorvik.fromstring("<r><a>1</a></r>"))):
            for protocol in self.protocols():
                copy = pickle.loads(pickle.dumps(tree, protocol))
                self.assertIsInstance(copy, sorvik._ElementTree)
                self.assertIsInstance(copy.getroot(), Z.ObjectifiedElement)
                self.assertEqual(copy.getroot().a + 1, 2)

    def test_the_reducer_is_reachable_through_the_copy_registry_only(self):
        self.assertFalse(hasattr(Z, "pickleReduceElementTree"))
        unpickle = getattr(Z, "__unpickleElementTree")
        tree = unpickle(b"<r><a>2</a></r>")
        self.assertIsInstance(tree, sorvik._ElementTree)
        self.assertEqual(tree.getroot().a * 2, 4)
        self.assertRaises(sorvik.XMLParseError, unpickle, b"<r>")

    def test_the_callables_are_read_from_the_module_at_each_use(self):
        try:
            import copyreg
        except ImportError:
            import copy_reg as copyreg
        root = Z.fromstring("<r/>")
        tree = sorvik.ElementTree(root)
        original_fromstring = Z.fromstring
        original_unpickle = getattr(Z, "__unpickleElementTree")
        calls = []

        def fromstring(data):
            calls.append(data)
            return original_fromstring(data)

        Z.fromstring = fromstring
        setattr(Z, "__unpickleElementTree", len)
        try:
            self.assertIs(root.__reduce__()[0], fromstring)
            self.assertIs(copyreg.dispatch_table[sorvik._ElementTree](tree)[0], len)
            self.assertEqual(original_unpickle(b"<r/>").getroot().tag, "r")
            self.assertEqual(calls, [b"<r/>"])
        finally:
            Z.fromstring = original_fromstring
            setattr(Z, "__unpickleElementTree", original_unpickle)

    def test_a_failed_serialisation_pickles_nothing(self):
        # A tree without a document cannot be serialised.
        self.assertRaises(ValueError, pickle.dumps, sorvik.ElementTree())

if __name__ == "__main__":
    unittest.main()
