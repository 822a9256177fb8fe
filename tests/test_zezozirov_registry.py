"""The PyType registry: records, registration order, listing and type names."""
import gc
import sys
import unittest
import weakref

try:
    from ostrel import zezozirov
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    zezozirov = None
    IMPORT_ERROR = str(error)

BUILT_IN_NAMES = ["int", "float", "bool", "long", "str", "NoneType", "none"]


def names(types):
    return [t.name for t in types]


def reject(text):
    raise ValueError(text)


def new_rejecting_check():
    """A check object of its own: registration tells checks apart by identity."""
    def check(text):
        raise ValueError(text)
    return check


class RegistryCase(unittest.TestCase):
    """Every test leaves the registry as it found it."""

    def setUp(self):
        if zezozirov is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)
        self.saved = zezozirov.getRegisteredTypes()
        self.added = []

    def tearDown(self):
        for t in self.added + zezozirov.getRegisteredTypes():
            t.unregister()
        for t in self.saved:
            t.register()

    def new_type(self, name, check=None, cls=None, stringify=None, checked=True):
        if check is None and checked:
            check = new_rejecting_check()
        t = zezozirov.PyType(name, check, cls or zezozirov.StringElement, stringify)
        self.added.append(t)
        return t

    def assertListing(self, expected, checked):
        """getRegisteredTypes() names: the first `checked` in trial order,
        then the types reached by name only, in the name dictionary's order
        (arbitrary on Python 2, whose dictionaries keep no order)."""
        listed = names(zezozirov.getRegisteredTypes())
        self.assertEqual(listed[:checked], expected[:checked])
        if sys.version_info[0] < 3:
            self.assertEqual(sorted(listed[checked:]), sorted(expected[checked:]))
        else:
            self.assertEqual(listed[checked:], expected[checked:])

    def check_order(self):
        """Names of the types that take part in guessing, in trial order."""
        listed = zezozirov.getRegisteredTypes()
        return [t.name for t in listed if t.type_check is not None]


class BuiltInTypesTest(RegistryCase):
    def test_listing_and_repr(self):
        types = zezozirov.getRegisteredTypes()
        self.assertListing(BUILT_IN_NAMES, 3)
        self.assertEqual(repr(types[0]), "PyType(int, IntElement)")
        self.assertEqual(types[0].__repr__(), "PyType(int, IntElement)")

    def test_records(self):
        by_name = dict((t.name, t) for t in zezozirov.getRegisteredTypes())
        rows = [
            ("int", True, "IntElement", str, 13),
            ("long", False, "IntElement", str, 0),
            ("float", True, "FloatElement", None, 2),
            ("bool", True, "BoolElement", None, 1),
            ("str", False, "StringElement", str, 10),
            ("NoneType", False, "NoneElement", str, 0),
            ("none", False, "NoneElement", str, 0),
        ]
        for name, has_check, cls_name, stringify, schema_count in rows:
            t = by_name[name]
            self.assertEqual(t.type_check is not None, has_check, name)
            self.assertEqual(repr(t), "PyType(%s, %s)" % (name, cls_name))
            if stringify is not None:
                self.assertIs(t.stringify, stringify, name)
            self.assertEqual(len(t.xmlSchemaTypes), schema_count, name)
        self.assertEqual(by_name["int"].xmlSchemaTypes[:2], ["integer", "int"])
        self.assertEqual(by_name["float"].xmlSchemaTypes, ["double", "float"])
        self.assertEqual(by_name["bool"].stringify(True), "true")

    def test_built_in_checks(self):
        by_name = dict((t.name, t) for t in zezozirov.getRegisteredTypes())
        by_name["int"].type_check("5")
        self.assertRaises(ValueError, by_name["int"].type_check, "5.0")
        by_name["float"].type_check("5.0")
        by_name["bool"].type_check("true")
        self.assertRaises(ValueError, by_name["bool"].type_check, "yes")


