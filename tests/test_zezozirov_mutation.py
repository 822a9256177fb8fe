"""Child mutation on ObjectifiedElement: assignment and deletion by attribute, item and slice, addattr."""
import gc
import sys
import unittest

from ostrel import sorvik, zezozirov as Z

XSI_NIL = "{http://www.w3.org/2001/XMLSchema-instance}nil"
ELEMENT_TYPE_NAME = "%s.%s" % (sorvik._Element.__module__, sorvik._Element.__name__)


def parse(xml, cls=None):
    """The root of xml; with cls, every element is made as cls."""
    if cls is None:
        return Z.fromstring(xml)
    parser = sorvik.XMLParser(remove_blank_text=True)
    parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=cls))
    return sorvik.fromstring(xml, parser)


def plain(element):
    """The element's serialization without annotations."""
    copy = Z.fromstring(sorvik.tostring(element))
    sorvik.strip_attributes(copy, Z.PYTYPE_ATTRIBUTE, XSI_NIL)
    sorvik.cleanup_namespaces(copy)
    return sorvik.tostring(copy, encoding="unicode")


def annotation(element):
    return element.get(Z.PYTYPE_ATTRIBUTE)


def texts(elements):
    return [e.text for e in elements]


class AttributeAssignmentTest(unittest.TestCase):
    def test_values_become_text_and_annotation(self):
        rows = [
            (5, "5", "int", None),
            (-12, "-12", "int", None),
            ("x", "x", "str", None),
            (b"x", "x", "str", None),
            (u"\xe9", u"\xe9", "str", None),
            (True, "true", "bool", None),
            (False, "false", "bool", None),
            (1.5, "1.5", "float", None),
            (3j, "3j", None, None),
            (None, None, None, "true"),
        ]
        for value, text, pytype, nil in rows:
            root = parse(b"<root><a>old</a></root>")
            root.a = value  # replaced
            root.b = value  # appended
            expected = dict((k, v) for k, v in [(Z.PYTYPE_ATTRIBUTE, pytype), (XSI_NIL, nil)] if v)
            for child in (root.a, root.b):
                self.assertEqual((child.text, dict(child.attrib)), (text, expected), (child.tag, value))

    def test_replacement_is_a_new_element(self):
        root = parse(b"<root><a x='1'>old<c/></a><a>2</a><b/></root>")
        old = root.a
        root.a = 5
        self.assertIsInstance(root.a, Z.IntElement)
        self.assertEqual(root.a + 1, 6)
        self.assertIsNone(root.a.get("x"))
        self.assertEqual([c.tag for c in root.iterchildren()], ["a", "a", "b"])
        self.assertEqual(texts(root.a), ["5", "2"])
        self.assertIsNone(old.getparent())
        self.assertEqual(old.get("x"), "1")

    def test_missing_child_is_appended(self):
        root = parse(b"<root><a/><b/></root>")
        root.c = "x"
        self.assertEqual([c.tag for c in root.iterchildren()], ["a", "b", "c"])
        self.assertEqual(root.c, "x")
        self.assertEqual(annotation(root.c), "str")

    def test_child_takes_the_parents_namespace(self):
        root = parse(b"<root xmlns='urn:u'><b xmlns=''/></root>")
        root.b = 1
        root.c = 2
        self.assertEqual([c.tag for c in root.iterchildren()], ["b", "{urn:u}b", "{urn:u}c"])
        # An explicit empty namespace keeps the new or replaced child out
        # of the parent's namespace, as it does for reading.
        root["{}b"] = 7
        root.addattr("{}n", 8)
        setattr(root, "{}o", 9)
        self.assertEqual([(c.tag, c.text) for c in root.iterchildren()],
                         [("b", "7"), ("{urn:u}b", "1"), ("{urn:u}c", "2"), ("n", "8"), ("o", "9")])
        self.assertEqual((root["{}b"], root["{}n"], root["{}o"]), (7, 8, 9))

    def test_lists_replace_in_place_then_follow(self):
        root = parse(b"<root><a>x</a><b/><a>y</a><c/></root>")
        root.a = [1, 2, 3]
        self.assertEqual(plain(root), "<root><a>1</a><b/><a>2</a><a>3</a><c/></root>")
        self.assertEqual([annotation(a) for a in root.a], ["int"] * 3)
        root.a = (4,)
        self.assertEqual(plain(root), "<root><a>4</a><b/><c/></root>")
        root.a = []
        self.assertEqual(plain(root), "<root><b/><c/></root>")
        root.z = []
        self.assertEqual(plain(root), "<root><b/><c/></root>")
        root.z = [[1, 2], 3]
        self.assertEqual(texts(root.z), ["1", "2", "3"])

    def test_element_value_is_copied_under_the_tag(self):
        other = parse(b"<other k='v'>t<i>1</i></other>")
        root = parse(b"<root><a>old</a></root>")
        root.a = other
        self.assertEqual(plain(root), '<root><a k="v">t<i>1</i></a></root>')
        self.assertIsNot(root.a, other)
        self.assertEqual(plain(other), '<other k="v">t<i>1</i></other>')
        root.n = other.i
        self.assertEqual(root.n, 1)
        self.assertIs(other.i.getparent(), other)

    def test_text_and_pyval_are_refused(self):
        root = parse(b"<root><a>1</a></root>")
        rows = [(root, "text", "ObjectifiedElement"), (root, "pyval", "ObjectifiedElement"),
                (root.a, "text", "IntElement"), (root.a, "pyval", "IntElement")]
        for element, name, typename in rows:
            try:
                setattr(element, name, "2")
            except TypeError as e:
                self.assertEqual(str(e), "attribute '%s' of '%s' objects is not writable" % (name, typename))
            else:
                self.fail("%s writable" % name)
        self.assertEqual(plain(root), "<root><a>1</a></root>")

    def test_tail_tag_and_base_are_the_elements_own(self):
        root = parse(b"<root><a>1</a></root>")
        root.a.tail = "after"
        root.a.tag = "{urn:x}b"
        root.base = "http://example.com/"
        self.assertEqual(root["{urn:x}b"].tail, "after")
        self.assertEqual(root.base, "http://example.com/")
        self.assertRaises(TypeError, setattr, root, "tag", 5)
        root.a = 2
        self.assertEqual(len(list(root.iterchildren())), 2)

    def test_only_the_first_child_is_replaced(self):
        root = parse(b"<root><a>1</a><a>2</a></root>")
        root.a = 9
        self.assertEqual(texts(root.a), ["9", "2"])


