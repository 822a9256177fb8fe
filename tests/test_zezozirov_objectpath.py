"""ObjectPath: compiled dotted paths through object trees; descendant paths."""
import sys
import unittest

from ostrel import sorvik
from ostrel import zezozirov as Z

DOC = "<root><a>1</a><a>2</a><b><c>x</c></b></root>"
NS_DOC = '<root xmlns="u"><a/><a/><b xmlns=""><c/></b><d xmlns="v"><c/></d></root>'


def tag_of(found):
    return None if found is None else found.tag


class ParseTest(unittest.TestCase):
    def test_paths_that_compile(self):
        root = Z.fromstring(DOC)
        cases = [
            (".", "root"), ("root", "root"), ("root.a", "a"), ("root.a[1]", "a"), ("root.a[-1]", "a"),
            (".b.c", "c"), ("  root . b ", "b"), ("root[0].b", "b"), ("root.a .b", None), (b"root.b.c", "c"),
            (["", "b", "c[0]"], "c"), (["root", "a[1]"], "a"), (iter(["root", "b"]), "b"),
        ]
        for path, expected in cases:
            self.assertEqual(tag_of(Z.ObjectPath(path)(root, None)), expected, path)
        self.assertEqual(Z.ObjectPath("root.a[1]")(root).text, "2")
        self.assertEqual(Z.ObjectPath("root.a[-1]")(root).text, "2")

    def test_paths_that_do_not_compile(self):
        cases = [
            ("root child", "invalid path"), ("root..child", "invalid path"), ("root.a[1] .b", "invalid path"),
            ("", "invalid path"), ([], "invalid path"), ("root[1].a", "index not allowed on root node"),
            (["root[1]", "a"], "index not allowed on root node"), (["root", "a[x"], "index must be enclosed in []"),
        ]
        for path, message in cases:
            with self.assertRaises(ValueError) as caught:
                Z.ObjectPath(path)
            self.assertEqual(str(caught.exception), message, path)
        self.assertRaises(ValueError, Z.ObjectPath, "root.a[1-2]")  # int() refuses the index
        self.assertRaises(ValueError, Z.ObjectPath, ["root", "a[]"])
        self.assertRaises(UnicodeDecodeError, Z.ObjectPath, b"root.\xff")

    def test_text_subclasses_with_names_beyond_ascii(self):
        class Text(type(u"")):
            pass

        root = Z.fromstring(u"<r\xe9><a>1</a></r\xe9>".encode("utf-8"))
        for path in (u"r\xe9.a", Text(u"r\xe9.a"), [Text(u"r\xe9"), u"a"]):
            self.assertEqual(Z.ObjectPath(path)(root).text, "1", repr(path))

    def test_str_is_the_path_as_passed(self):
        cases = [("  root . b ", "  root . b "), (["root", " a "], "root. a "), (["a.b"], "a.b"),
                 (b"root.a", "root.a")]
        for path, expected in cases:
            self.assertEqual(str(Z.ObjectPath(path)), expected)
        self.assertEqual(str(Z.ObjectPath(iter(["root", "b"]))), "")

    def test_a_list_item_with_a_dot_is_one_step(self):
        root = Z.fromstring("<root><a.b>1</a.b></root>")
        self.assertEqual(Z.ObjectPath(["root", "a.b"])(root).text, "1")

    def test_huge_indices_find_nothing(self):
        root = Z.fromstring(DOC)
        for index in ("99999999999999999999999", "-99999999999999999999999"):
            self.assertIsNone(Z.ObjectPath("root.a[%s]" % index)(root, None))