class ConstructionTest(RegistryCase):
    def test_refused_arguments(self):
        S = zezozirov.StringElement
        rows = [
            ((5, None, S), TypeError, "Type name must be a string"),
            (("x", 5, S), TypeError, "Type check function must be callable (or None)"),
            (("x", None, int), TypeError, "Data classes must inherit from ObjectifiedDataElement"),
            (("x", None, zezozirov.ObjectifiedElement), TypeError,
             "Data classes must inherit from ObjectifiedDataElement"),
            # The name is tested first, then the check, then the class.
            ((5, 5, int), TypeError, "Type name must be a string"),
            (("x", 5, int), TypeError, "Type check function must be callable (or None)"),
        ]
        for args, error, message in rows:
            try:
                zezozirov.PyType(*args)
            except error as e:
                self.assertEqual(str(e), message, args)
            else:
                self.fail("accepted %r" % (args,))

    def test_class_test_errors_pass_through(self):
        # issubclass() of a non-class raises TypeError of its own.
        self.assertRaises(TypeError, zezozirov.PyType, "x", None, 5)

    def test_names(self):
        self.assertEqual(zezozirov.PyType(b"x", None, zezozirov.StringElement).name, "x")
        self.assertEqual(zezozirov.PyType(b"", None, zezozirov.StringElement).name, "")
        self.assertEqual(zezozirov.PyType(u"x", None, zezozirov.StringElement).name, u"x")
        self.assertRaises(UnicodeDecodeError, zezozirov.PyType, b"\xc3\xa9", None, zezozirov.StringElement)

    def test_fields(self):
        t = zezozirov.PyType("x", reject, zezozirov.StringElement)
        self.assertIs(t.type_check, reject)
        self.assertIs(t.stringify, str)
        self.assertEqual(t.xmlSchemaTypes, [])
        t = zezozirov.PyType(name="x", type_check=None, type_class=zezozirov.IntElement, stringify=repr)
        self.assertIs(t.stringify, repr)
        self.assertEqual(repr(t), "PyType(x, IntElement)")
        for attribute in ("name", "type_check", "stringify"):
            self.assertRaises(AttributeError, setattr, t, attribute, None)

    def test_a_record_in_a_reference_cycle_is_collected(self):
        class Record(zezozirov.PyType):
            pass

        class Holder(object):
            def stringify(self, value):
                return str(value)

        holder = Holder()
        holder.record = Record("x", new_rejecting_check(), zezozirov.StringElement, holder.stringify)
        alive = weakref.ref(holder.record)
        del holder
        gc.collect()
        self.assertIsNone(alive())

    def test_reinitialising_replaces_all_fields(self):
        t = zezozirov.PyType("x", reject, zezozirov.StringElement)
        t.xmlSchemaTypes = ["a"]
        t.__init__("y", None, zezozirov.IntElement)
        self.assertEqual((t.name, t.type_check, t.xmlSchemaTypes), ("y", None, []))
        # A failing __init__ leaves the record as it was.
        self.assertRaises(TypeError, t.__init__, "z", None, int)
        self.assertEqual(repr(t), "PyType(y, IntElement)")

    def test_uninitialised_record(self):
        t = zezozirov.PyType.__new__(zezozirov.PyType)
        self.added.append(t)
        self.assertEqual((t.name, t.type_check, t.stringify, t.xmlSchemaTypes), (None, None, None, None))
        # Registered under the key None, then its schema list (None) fails.
        self.assertRaises(TypeError, t.register)

    def test_tree_type(self):
        t = zezozirov.PyType("TREE", None, zezozirov.ObjectifiedElement)
        try:
            t.register()
        except ValueError as e:
            self.assertEqual(str(e), "Cannot register tree type")
        else:
            self.fail("registered the tree type")
        self.assertListing(BUILT_IN_NAMES, 3)


class SchemaTypesPropertyTest(RegistryCase):
    def test_assignment(self):
        t = zezozirov.PyType("x", None, zezozirov.StringElement)
        rows = [
            (("a", 1), ["a", "1"]),
            ("ab", ["a", "b"]),
            (iter(["p", "q"]), ["p", "q"]),
            ([], []),
        ]
        for value, expected in rows:
            t.xmlSchemaTypes = value
            self.assertEqual(t.xmlSchemaTypes, expected, value)

    def test_the_list_itself_is_returned(self):
        t = zezozirov.PyType("x", None, zezozirov.StringElement)
        t.xmlSchemaTypes.append("a")
        self.assertEqual(t.xmlSchemaTypes, ["a"])

    def test_refusals(self):
        t = zezozirov.PyType("x", None, zezozirov.StringElement)
        t.xmlSchemaTypes = ["a"]
        self.assertRaises(TypeError, setattr, t, "xmlSchemaTypes", 5)
        try:
            del t.xmlSchemaTypes
        except NotImplementedError as e:
            self.assertEqual(str(e), "__del__")
        else:
            self.fail("deleted xmlSchemaTypes")
        self.assertEqual(t.xmlSchemaTypes, ["a"])