class AnnotationTest(unittest.TestCase):
    def test_writer_removes_stale_annotations(self):
        # A makeelement that hands out elements with annotations shows what
        # the writer removes and keeps.
        class Annotated(Z.ObjectifiedElement):
            def makeelement(self, tag, *args):
                made = sorvik._Element.makeelement(self, tag)
                made.set(Z.PYTYPE_ATTRIBUTE, "float")
                made.set(XSI_NIL, "true")
                sorvik._Element.text.__set__(made, "stale")
                return made

        rows = [(3j, "3j", None, None), (5, "5", "int", None), (None, None, "float", "true"), ("s", "s", "str", None)]
        for value, text, pytype, nil in rows:
            root = parse(b"<root><a/></root>", Annotated)
            root.a = value
            self.assertEqual((root.a.text, annotation(root.a), root.a.get(XSI_NIL)), (text, pytype, nil), value)

    def test_unregistered_str_type_writes_no_annotation(self):
        # The types listed from str on are re-registered in their order, so
        # that the registry reads as before.
        registered = Z.getRegisteredTypes()
        names = [t.name for t in registered]
        moved = registered[names.index("str"):]
        for t in moved:
            t.unregister()
        try:
            root = parse(b"<root/>")
            root.a = "x"
            self.assertEqual((root.a.text, annotation(root.a)), ("x", None))
        finally:
            for t in moved:
                t.register()
        self.assertEqual([t.name for t in Z.getRegisteredTypes()], names)
        root.a = "y"
        self.assertEqual(annotation(root.a), "str")

    def test_registered_stringify_is_used(self):
        class Point(object):
            def __init__(self, x, y):
                self.x, self.y = x, y

        point_type = Z.PyType("Point", None, Z.StringElement, lambda p: "%d,%d" % (p.x, p.y))
        point_type.register()
        try:
            root = parse(b"<root/>")
            root.p = Point(1, 2)
            self.assertEqual((root.p.text, annotation(root.p)), ("1,2", "Point"))
        finally:
            point_type.unregister()
        root.q = Point(3, 4)
        self.assertIsNone(annotation(root.q))
        self.assertTrue(root.q.text.startswith("<"))

    def test_annotation_name_is_read_at_each_assignment(self):
        Z.set_pytype_attribute_tag("{urn:t}kind")
        try:
            root = parse(b"<root/>")
            root.a = 1
            self.assertEqual(root.a.get("{urn:t}kind"), "int")
            self.assertIsInstance(root.a, Z.IntElement)
            root.a = 2j
            self.assertIsNone(root.a.get("{urn:t}kind"))
        finally:
            Z.set_pytype_attribute_tag()
        saved = Z.PYTYPE_ATTRIBUTE
        Z.PYTYPE_ATTRIBUTE = "{urn:m}m"
        try:
            root.b = 1
            self.assertEqual(root.b.attrib, {"{urn:m}m": "int"})
        finally:
            Z.PYTYPE_ATTRIBUTE = saved

    def test_failing_stringify_propagates(self):
        class Boom(Exception):
            pass

        def explode(value):
            raise Boom()

        class Odd(object):
            pass

        odd_type = Z.PyType("Odd", None, Z.StringElement, explode)
        odd_type.register()
        try:
            root = parse(b"<root><a>1</a></root>")
            self.assertRaises(Boom, setattr, root, "a", Odd())
            self.assertRaises(Boom, setattr, root, "b", Odd())
            self.assertEqual(plain(root), "<root><a>1</a></root>")
        finally:
            odd_type.unregister()


