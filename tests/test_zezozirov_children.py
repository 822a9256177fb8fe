"""Child access on ObjectifiedElement: attributes, items, same-named siblings, listings."""
import sys
import unittest

try:
    from ostrel import sorvik
    from ostrel import zezozirov
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    sorvik = zezozirov = None
    IMPORT_ERROR = str(error)


class TreeCase(unittest.TestCase):
    def setUp(self):
        if zezozirov is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)


def stand_in():
    return hasattr(sorvik, "detached")


def parse(xml, cls=None):
    """The root of xml, every element made as cls (ObjectifiedElement)."""
    cls = cls or zezozirov.ObjectifiedElement
    if stand_in():
        return sorvik.fromstring(xml, cls)
    parser = sorvik.XMLParser(remove_blank_text=True)
    parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=cls))
    return sorvik.fromstring(xml, parser)


def texts(elements):
    return [e.text for e in elements]


class SameNamedSiblingsTest(TreeCase):
    def setUp(self):
        TreeCase.setUp(self)
        self.root = parse(b"<root><a>1</a><a>2</a><b/></root>")

    def test_index_reads(self):
        a = self.root.a
        rows = [
            ("root.a", lambda: a.text, "1"),
            ("root.a[0]", lambda: a[0].text, "1"),
            ("root.a[1]", lambda: a[1].text, "2"),
            ("root.a[-1]", lambda: a[-1].text, "2"),
            ("root.a[-2]", lambda: a[-2].text, "1"),
            ("second a [0]: counted from the parent", lambda: a[1][0].text, "1"),
            ("root.b[0]", lambda: self.root.b[0] is self.root.b, True),
            ("len(root.a)", lambda: len(a), 2),
            ("len(root.a[1])", lambda: len(a[1]), 2),
            ("len(root.b)", lambda: len(self.root.b), 1),
            ("list(root.a)", lambda: texts(a), ["1", "2"]),
            ("root.a[0:1]", lambda: texts(a[0:1]), ["1"]),
            ("root.a[::-1]", lambda: texts(a[::-1]), ["2", "1"]),
            ("root.a[5:]", lambda: a[5:], []),
            ("operator index", lambda: a[Index(1)].text, "2"),
        ]
        for label, read, expected in rows:
            self.assertEqual(read(), expected, label)

    def test_one_proxy_per_child(self):
        self.assertIs(self.root.a, self.root.a)
        self.assertIs(self.root.a[1], self.root.a[-1])
        self.assertIs(self.root["a"], self.root.a)

    def test_index_errors_carry_the_key(self):
        for key in (2, -3, 10 ** 6, -sys.maxsize - 1, sys.maxsize):
            try:
                self.root.a[key]
            except IndexError as e:
                self.assertEqual(str(e), str(key))
            else:
                self.fail("no IndexError for %r" % key)

    def test_keys_that_are_no_index(self):
        for key in (1.5, None, object()):
            self.assertRaises(TypeError, lambda: self.root.a[key])

    def test_huge_index_is_an_index_error(self):
        for key in (2 ** 100, -2 ** 100):
            with self.assertRaises(IndexError) as caught:
                self.root.a[key]
            self.assertEqual(str(caught.exception), str(key))


class Index(object):
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class MissingChildTest(TreeCase):
    def assertNoSuchChild(self, read, message):
        try:
            read()
        except AttributeError as e:
            self.assertEqual(str(e), message)
        else:
            self.fail("no AttributeError, expected " + message)

    def test_messages_name_the_tag_a_new_child_would_get(self):
        plain = parse(b"<root><a/></root>")
        spaced = parse(b"<root xmlns='u'><a/></root>")
        rows = [
            (lambda: plain.missing, "no such child: missing"),
            (lambda: plain["missing"], "no such child: missing"),
            (lambda: plain.__getattr__("missing"), "no such child: missing"),
            (lambda: spaced.missing, "no such child: {u}missing"),
            (lambda: spaced["{v}x"], "no such child: {v}x"),
            # A name that occurs in the document, but not as a child there.
            (lambda: plain.root, "no such child: root"),
            (lambda: spaced.a.a, "no such child: {u}a"),
        ]
        for read, message in rows:
            self.assertNoSuchChild(read, message)

    def test_bad_tags_are_refused_by_the_tree_library(self):
        root = parse(b"<root/>")
        self.assertRaises(ValueError, lambda: root["{u"])
        self.assertRaises(TypeError, lambda: root.__getattr__(5))