class RegisterOrderTest(RegistryCase):
    def test_before_and_after(self):
        rows = [
            ({}, ["int", "float", "bool", "new"]),
            ({"before": ["float"]}, ["int", "new", "float", "bool"]),
            ({"before": ["int"]}, ["new", "int", "float", "bool"]),
            ({"after": ["int"], "before": ["float"]}, ["int", "new", "float", "bool"]),
            ({"after": ["int"]}, ["int", "float", "bool", "new"]),
            ({"before": ["unknown"]}, ["int", "float", "bool", "new"]),
            ({"before": ["bool", "float"]}, ["int", "new", "float", "bool"]),
            ({"after": ["int", "float"], "before": ["bool"]}, ["int", "float", "new", "bool"]),
            ({"before": []}, ["int", "float", "bool", "new"]),
            ({"before": ("float",), "after": None}, ["int", "new", "float", "bool"]),
        ]
        for keywords, expected in rows:
            t = self.new_type("new")
            t.register(**keywords)
            self.assertEqual(self.check_order(), expected, keywords)
            t.unregister()
            self.assertEqual(self.check_order(), ["int", "float", "bool"], keywords)

    def test_positional_arguments(self):
        t = self.new_type("new")
        t.register(["float"], ["int"])
        self.assertEqual(self.check_order(), ["int", "new", "float", "bool"])

    def test_inconsistent_dependencies(self):
        rows = [
            {"after": ["bool"], "before": ["int"]},
            {"after": ["float"], "before": ["float"]},
        ]
        for keywords in rows:
            t = self.new_type("new")
            try:
                t.register(**keywords)
            except ValueError as e:
                self.assertEqual(str(e), "inconsistent before/after dependencies")
            else:
                self.fail("registered with %r" % (keywords,))
            self.assertEqual(self.check_order(), ["int", "float", "bool"], keywords)
            self.assertNotIn("new", names(zezozirov.getRegisteredTypes()), keywords)

    def test_a_failed_registration_keeps_the_previous_entry(self):
        int_type = zezozirov.getRegisteredTypes()[0]
        own = self.new_type("own")
        own.register(before=["bool"])
        rows = [
            # The record's own entry, and the int record's entry whose check
            # another record shares, stay where they were.
            (own, {"after": ["bool"], "before": ["int"]}),
            (self.new_type("myint", check=int_type.type_check), {"after": ["bool"], "before": ["float"]}),
            (own, {"before": 5}),
        ]
        for t, keywords in rows:
            self.assertRaises((ValueError, TypeError), t.register, **keywords)
            self.assertEqual(self.check_order(), ["int", "float", "own", "bool"], keywords)

    def test_before_as_a_string_tests_substrings(self):
        self.new_type("oat").register()
        t = self.new_type("new")
        t.register(before="goat")
        self.assertEqual(self.check_order(), ["int", "float", "bool", "new", "oat"])

    def test_membership_errors_pass_through(self):
        t = self.new_type("new")
        self.assertRaises(TypeError, t.register, before=5)
        self.assertEqual(self.check_order(), ["int", "float", "bool"])

    def test_registering_twice_keeps_one_entry(self):
        t = self.new_type("new")
        t.register()
        t.register()
        self.assertEqual(self.check_order(), ["int", "float", "bool", "new"])
        t.register(before=["int"])
        self.assertEqual(self.check_order(), ["new", "int", "float", "bool"])

    def test_a_type_without_check_is_listed_by_name(self):
        t = self.new_type("plain", checked=False)
        t.register(before=["int"])
        self.assertListing(BUILT_IN_NAMES + ["plain"], 3)

    def test_sharing_another_types_check_takes_its_place(self):
        int_type = zezozirov.getRegisteredTypes()[0]
        t = self.new_type("myint", check=int_type.type_check, cls=zezozirov.IntElement)
        t.register()
        # The int record keeps its name: it is listed among the types
        # reached by name only.
        self.assertListing(["float", "bool", "myint", "int", "long", "str", "NoneType", "none"], 3)
        t.unregister()
        self.assertListing(["float", "bool", "int", "long", "str", "NoneType", "none"], 2)

    def test_a_second_record_of_the_same_name(self):
        old = zezozirov.getRegisteredTypes()[0]
        new = self.new_type("int", cls=zezozirov.IntElement)
        new.register()
        listed = zezozirov.getRegisteredTypes()
        # Told apart by name: the old record's check comes first, the new
        # record is left out.
        self.assertIs(listed[0], old)
        self.assertNotIn(new, listed)
        # Unregistering the old record leaves the name to the new one.
        old.unregister()
        listed = zezozirov.getRegisteredTypes()
        self.assertIn(new, listed)
        self.assertNotIn(old, listed)

    def test_unregister_is_idempotent(self):
        t = self.new_type("new")
        t.unregister()
        t.register()
        t.unregister()
        t.unregister()
        self.assertListing(BUILT_IN_NAMES, 3)
        self.assertRaises(TypeError, t.unregister, 1)

    def test_references_are_returned(self):
        t = self.new_type("new")
        t.xmlSchemaTypes = ["newSchemaType"]
        gc.collect()
        before = sys.getrefcount(t)
        for keywords in ({}, {"before": ["float"]}, {"after": ["int"], "before": ["bool"]}):
            t.register(**keywords)
            t.unregister()
        self.assertRaises(ValueError, t.register, before=["int"], after=["bool"])
        t.unregister()
        self.assertEqual(sys.getrefcount(t), before)