class ItemAssignmentTest(unittest.TestCase):
    def setUp(self):
        self.root = parse(b"<root><a>1</a><a>2</a><b/></root>")

    def test_string_keys_reach_any_child_also_on_the_root(self):
        root = self.root
        root["text"] = 5
        root["a"] = 9
        root[b"tail"] = "t"
        self.assertEqual(plain(root), "<root><a>9</a><a>2</a><b/><text>5</text><tail>t</tail></root>")
        self.assertEqual(root.text, None)

    def test_index_replaces_a_sibling(self):
        a = self.root.a
        a[1] = 7
        self.assertEqual(texts(self.root.a), ["1", "7"])
        a[-1] = 8
        a[-2] = 0
        self.assertEqual(texts(self.root.a), ["0", "8"])
        self.assertEqual(self.root.b.getprevious().text, "8")
        for key in (2, 5, -3, 10 ** 30, -10 ** 30):
            try:
                self.root.a[key] = 7
            except IndexError as e:
                self.assertEqual(str(e), str(key))
            else:
                self.fail("no IndexError for %d" % key)

    def test_root_refuses_positions(self):
        root = self.root
        rows = [(lambda: root.__setitem__(0, 1), "assignment to root element is invalid"),
                (lambda: root.__setitem__(slice(0, 1), [1]), "assignment to root element is invalid"),
                (lambda: root.__delitem__(0), "deleting items not supported by root element"),
                (lambda: root.__delitem__("a"), "deleting items not supported by root element"),
                (lambda: root.__delitem__(slice(None)), "deleting items not supported by root element")]
        for call, message in rows:
            try:
                call()
            except TypeError as e:
                self.assertEqual(str(e), message)
            else:
                self.fail(message)
        self.assertEqual(len(root.a), 2)

    def test_bad_keys(self):
        self.assertRaises(TypeError, self.root.a.__setitem__, 1.5, 1)
        self.assertRaises(TypeError, self.root.a.__setitem__, None, 1)


