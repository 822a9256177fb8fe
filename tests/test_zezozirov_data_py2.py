"""Data elements on Python 2: classic division, long/oct/hex, int and long values, text and byte strings."""
import __future__
import operator
import unittest

from ostrel.zezozirov import (BoolElement, FloatElement, IntElement, LongElement, NumberElement,
                              ObjectifiedDataElement, StringElement)

from test_zezozirov_data import B, Case, F, I, Leaves, S, leaf, tree

L = lambda text: Leaves(LongElement, text)
D = lambda text: Leaves(ObjectifiedDataElement, text)

# This module is compiled without true division, so / is classic here.
classic_div = lambda a, b: a / b


def under_true_division(source):
    """A function of (a, b) compiled with true division."""
    code = compile("lambda a, b: " + source, "<true division>", "eval", __future__.division.compiler_flag)
    return eval(code)


true_div = under_true_division("a / b")


def classic_idiv(a, b):
    a /= b
    return a


class TextAndUnicode(object):
    """A value whose str() and unicode() differ."""
    def __str__(self):
        return "bytes form"

    def __unicode__(self):
        return u"text form"


class DivisionTest(Case):
    def test_classic_and_true_division(self):
        self.check_table([
            (classic_div, I("7"), 2, 3),
            (classic_div, 2, I("7"), 0),
            (classic_div, I("-7"), 2, -4),
            (classic_div, I("7"), I("2"), 3),
            (classic_div, L("7"), 2, long(3)),
            (classic_div, F("7"), 2, 3.5),
            (classic_div, 7, F("2"), 3.5),
            (classic_div, B("true"), 2, 0),
            (operator.div, I("7"), 2, 3),
            (operator.div, 14, I("7"), 2),
            (classic_idiv, I("7"), 2, 3),
            (true_div, I("7"), 2, 3.5),
            (true_div, 2, I("8"), 0.25),
            (true_div, F("7"), 2, 3.5),
            (operator.truediv, I("7"), 2, 3.5),
            (operator.itruediv, I("7"), 2, 3.5),
            (operator.floordiv, I("7"), 2, 3),
            (under_true_division("a // b"), I("7"), 2, 3),
        ])
        self.check_raises([
            (classic_div, I("1"), I("0"), ZeroDivisionError),
            (classic_div, I("5"), S("x"), TypeError),
            (classic_div, S("x"), I("5"), TypeError),
            (classic_div, I("5"), "x", TypeError),
        ])

    def test_division_methods(self):
        self.check_table([
            (lambda e: e.__div__(2), I("7"), 3),
            (lambda e: e.__rdiv__(14), I("7"), 2),
            (lambda e: e.__rdiv__(2), I("7"), 0),
            (lambda e: e.__rdiv__(7.0), I("2"), 3.5),
        ])
        # The reflected method is a method of the class, not a slot wrapper.
        self.assertEqual(type(NumberElement.__dict__["__rdiv__"]).__name__, "method_descriptor")

    def test_left_operand_is_converted_first(self):
        self.check_conversion_order([
            (lambda e, o: e / o, ["element", "other"]),
            (lambda e, o: o / e, ["other", "element"]),
            (lambda e, o: e.__rdiv__(o), ["other", "element"]),
        ])


class ReferenceTest(Case):
    def test_python2_operations_do_not_leak(self):
        self.check_value_references([long, hex, oct, str, unicode, lambda e: e / 3, lambda e: 3 / e,
                                     lambda e: e.__rdiv__(3), lambda e: operator.truediv(e, 3)])


class ValueTypeTest(Case):
    def test_int_and_long_values(self):
        big = "12345678901234567890"
        self.check_table([
            (lambda e: e.pyval, I("5"), 5),
            (lambda e: e.pyval, L("5"), long(5)),
            (lambda e: e.pyval, I(big), long(big)),
            (int, I(big), long(big)),
            (int, L("5"), 5),
            (int, S(big), long(big)),
            (operator.index, L("3"), 3),
            (operator.index, I(big), long(big)),
        ])

    def test_long_oct_and_hex(self):
        self.check_table([
            (long, I("255"), long(255)),
            (hex, I("255"), "0xff"),
            (oct, I("255"), "0377"),
            (hex, L("255"), "0xffL"),
            (oct, L("255"), "0377L"),
            (long, F("2.7"), long(2)),
            (long, B("true"), long(1)),
            (long, B("false"), long(0)),
            (int, B("true"), 1),
            (long, S("12"), long(12)),
            (long, S(" 12 "), long(12)),
            (lambda e: e.__long__(), I("3"), long(3)),
            (lambda e: e.__hex__(), I("16"), "0x10"),
            (lambda e: e.__oct__(), I("8"), "010"),
        ])

    def test_conversion_errors_are_the_interpreters(self):
        for op, element, same_as in [
            (hex, leaf(FloatElement, "7"), lambda: hex(7.0)),
            (oct, leaf(FloatElement, "7"), lambda: oct(7.0)),
            # A string leaf keeps the missing text as None for long().
            (long, leaf(StringElement), lambda: long(None)),
            # A number leaf fails in its parser, int.
            (long, leaf(IntElement), lambda: int(None)),
        ]:
            with self.assertRaises(TypeError) as expected:
                same_as()
            with self.assertRaises(TypeError) as got:
                op(element)
            self.assertEqual(str(got.exception), str(expected.exception), op)
        self.assertRaises(ValueError, long, leaf(StringElement, "x"))
        self.assertRaises(ValueError, long, leaf(IntElement, "x"))

    def test_bool_long_is_its_own_int_conversion(self):
        element = leaf(BoolElement, "true")
        element._setValueParser(lambda text: 10)
        self.assertEqual((long(element), int(element), element + 0), (1, 1, 10))
        self.assertIs(type(long(element)), long)


