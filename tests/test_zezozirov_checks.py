"""Type checks and text forms of the built-in int, float and bool types."""
import unittest

from ostrel import zezozirov


# The checks are reached through the registry's records; until it is built
# these suites report themselves skipped.
needs_registry = unittest.skipUnless(hasattr(zezozirov, "getRegisteredTypes"), "no PyType registry in this build yet")


def registered(type_name, attribute):
    for pytype in zezozirov.getRegisteredTypes():
        if pytype.name == type_name:
            return getattr(pytype, attribute)
    raise AssertionError("no registered type %r" % type_name)


INT, FLOAT, NEITHER = "int", "float", "neither"

# (text, the narrowest check that accepts it); every int text is a float text.
NUMBER_TEXTS = [
    (u"42", INT),
    (u"  -17\t", INT),
    (u"+0", INT),
    (u"00", INT),
    (u"-0", INT),
    (u"5 ", INT),
    (u" 5", INT),
    (u"\u00a05\u00a0", INT),
    (u"\u30005", INT),
    (u"5\u2028", INT),
    (u"\x1c1\x1f", INT),
    (u"\x855\u2029\u205f\u1680\u200a", INT),
    (u"12345678901234567890123", INT),
    (u"1.5", FLOAT),
    (u"5.", FLOAT),
    (u".5", FLOAT),
    (u"+.5", FLOAT),
    (u"1E+05", FLOAT),
    (u"1E05", FLOAT),
    (u"1.E5", FLOAT),
    (u"-1.5E-3", FLOAT),
    (u"-.5E1", FLOAT),
    (u"inf", FLOAT),
    (u"-INF", FLOAT),
    (u"+inf", FLOAT),
    (u"iNf", FLOAT),
    (u"nan", FLOAT),
    (u"NaN", FLOAT),
    (u"+nAn ", FLOAT),
    (u"\u3000-1.5E3\u3000", FLOAT),
    (u"", NEITHER),
    (u"   ", NEITHER),
    (u"+", NEITHER),
    (u"-", NEITHER),
    (u".", NEITHER),
    (u"+-1", NEITHER),
    (u"--1", NEITHER),
    (u"- 5", NEITHER),
    (u"1 2", NEITHER),
    (u"1e5", NEITHER),
    (u"1e+100", NEITHER),
    (u"1E", NEITHER),
    (u"1E+", NEITHER),
    (u".E5", NEITHER),
    (u"1.5.", NEITHER),
    (u"1..5", NEITHER),
    (u"1.5E5.5", NEITHER),
    (u"0x10", NEITHER),
    (u"1_000", NEITHER),
    (u"infinity", NEITHER),
    (u"Infinity", NEITHER),
    (u"inf5", NEITHER),
    (u"nAn5", NEITHER),
    (u"infE", NEITHER),
    (u"\u0665", NEITHER),
    (u"\uff15", NEITHER),
    (u"5\u00b2", NEITHER),
    (u"5\u200b", NEITHER),
    (u"5\x00", NEITHER),
    (u"\U0001d7d3", NEITHER),
    (u"5\U0001d7d3", NEITHER),
]


@needs_registry
class NumberCheckTest(unittest.TestCase):
    def setUp(self):
        self.checks = {INT: registered("int", "type_check"), FLOAT: registered("float", "type_check")}

    def assertRejects(self, check, text):
        try:
            check(text)
        except ValueError as e:
            self.assertEqual(e.args, (), repr(text))
        else:
            self.fail("%r accepted" % (text,))

    def test_number_texts(self):
        for text, kind in NUMBER_TEXTS:
            accepted_by = {INT: [INT, FLOAT], FLOAT: [FLOAT], NEITHER: []}[kind]
            for name, check in self.checks.items():
                if name in accepted_by:
                    self.assertIsNone(check(text), repr(text))
                else:
                    self.assertRejects(check, text)

    def test_text_subclass_is_read_as_text(self):
        class Text(type(u"")):
            pass
        self.assertIsNone(self.checks[INT](Text(u"7")))
        self.assertRejects(self.checks[INT], Text(u"7.5"))

    def test_none_is_not_iterable(self):
        for check in self.checks.values():
            with self.assertRaises(TypeError) as cm:
                check(None)
            self.assertEqual(str(cm.exception), "'NoneType' is not iterable")

    def test_non_text_is_a_type_error(self):
        for value in (5, 5.0, [u"5"], object()):
            for check in self.checks.values():
                self.assertRaises(TypeError, check, value)

    def test_takes_exactly_one_positional_argument(self):
        check = self.checks[INT]
        self.assertRaises(TypeError, check)
        self.assertRaises(TypeError, check, u"1", u"2")
        self.assertRaises(TypeError, lambda: check(s=u"1"))


@needs_registry
class BoolCheckTest(unittest.TestCase):
    def setUp(self):
        self.check = registered("bool", "type_check")

    def test_texts(self):
        for text in (u"true", u"false", u"1", u"0", "true", "0"):
            self.assertIsNone(self.check(text), repr(text))
        for text in (u"True", u"TRUE", u" true", u"true ", u"yes", u"", u"01", None, 1, True):
            with self.assertRaises(ValueError) as cm:
                self.check(text)
            self.assertEqual(cm.exception.args, (), repr(text))

    def test_uses_the_interpreters_equality(self):
        class AlwaysTrue(object):
            def __eq__(self, other):
                return other == "1"
        self.assertIsNone(self.check(AlwaysTrue()))

        class Broken(object):
            def __eq__(self, other):
                raise KeyError("eq")
        self.assertRaises(KeyError, self.check, Broken())


@needs_registry
class BoolTextTest(unittest.TestCase):
    def test_values(self):
        stringify = registered("bool", "stringify")
        for value, text in [(True, "true"), (False, "false"), (None, "false"), (0, "false"), (2, "true"),
                            ([1], "true"), ([], "false"), (u"", "false")]:
            self.assertEqual(stringify(value), text, repr(value))
            self.assertIs(type(stringify(value)), str)

    def test_truth_test_error_propagates(self):
        class Undecided(object):
            def __bool__(self):
                raise ZeroDivisionError("truth")
            __nonzero__ = __bool__
        self.assertRaises(ZeroDivisionError, registered("bool", "stringify"), Undecided())


@needs_registry
class FloatTextTest(unittest.TestCase):
    def test_values(self):
        stringify = registered("float", "stringify")
        for value, text in [(float("inf"), "INF"), (float("-inf"), "-INF"), (float("nan"), "NaN"),
                            (-float("nan"), "NaN"), (5.0, "5.0"), (1.5, "1.5"), (0.1, "0.1"), (1e100, "1e+100"),
                            (-0.0, "-0.0"), (5, "5")]:
            self.assertEqual(stringify(value), text, repr(value))

    def test_non_number_fails_in_isinf(self):
        self.assertRaises(TypeError, registered("float", "stringify"), u"1.5")


if __name__ == "__main__":
    unittest.main()