class SliceAssignmentTest(unittest.TestCase):
    def check(self, assign, expected, start=b"<root><a>1</a><a>2</a><a>3</a><b/></root>"):
        root = parse(start)
        assign(root.a)
        self.assertEqual(plain(root), expected)

    def test_slices(self):
        rows = [
            ("[0:1] = [7]", lambda a: a.__setitem__(slice(0, 1), [7]), "<a>7</a><a>2</a><a>3</a><b/>"),
            ("[:] = [7]", lambda a: a.__setitem__(slice(None), [7]), "<a>7</a><b/>"),
            ("[:] = []", lambda a: a.__setitem__(slice(None), []), "<b/>"),
            ("[1:] = [7, 8, 9]", lambda a: a.__setitem__(slice(1, None), [7, 8, 9]),
             "<a>1</a><a>7</a><a>8</a><a>9</a><b/>"),
            ("[::2] = [7, 9]", lambda a: a.__setitem__(slice(None, None, 2), [7, 9]),
             "<a>7</a><a>2</a><a>9</a><b/>"),
            ("[::-1] = [7, 8, 9]", lambda a: a.__setitem__(slice(None, None, -1), [7, 8, 9]),
             "<a>9</a><a>8</a><a>7</a><b/>"),
            ("[1:1] = [7]", lambda a: a.__setitem__(slice(1, 1), [7]), "<a>1</a><a>7</a><a>2</a><a>3</a><b/>"),
            ("[-1:-1] = [7]", lambda a: a.__setitem__(slice(-1, -1), [7]),
             "<a>1</a><a>2</a><a>7</a><a>3</a><b/>"),
            # An empty slice at 0 anchors on sibling -1, the last one.
            ("[0:0] = [7, 8]", lambda a: a.__setitem__(slice(0, 0), [7, 8]),
             "<a>1</a><a>2</a><a>3</a><a>7</a><a>8</a><b/>"),
            # A start beyond the last sibling appends to the parent.
            ("[5:] = [7]", lambda a: a.__setitem__(slice(5, None), [7]), "<a>1</a><a>2</a><a>3</a><b/><a>7</a>"),
            ("[10**30:] = [7]", lambda a: a.__setitem__(slice(10 ** 30, None), [7]),
             "<a>1</a><a>2</a><a>3</a><b/><a>7</a>"),
            ("generator", lambda a: a.__setitem__(slice(0, 2), (str(i) for i in range(1))), "<a>0</a><a>3</a><b/>"),
        ]
        for label, assign, expected in rows:
            self.check(assign, "<root>%s</root>" % expected)

    def test_items_are_annotated_and_copied(self):
        other = parse(b"<x k='v'><y/></x>")
        root = parse(b"<root><a>1</a><a>2</a></root>")
        root.a[0:2] = [other, None, "s"]
        self.assertEqual(plain(root), '<root><a k="v"><y/></a><a/><a>s</a></root>')
        self.assertEqual([annotation(a) for a in root.a], [None, None, "str"])
        self.assertEqual(root.a[1].get(XSI_NIL), "true")
        self.assertEqual(plain(other), '<x k="v"><y/></x>')

    def test_failures_leave_the_tree_unchanged(self):
        class Unprintable(object):
            def __str__(self):
                raise ZeroDivisionError()

        start = b"<root><a>1</a><a>2</a><a>3</a><b/></root>"
        before = plain(parse(start))
        rows = [
            (lambda a: a.__setitem__(slice(None, None, 2), [1]), ValueError,
             "attempt to assign sequence of size 1 to extended slice of size 2"),
            (lambda a: a.__setitem__(slice(None, None, 0), [1]), ValueError, "Invalid slice"),
            (lambda a: a.__setitem__(slice(0, 3), [1, 2, Unprintable()]), ZeroDivisionError, ""),
            (lambda a: a.__setitem__(slice(0, 3), 5), TypeError, None),
            (lambda a: a.__setitem__(slice(None, None, "x"), [1]), TypeError, None),
        ]
        for assign, error, message in rows:
            root = parse(start)
            try:
                assign(root.a)
            except error as e:
                if message is not None:
                    self.assertEqual(str(e), message)
            else:
                self.fail(message)
            self.assertEqual(plain(root), before)

    def test_empty_slice_without_start_fails_before_inserting(self):
        # The anchor comes from comparing the start with 0; None does not
        # compare on Python 3 and gives no anchor index on Python 2.
        root = parse(b"<root><a>1</a></root>")
        self.assertRaises(TypeError, root.a.__setitem__, slice(None, 0), [7])
        self.assertEqual(plain(root), "<root><a>1</a></root>")

    def test_item_read_must_give_a_list(self):
        class TupleSlices(Z.ObjectifiedElement):
            def __getitem__(self, key):
                return tuple(Z.ObjectifiedElement.__getitem__(self, key))

        root = parse(b"<root><a/></root>", TupleSlices)
        try:
            root.a[:] = [1]
        except TypeError as e:
            self.assertEqual(str(e), "Expected list, got tuple")
        else:
            self.fail("tuple accepted")