class NamesAndNamespacesTest(TreeCase):
    def test_attributes_hide_children_items_reach_them(self):
        root = parse(b"<root>t<text>x</text><tag>y</tag><getchildren>z</getchildren></root>")
        self.assertEqual(root.text, "t")
        self.assertEqual(root["text"].text, "x")
        self.assertEqual(root.tag, "root")
        self.assertEqual(root["tag"].text, "y")
        self.assertTrue(callable(root.getchildren))
        self.assertEqual(root["getchildren"].text, "z")
        self.assertEqual(root[b"tag"].text, "y")

    def test_getattr_method_skips_the_generic_lookup(self):
        root = parse(b"<root><tag>y</tag><a/></root>")
        self.assertIs(root.__getattr__("tag"), root["tag"])
        self.assertIs(root.__getattr__("a"), root.a)

    def test_plain_name_means_the_parents_namespace(self):
        root = parse(b"<root xmlns='u'><a>1</a><a xmlns=''>2</a></root>")
        rows = [
            (lambda: root.a.text, "1"),
            (lambda: root["a"].text, "1"),
            (lambda: root["{u}a"].text, "1"),
            (lambda: root["{}a"].text, "2"),
            (lambda: len(root.a), 1),
        ]
        for i, (read, expected) in enumerate(rows):
            self.assertEqual(read(), expected, "row %d" % i)

    def test_element_without_namespace_counts_any_namespace(self):
        root = parse(b"<root><a xmlns='u'>1</a><a>2</a></root>")
        a = root.a
        self.assertEqual(a.text, "2")
        self.assertEqual(a[0].text, "1")
        self.assertEqual(a[1].text, "2")
        self.assertEqual(len(a), 2)
        # Iteration follows the tree library, whose plain tag matches
        # elements without namespace only.
        self.assertEqual(texts(a), ["2"])

    def test_namespaced_element_counts_its_namespace_only(self):
        root = parse(b"<root xmlns='u'><a>1</a><a xmlns='v'>2</a><a>3</a></root>")
        self.assertEqual(len(root.a), 2)
        self.assertEqual(root.a[1].text, "3")
        self.assertEqual(root["{v}a"][0].text, "2")
        self.assertEqual(len(root["{v}a"]), 1)


class RootAndLoneElementTest(TreeCase):
    def test_root_is_alone_among_its_siblings(self):
        root = parse(b"<!--c--><?p x?><root><root/></root><!--d-->")
        self.assertIs(root[0], root)
        self.assertIs(root[-1], root)
        self.assertEqual(len(root), 1)
        self.assertEqual(list(root), [root])
        self.assertEqual(root[0:5], [root])
        for key in (1, -2):
            try:
                root[key]
            except IndexError as e:
                self.assertEqual(str(e), str(key))
            else:
                self.fail("no IndexError for %d" % key)

    def test_element_linked_under_nothing(self):
        if not stand_in():
            self.skipTest("needs a node linked under nothing")
        e = sorvik.detached("e", zezozirov.ObjectifiedElement)
        self.assertIs(e[0], e)
        self.assertIs(e[-1], e)
        self.assertEqual(len(e), 1)
        try:
            e[5]
        except IndexError as error:
            self.assertEqual(str(error), "5")
        else:
            self.fail("no IndexError")


class ChildListingTest(TreeCase):
    def test_listing_includes_comments_and_pis_not_text(self):
        root = parse(b"<r>t<!--c--><a/>u<?p?></r>")
        self.assertEqual(root.countchildren(), 3)
        children = root.getchildren()
        self.assertEqual(len(children), 3)
        self.assertIs(children[1], root.a)
        self.assertEqual(parse(b"<r>only text</r>").getchildren(), [])
        self.assertEqual(parse(b"<r/>").countchildren(), 0)

    def test_listing_methods_take_no_arguments(self):
        root = parse(b"<r/>")
        for method in (root.countchildren, root.getchildren):
            self.assertRaises(TypeError, method, 1)
            self.assertRaises(TypeError, lambda: method(x=1))

    def test_dict_view_without_namespace(self):
        root = parse(b"<root><a>1</a><b xmlns='u'/><!--c--><a>2</a><c/></root>")
        view = root.__dict__
        self.assertEqual(sorted(view), ["a", "c"])
        self.assertIs(view["a"], root.a)
        self.assertIsNot(root.__dict__, view)

    def test_dict_view_in_a_namespace(self):
        root = parse(b"<root xmlns='u'><a/><b xmlns=''/><c/><a/></root>")
        self.assertEqual(sorted(root.__dict__), ["a", "c"])
        self.assertIs(root.__dict__["a"], root.a)

    def test_dir_lists_children(self):
        root = parse(b"<root><child/></root>")
        self.assertIn("child", dir(root))
        self.assertIn("getchildren", dir(root))


class SubclassTest(TreeCase):
    def test_iteration_asks_getparent(self):
        class NoParent(zezozirov.ObjectifiedElement):
            def getparent(self):
                return None

        root = parse(b"<root><a/><a/></root>", NoParent)
        self.assertEqual(list(root.a), [root.a])

    def test_generic_lookup_errors(self):
        class Guarded(zezozirov.ObjectifiedElement):
            @property
            def a(self):
                raise AttributeError("hidden")

            @property
            def b(self):
                raise KeyError("b")

        root = parse(b"<root><a>1</a><b/></root>", Guarded)
        self.assertEqual(root.a.text, "1")
        self.assertRaises(KeyError, lambda: root.b)


class ReferenceCountTest(TreeCase):
    def test_reads_keep_counts_balanced(self):
        root = parse(b"<root><a>1</a><a>2</a><!--c--><b/></root>")
        a = root.a
        reads = [
            lambda: root.a, lambda: root["a"], lambda: a[1], lambda: a[-1], lambda: a[0:2], lambda: len(a),
            lambda: list(a), lambda: root.__dict__, lambda: root.getchildren(), lambda: root.countchildren(),
            lambda: root.text, lambda: root[0],
        ]
        failing = [lambda: root.missing, lambda: a[7], lambda: root["{x}a"]]
        for read in reads + failing:
            read_safely(read)
        before = sys.getrefcount(root), sys.getrefcount(a)
        for _ in range(50):
            for read in reads + failing:
                read_safely(read)
        self.assertEqual((sys.getrefcount(root), sys.getrefcount(a)), before)


def read_safely(read):
    try:
        read()
    except (AttributeError, IndexError):
        pass


if __name__ == "__main__":
    unittest.main()