class TextFormTest(Case):
    def test_str_of_numbers_goes_through_unicode(self):
        self.check_table([
            (str, I("5"), "5"),
            (unicode, I("5"), u"5"),
            (str, F("1.5"), "1.5"),
            (str, B("true"), "True"),
            (unicode, B("false"), u"False"),
        ])
        element = leaf(NumberElement, "x")
        element._setValueParser(lambda text: TextAndUnicode())
        self.assertEqual((str(element), unicode(element)), ("text form", u"text form"))
        # unicode() of a non-ASCII byte string fails where str() would not.
        element._setValueParser(lambda text: "\xe9")
        self.assertRaises(UnicodeDecodeError, str, element)

    def test_escaped_repr_of_data_elements(self):
        self.check_table([
            (repr, D("a\nb"), "a\\nb"),
            (repr, D("a\tb"), "a\\tb"),
            (repr, D("a\\b"), "a\\\\b"),
            (repr, D(u"\xe9"), "\\xe9"),
            (repr, D(u"\u20ac\U0001d7d3"), "\\u20ac\\U0001d7d3"),
            (repr, D("plain"), "plain"),
            (repr, D(None), ""),
            (lambda e: e.__repr__(), D("a\nb"), "a\\nb"),
            (str, D("a\nb"), "a\nb"),
            (str, D(None), ""),
        ])
        carriage_return = tree("<leaf>a&#13;b</leaf>", ObjectifiedDataElement)
        self.assertEqual(repr(carriage_return), "a\\rb")

    def test_repr_of_subclasses(self):
        class Plain(ObjectifiedDataElement):
            pass

        class Own(ObjectifiedDataElement):
            def __repr__(self):
                return "own " + ObjectifiedDataElement.__repr__(self)

        self.assertEqual(repr(leaf(Plain, u"\xe9\n")), "\\xe9\\n")
        self.assertEqual(repr(leaf(Own, u"\xe9\n")), "own \\xe9\\n")
        self.check_table([
            (repr, S("abc"), "'abc'"),
            (repr, S(u"\xe9"), "u'\\xe9'"),
            (repr, I("5"), "5"),
            (repr, B("1"), "True"),
        ])

    def test_string_leaf_without_text(self):
        self.check_table([
            (lambda e: e.pyval, S(None), u""),
            (repr, S(None), "u''"),
            (lambda e: e.__repr__(), S(None), "u''"),
            (hash, S(None), hash(u"")),
            (str, S(None), ""),
            (operator.mul, S(None), 3, ""),
            (operator.mul, 3, S(None), ""),
            (operator.mod, S(None), (), ""),
            (operator.add, S(None), "x", u"x"),
            (operator.add, "x", S(None), u"x"),
            (lambda e: e.strlen(), S(None), 0),
            (bool, S(None), False),
        ])

    def test_concatenation(self):
        self.check_table([
            (operator.add, S("ab"), 5, u"ab5"),
            (operator.add, S("ab"), long(5), u"ab5"),
            (operator.add, S("ab"), "x", "abx"),
            (operator.add, "x", S("ab"), "xab"),
            (operator.add, S("ab"), u"\xe9", u"ab\xe9"),
            (operator.add, S(u"\xe9"), "x", u"\xe9x"),
            (operator.add, S("ab"), S("cd"), "abcd"),
            (operator.add, S("ab"), I("5"), "ab5"),
            (operator.add, S("ab"), TextAndUnicode(), u"abtext form"),
            (operator.add, TextAndUnicode(), S("ab"), u"text formab"),
            (lambda e: e.__radd__(5), S("ab"), u"5ab"),
            (operator.mul, S("ab"), L("2"), "abab"),
            (operator.mod, S("%s!"), u"\xe9", u"\xe9!"),
        ])


if __name__ == "__main__":
    unittest.main()