class DeletionTest(unittest.TestCase):
    def setUp(self):
        self.root = parse(b"<root><a>1</a><b/><a>2</a><a>3</a></root>")

    def test_attribute_deletion_removes_the_first_child(self):
        del self.root.a
        self.assertEqual(plain(self.root), "<root><b/><a>2</a><a>3</a></root>")
        for name in ("missing", "text", "tag"):
            try:
                delattr(self.root, name)
            except AttributeError as e:
                self.assertEqual(str(e), "no such child: " + name)
            else:
                self.fail(name)
        ns = parse(b"<root xmlns='urn:u'/>")
        self.assertRaises(AttributeError, delattr, ns, "x")
        try:
            del ns.x
        except AttributeError as e:
            self.assertEqual(str(e), "no such child: {urn:u}x")

    def test_item_deletion(self):
        rows = [
            (lambda a: a.__delitem__(1), "<a>1</a><b/><a>3</a>"),
            (lambda a: a.__delitem__(-1), "<a>1</a><b/><a>2</a>"),
            (lambda a: a.__delitem__(slice(0, 2)), "<b/><a>3</a>"),
            (lambda a: a.__delitem__(slice(None, None, 2)), "<b/><a>2</a>"),
            (lambda a: a.__delitem__(slice(5, None)), "<a>1</a><b/><a>2</a><a>3</a>"),
        ]
        for delete, expected in rows:
            root = parse(b"<root><a>1</a><b/><a>2</a><a>3</a></root>")
            delete(root.a)
            self.assertEqual(plain(root), "<root>%s</root>" % expected)
        root = parse(b"<root><a>1</a></root>")
        self.assertRaises(IndexError, root.a.__delitem__, 1)

    def test_string_key_asks_the_parent(self):
        # The key reads a child of self, which self's parent is asked to
        # remove: the tree library refuses a child that is not its own.
        root = parse(b"<root><a><c/></a><c/></root>")
        self.assertRaises(ValueError, root.a.__delitem__, "c")
        self.assertEqual(plain(root), "<root><a><c/></a><c/></root>")