class RegistryChangedDuringRegisterTest(RegistryCase):
    def test_membership_test_that_empties_the_registry(self):
        class Emptying(object):
            calls = 0

            def __contains__(self, name):
                Emptying.calls += 1
                for t in zezozirov.getRegisteredTypes():
                    t.unregister()
                return False

        t = self.new_type("new")
        t.register(before=Emptying())
        self.assertEqual(Emptying.calls, 1)
        self.assertEqual(self.check_order(), ["new"])

    def test_a_record_whose_name_is_computed(self):
        class Named(zezozirov.PyType):
            @property
            def name(self):
                return "float"

        t = Named("new", new_rejecting_check(), zezozirov.StringElement)
        self.added.append(t)
        t.register(before=["int"])
        other = self.new_type("other")
        other.register(before=["float"])
        # The computed name put "other" in front of the subclassed record;
        # the listing shows one record per name.
        self.assertEqual(self.check_order(), ["other", "float", "int", "bool"])


class RegistryLookupErrorsTest(RegistryCase):
    def test_errors_of_the_name_lookup_propagate(self):
        class Fickle(str):
            broken = False

            def __hash__(self):
                if Fickle.broken:
                    raise RuntimeError("no hash")
                return str.__hash__(self)

            def __eq__(self, other):
                return str.__eq__(self, other)

        t = self.new_type(Fickle("fickle"))
        t.register()
        Fickle.broken = True
        try:
            self.assertRaises(RuntimeError, t.unregister)
            self.assertRaises(RuntimeError, t.register)
        finally:
            Fickle.broken = False
        # The failed unregister left the record registered.
        self.assertIn(t, zezozirov.getRegisteredTypes())


class TypeNameTest(RegistryCase):
    def test_pytypename(self):
        class Text(type(u"")):
            pass

        class Bytes(bytes):
            pass

        rows = [
            ("x", "str"),
            (b"x", "str"),
            (u"x", "str"),
            (Text(u"x"), "str"),
            (Bytes(b"x"), "str"),
            (1, "int"),
            (True, "bool"),
            (1.5, "float"),
            (None, "NoneType"),
            ([], "list"),
            (Text, "type"),
        ]
        for value, expected in rows:
            self.assertEqual(zezozirov.pytypename(value), expected, value)
        self.assertEqual(zezozirov.pytypename(obj=1), "int")
        root = zezozirov.fromstring(b"<r><a>5</a><b>x</b></r>")
        self.assertEqual(zezozirov.pytypename(root.a), "IntElement")
        self.assertEqual(zezozirov.pytypename(root.b), "StringElement")
        self.assertRaises(TypeError, zezozirov.pytypename)


if __name__ == "__main__":
    unittest.main()