class FollowTest(unittest.TestCase):
    def test_namespaces(self):
        root = Z.fromstring(NS_DOC)
        cases = [("root.a", "{u}a"), ("root.{}b", "b"), ("root.{}b.c", "c"), ("root.{v}d.c", "{v}c"),
                 ("root.b", None), ("{u}root.a[1]", "{u}a"), (".{v}d", "{v}d"),
                 ("{}root.a", "{u}a")]  # empty braces on the first step: the start element's namespace
        for path, expected in cases:
            self.assertEqual(tag_of(Z.ObjectPath(path)(root, None)), expected, path)
        plain = Z.fromstring('<root><x xmlns="w"/></root>')
        self.assertEqual(Z.ObjectPath("root.x")(plain).tag, "{w}x")  # no namespace given: any

    def test_defaults_errors_and_find(self):
        root = Z.fromstring(DOC)
        missing = Z.ObjectPath("root.zz")
        self.assertIsNone(missing(root, None))
        self.assertEqual(missing(root, 7), 7)
        self.assertFalse(missing.hasattr(root))
        self.assertTrue(Z.ObjectPath("root.b").hasattr(root=root))
        with self.assertRaises(AttributeError) as caught:
            missing(root)
        self.assertEqual(str(caught.exception), "no such child: zz")
        with self.assertRaises(AttributeError) as caught:
            Z.ObjectPath("root.{urn:q}a")(root)
        self.assertEqual(str(caught.exception), "no such child: {urn:q}a")
        with self.assertRaises(ValueError) as caught:
            Z.ObjectPath("other.a")(root)
        self.assertEqual(str(caught.exception), "root element does not match: need other, got root")
        self.assertRaises(ValueError, Z.ObjectPath("other.a").hasattr, root)
        self.assertEqual(Z.ObjectPath("other.a")(root, "d"), "d")
        with self.assertRaises(TypeError) as caught:
            missing(root, 1, 2)
        self.assertEqual(str(caught.exception), "invalid number of arguments: needs one or two")
        for bad in (None, "root"):
            with self.assertRaises(TypeError) as caught:
                missing(bad)
            self.assertIn("Argument 'root' has incorrect type", str(caught.exception))
        path = Z.ObjectPath("root.b.c")
        self.assertIs(path.find(root), path(root))
        self.assertRaises((AttributeError, TypeError), setattr, path, "find", None)

    def test_a_path_works_on_tree_library_elements_too(self):
        root = sorvik.fromstring(DOC)
        self.assertEqual(Z.ObjectPath("root.b.c")(root).text, "x")

    def test_documentation(self):
        self.assertEqual(Z.ObjectPath.hasattr.__doc__, "hasattr(self, root)")
        self.assertTrue(Z.ObjectPath.setattr.__doc__.startswith("setattr(self, root, value)"))
        self.assertTrue(Z.ObjectPath.__call__.__doc__.startswith("Follows the attribute path"))

    def test_an_uninitialised_path_refuses(self):
        path = Z.ObjectPath.__new__(Z.ObjectPath)
        root = Z.fromstring(DOC)
        for call in (path, path.hasattr):
            self.assertRaises(ValueError, call, root)
        self.assertEqual(str(path), "")

    def test_init_again_replaces_the_path(self):
        path = Z.ObjectPath("root.a")
        path.__init__("root.b.c")
        self.assertEqual((str(path), path(Z.fromstring(DOC)).text), ("root.b.c", "x"))
        self.assertRaises(ValueError, path.__init__, "root..x")
        self.assertEqual(str(path), "root.b.c")