class AddattrTest(unittest.TestCase):
    def test_always_appends(self):
        root = parse(b"<root><a><x/></a><c/></root>")
        root.a.addattr("b", 1)
        root.a.addattr(tag="b", value=1)
        root.a.addattr("x", [2, (3, [4])])
        self.assertEqual(plain(root), "<root><a><x/><b>1</b><b>1</b><x>2</x><x>3</x><x>4</x></a><c/></root>")
        self.assertEqual([annotation(b) for b in root.a.b], ["int", "int"])
        self.assertIsNone(root.addattr("c", None))
        self.assertEqual(len(root.c), 2)

    def test_signature(self):
        root = parse(b"<root/>")
        self.assertTrue(Z.ObjectifiedElement.addattr.__doc__.startswith("addattr(self, tag, value)\n"))
        for args, kwargs in [((), {}), (("b",), {}), (("b", 1, 2), {}), (("b",), {"other": 1})]:
            self.assertRaises(TypeError, root.addattr, *args, **kwargs)
        self.assertEqual(plain(root), "<root/>")

    def test_deeply_nested_lists_do_not_recurse(self):
        value = 1
        for _ in range(100000):
            value = [value]
        root = parse(b"<root/>")
        root.addattr("n", value)
        root.m = value
        self.assertEqual(plain(root), "<root><n>1</n><m>1</m></root>")

    def test_list_that_holds_itself_is_refused(self):
        # Such a list would add children without end; the same list twice
        # side by side is no cycle.
        looped = [1]
        looped.append((2, looped))
        for assign in (lambda r: r.addattr("n", looped), lambda r: setattr(r, "n", [0, looped]),
                       lambda r: setattr(r, "n", looped[1])):
            root = parse(b"<root/>")
            try:
                assign(root)
            except ValueError as e:
                self.assertEqual(str(e), "Circular reference detected")
            else:
                self.fail("cycle accepted")
        shared = [3]
        root = parse(b"<root/>")
        root.addattr("n", [shared, [shared, (shared,)]])
        self.assertEqual(texts(root.n), ["3", "3", "3"])


class OverrideTest(unittest.TestCase):
    """Element methods are called as Python methods: overrides are honoured."""

    def recording(self):
        calls = []

        class Recording(Z.ObjectifiedElement):
            def makeelement(self, *args, **kwargs):
                calls.append(("makeelement", self.tag) + args)
                return Z.ObjectifiedElement.makeelement(self, *args, **kwargs)

            def getparent(self):
                calls.append(("getparent", self.tag))
                return Z.ObjectifiedElement.getparent(self)

            def replace(self, old, new):
                calls.append(("replace", self.tag, old.tag, new.tag))
                return Z.ObjectifiedElement.replace(self, old, new)

            def remove(self, child):
                calls.append(("remove", self.tag, child.tag))
                return Z.ObjectifiedElement.remove(self, child)

            def addnext(self, other):
                calls.append(("addnext", self.tag, other.tag))
                return Z.ObjectifiedElement.addnext(self, other)

        return Recording, calls

    def test_calls(self):
        Recording, calls = self.recording()
        # Reading a slice iterates, and iteration asks getparent too.
        parent = [("getparent", "a")]
        rows = [
            (lambda r: setattr(r, "a", 5), [("makeelement", "a", "a")] + parent + [("replace", "r", "a", "a")]),
            (lambda r: setattr(r, "a", r.b), parent + [("replace", "r", "a", "a")]),
            (lambda r: delattr(r, "a"), [("remove", "r", "a")]),
            (lambda r: r.a.__setitem__(slice(0, 1), [1, 2]),
             parent * 3 + [("replace", "r", "a", "a"), ("addnext", "a", "a")]),
            (lambda r: r.a.__setitem__(slice(0, 2), []), parent * 3 + [("remove", "r", "a")]),
            (lambda r: r.a.__delitem__(0), parent + [("remove", "r", "a")]),
            (lambda r: r.a.__setitem__(slice(5, 5), [1]), parent * 3),
            (lambda r: r.a.__setitem__(slice(0, 0), [1]), parent * 3 + [("addnext", "a", "a")]),
        ]
        for change, expected in rows:
            root = parse(b"<r><a>1</a><b/></r>", Recording)
            del calls[:]
            change(root)
            self.assertEqual(calls, expected)

    def test_makeelement_must_give_an_element(self):
        for answer in (None, 5, "a"):
            class Odd(Z.ObjectifiedElement):
                def makeelement(self, tag, *args):
                    return answer

            root = parse(b"<root><a/></root>", Odd)
            try:
                root.a = 1
            except TypeError as e:
                self.assertEqual(str(e), "Cannot convert %s to %s" % (type(answer).__name__, ELEMENT_TYPE_NAME))
            else:
                self.fail(answer)

    def test_getparent_none_refuses_positions(self):
        class Orphan(Z.ObjectifiedElement):
            def getparent(self):
                return None

        root = parse(b"<root><a/><a/></root>", Orphan)
        self.assertRaises(TypeError, root.a.__setitem__, 1, 5)
        self.assertRaises(TypeError, root.a.__delitem__, 1)
        # Replacing asks the parent that getparent gives.
        self.assertRaises(AttributeError, setattr, root, "a", 3j)
        self.assertEqual(len(root.a), 2)


    def test_slice_insertion_needs_an_element_parent(self):
        # Without replacements the new elements are linked under what
        # getparent gives, which must be an element of the tree library.
        class Pretending(Z.ObjectifiedElement):
            def getparent(self):
                return "parent"

            def __getitem__(self, key):
                return []

        root = parse(b"<root><a/></root>", Pretending)
        try:
            root.a[5:] = [1]
        except TypeError as e:
            self.assertEqual(str(e), "Cannot convert str to %s" % ELEMENT_TYPE_NAME)
        else:
            self.fail("linked under a string")
        self.assertEqual(plain(root), "<root><a/></root>")


class TreeChangedMidwayTest(unittest.TestCase):
    """Overrides and stringify functions that change the tree while an
    operation runs: each ends with a result or an exception, and every proxy
    still held stays usable (the sanitized build checks the memory)."""

    def survive(self, change, *held):
        try:
            change()
        except (ValueError, TypeError, AttributeError, IndexError):
            pass
        gc.collect()
        for element in held:
            element.tag, element.text, element.getparent(), list(element.iterchildren())
            sorvik.tostring(element)

    def test_makeelement_detaches_the_target(self):
        class Detaching(Z.ObjectifiedElement):
            def makeelement(self, tag, *args):
                parent = Z.ObjectifiedElement.getparent(self)
                if parent is not None:
                    parent.remove(self)
                return Z.ObjectifiedElement.makeelement(self, tag, *args)

        root = parse(b"<root><a>1</a><a>2</a></root>", Detaching)
        first = root.a
        self.assertRaises(AttributeError, setattr, root, "a", 5)
        self.survive(lambda: root.a.__setitem__(0, 5), root, first)
        self.assertEqual(root.countchildren(), 0)

    def test_stringify_clears_the_tree(self):
        class Clearing(object):
            pass

        def clear(value):
            root.clear()
            return "cleared"

        clearing_type = Z.PyType("Clearing", None, Z.StringElement, clear)
        clearing_type.register()
        try:
            for change in [lambda: setattr(root, "a", Clearing()),
                           lambda: root.a.__setitem__(slice(0, 2), [Clearing(), 2, 3]),
                           lambda: root.a.__setitem__(1, Clearing()),
                           lambda: root.addattr("x", [1, Clearing(), 2]),
                           lambda: setattr(root, "b", [Clearing()])]:
                root = parse(b"<root><a>1</a><a>2</a><a>3</a><b><c/></b></root>")
                kept = [root.a, root.a[1], root.a[2], root.b, root.b.c]
                self.survive(change, root, *kept)
        finally:
            clearing_type.unregister()

    def test_replace_and_addnext_move_things_around(self):
        class Meddling(Z.ObjectifiedElement):
            def replace(self, old, new):
                for child in list(self.iterchildren()):
                    self.remove(child)
                return Z.ObjectifiedElement.replace(self, old, new)

            def addnext(self, other):
                parent = Z.ObjectifiedElement.getparent(self)
                if parent is not None:
                    parent.remove(self)
                return Z.ObjectifiedElement.addnext(self, other)

        changes = [lambda r: setattr(r, "a", 1), lambda r: setattr(r, "a", [1, 2, 3, 4]),
                   lambda r: r.a.__setitem__(slice(0, 0), [1, 2]), lambda r: r.a.__setitem__(-1, [5]),
                   lambda r: r.a.__setitem__(slice(1, None), [r.b, r.a])]
        for change in changes:
            root = parse(b"<root><a>1</a><a>2</a><b><c/></b></root>", Meddling)
            held = [root.a, root.a[1], root.b, root.b.c]
            self.survive(lambda: change(root), root, *held)

    def test_lookup_check_that_mutates_during_copy(self):
        # Copies and new elements get their proxies through the class lookup,
        # whose type checks run Python code.
        armed = []

        def check(text):
            if text == "boom" and armed:
                del armed[:]
                for child in list(root.iterchildren()):
                    root.remove(child)
            raise ValueError(text)

        boom_type = Z.PyType("boom", check, Z.StringElement)
        boom_type.register(before=["int"])
        try:
            changes = [lambda r, src: r.a.__setitem__(slice(None), [src, src, 7]),
                       lambda r, src: setattr(r, "a", src), lambda r, src: r.addattr("a", [src, 1]),
                       lambda r, src: r.a.__setitem__(1, src)]
            for change in changes:
                root = parse(b"<root><a>1</a><a>2</a><src>boom</src></root>")
                held = [root.a, root.a[1], root.src]
                armed.append(True)
                self.survive(lambda: change(root, held[2]), root, *held)
                del armed[:]
        finally:
            boom_type.unregister()


    def test_copy_is_renamed_after_it_is_made(self):
        # Making the copy's proxy runs the type checks; a check that renames
        # the replaced element decides the tag that the copy gets.
        armed = []

        def check(text):
            if text == "rename" and armed:
                del armed[:]
                target.tag = "z"
            raise ValueError(text)

        rename_type = Z.PyType("rename", check, Z.StringElement)
        rename_type.register(before=["int"])
        try:
            root = parse(b"<root><a>1</a><src>rename</src></root>")
            source, target = root.src, root.a
            armed.append(True)
            root.a = source
        finally:
            rename_type.unregister()
        self.assertEqual(plain(root), "<root><z>rename</z><src>rename</src></root>")