class CreateTest(unittest.TestCase):
    def test_setattr_and_addattr(self):
        root = Z.fromstring("<root><a>1</a><b><c>x</c></b></root>")
        Z.ObjectPath("root.a").setattr(root, 5)
        self.assertEqual((root.a + 0, root.a.tag, len(root.a)), (5, "a", 1))
        Z.ObjectPath("root.n").setattr(root, "new")
        self.assertEqual([c.tag for c in root.getchildren()], ["a", "b", "n"])
        Z.ObjectPath("root.x.y").setattr(root, 2.5)
        self.assertEqual((root.x.text, root.x.y + 0), (None, 2.5))
        Z.ObjectPath("root.b.c").addattr(root, "more")
        self.assertEqual([c.text for c in root.b.c], ["x", "more"])
        Z.ObjectPath(".b.d").addattr(root, [1, 2])
        self.assertEqual([d + 0 for d in root.b.d], [1, 2])
        Z.ObjectPath(["root", "a"]).setattr(root=root, value=None)
        self.assertIsInstance(root.a, Z.NoneElement)

    def test_namespaces_of_created_children(self):
        root = Z.fromstring('<root xmlns="u"/>')
        Z.ObjectPath("root.b.c").setattr(root, 1)
        Z.ObjectPath("root.{}p").setattr(root, 1)
        Z.ObjectPath("root.{v}q").setattr(root, 1)
        self.assertEqual([e.tag for e in root.iter("*")], ["{u}root", "{u}b", "{u}c", "p", "{v}q"])
        plain = Z.fromstring("<root/>")
        Z.ObjectPath("root.b").setattr(plain, 1)
        self.assertEqual(plain.b.tag, "b")

    def test_refusals(self):
        root = Z.fromstring("<root><a>1</a></root>")
        cases = [
            (".", TypeError, "cannot update root node"), ("root", TypeError, "cannot update root node"),
            ("root.z[1]", TypeError, "creating indexed path attributes is not supported"),
            ("other.a", ValueError, "root element does not match: need other, got root"),
        ]
        for path, error, message in cases:
            for create in (Z.ObjectPath(path).setattr, Z.ObjectPath(path).addattr):
                with self.assertRaises(error) as caught:
                    create(root, 1)
                self.assertEqual(str(caught.exception), message, path)
        self.assertRaises(TypeError, Z.ObjectPath("root.a").setattr, None, 1)
        # Elements made by earlier steps stay when a later step fails.
        self.assertRaises(TypeError, Z.ObjectPath("root.m.z[2]").setattr, root, 1)
        self.assertEqual(root.m.tag, "m")

    def test_a_stringify_that_recompiles_the_path_mid_write(self):
        root = Z.fromstring("<root/>")
        path = Z.ObjectPath("root.a.b.c")

        class Odd(object):
            pass

        def stringify(value):
            path.__init__("x")
            return "odd"

        kind = Z.PyType("Odd", None, Z.StringElement, stringify)
        kind.register()
        try:
            path.setattr(root, Odd())
        finally:
            kind.unregister()
        self.assertEqual((root.a.b.c.text, str(path)), ("odd", "x"))

    def test_a_type_check_that_frees_the_start_namespace_mid_write(self):
        # Proxies made on the way run the type checks; renaming the start
        # element out of its namespace frees that declaration while the
        # later steps still look for children in its namespace.
        root = Z.fromstring('<r xmlns="urn:u"><a>odd</a></r>')

        def check(text):
            if text == "odd":
                root.tag = "r"
            raise ValueError(text)

        kind = Z.PyType("odd", check, Z.StringElement)
        kind.register()
        try:
            Z.ObjectPath("r.a.b").setattr(root, 5)
        finally:
            kind.unregister()
        self.assertEqual([e.tag for e in root.iter("*")], ["r", "{urn:u}a", "{urn:u}b"])


class DescendantPathsTest(unittest.TestCase):
    def test_paths(self):
        root = Z.fromstring(NS_DOC)
        expected = ["{u}root", "{u}root.a", "{u}root.a[1]", "{u}root.{}b", "{u}root.{}b.c", "{u}root.{v}d",
                    "{u}root.{v}d.c"]
        self.assertEqual(root.descendantpaths(), expected)
        cases = [("top", "top.{u}root"), ("top.", "top.{u}root"), (["x", "y"], "x.y.{u}root"), ("", "{u}root")]
        for prefix, first in cases:
            paths = root.descendantpaths(prefix=prefix)
            self.assertEqual(paths[0], first, prefix)
            self.assertEqual(paths[1], first + ".a")

    def test_every_path_leads_to_its_element(self):
        root = Z.fromstring("<r><a/><!-- c --><a><b/>text<b/></a><?pi?><c/></r>")
        paths = root.descendantpaths()
        self.assertEqual(paths, ["r", "r.a", "r.a[1]", "r.a[1].b", "r.a[1].b[1]", "r.c"])
        self.assertEqual([Z.ObjectPath(p)(root) for p in paths], list(root.iter("*")))

    def test_a_redeclared_namespace_gets_the_full_name(self):
        root = Z.fromstring('<r xmlns="u"><a/><b xmlns="u"/></r>')
        self.assertEqual(root.descendantpaths(), ["{u}r", "{u}r.a", "{u}r.{u}b"])

    def test_a_leaf(self):
        self.assertEqual(Z.fromstring("<a>1</a>").descendantpaths("p"), ["p.a"])

    def test_a_deep_chain_without_native_recursion(self):
        root = Z.fromstring("<a/>")
        element = root
        for _ in range(5000):
            element = sorvik.SubElement(element, "a")
        paths = root.descendantpaths()
        self.assertEqual(len(paths), 5001)
        self.assertEqual(paths[-1], ".".join(["a"] * 5001))

    def test_a_prefix_iterable_is_joined_before_the_tag_is_read(self):
        root = Z.fromstring("<r><a/></r>")

        def prefix():
            root.tag = "renamed"
            yield "p"

        self.assertEqual(root.descendantpaths(prefix()), ["p.renamed", "p.renamed.a"])

    def test_bad_prefixes(self):
        root = Z.fromstring("<a/>")
        self.assertRaises(TypeError, root.descendantpaths, [1, 2])
        if sys.version_info[0] >= 3:
            self.assertRaises(TypeError, root.descendantpaths, b"x")


if __name__ == "__main__":
    unittest.main()