class ReferenceCountTest(unittest.TestCase):
    def test_assignments_keep_counts_balanced(self):
        class Unprintable(object):
            def __str__(self):
                raise ZeroDivisionError()

        root = parse(b"<root><a>1</a><a>2</a><b/></root>")
        value, other = object(), parse(b"<o><p/></o>")
        bad = Unprintable()
        looped = [1]
        looped.append(looped)

        def changes():
            root.a = 5
            root.a = [1, 2]
            root.a[1] = other
            root.a[0:1] = [value]
            root["c"] = None
            root.addattr("d", (1, [2]))
            del root.d
            del root.a[0]
            del root.c
            root.b.tail = "t"
            for failing in (lambda: setattr(root, "text", 1), lambda: root.__setitem__(0, 1),
                            lambda: root.a.__setitem__(9, 1), lambda: delattr(root, "zz"),
                            lambda: root.a.__setitem__(slice(None, None, 2), []),
                            lambda: root.a.__setitem__(slice(0, 1), [other, value, bad]),
                            lambda: setattr(root, "e", [1, bad]), lambda: root.addattr("f", looped)):
                try:
                    failing()
                except (TypeError, IndexError, AttributeError, ValueError, ZeroDivisionError):
                    pass

        changes()
        gc.collect()
        watched = (root, value, other, bad, looped)
        before = [sys.getrefcount(o) for o in watched]
        for _ in range(20):
            changes()
        gc.collect()
        self.assertEqual([sys.getrefcount(o) for o in watched], before)


if __name__ == "__main__":
    unittest.main()
