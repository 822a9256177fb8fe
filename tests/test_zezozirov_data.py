"""Data element classes: values parsed from the current text, operators, conversions."""
from __future__ import division

import gc
import operator
import sys
import unittest
import weakref

from ostrel import sorvik, zezozirov
from ostrel.zezozirov import (BoolElement, FloatElement, IntElement, LongElement, NoneElement, NumberElement,
                              ObjectifiedDataElement, StringElement)


def tree(xml, element_class):
    """A tree whose every element has element_class, through the tree
    library's default lookup; the library calls _init as for any proxy."""
    parser = sorvik.XMLParser()
    parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=element_class))
    return sorvik.fromstring(xml, parser)


def leaf(element_class, text=None):
    """A lone element of element_class; text None gives one without text."""
    if text is None:
        return tree("<leaf/>", element_class)
    escaped = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return tree("<leaf>%s</leaf>" % escaped, element_class)


class Leaves(object):
    """Stand-ins in operator tables, resolved to fresh elements per row."""
    def __init__(self, element_class, text):
        self.element_class, self.text = element_class, text

    def __repr__(self):
        return "%s(%r)" % (self.element_class.__name__, self.text)


def resolve(operand):
    return leaf(operand.element_class, operand.text) if isinstance(operand, Leaves) else operand


I = lambda text: Leaves(IntElement, text)
F = lambda text: Leaves(FloatElement, text)
S = lambda text: Leaves(StringElement, text)
B = lambda text: Leaves(BoolElement, text)


class Case(unittest.TestCase):
    def check_table(self, rows):
        for row in rows:
            op, operands, expected = row[0], [resolve(o) for o in row[1:-1]], row[-1]
            result = op(*operands)
            self.assertEqual(result, expected, row)
            # Results are plain values, never elements.
            self.assertIs(type(result), type(expected), row)

    def check_raises(self, rows):
        for row in rows:
            op, operands, error = row[0], [resolve(o) for o in row[1:-1]], row[-1]
            self.assertRaises(error, op, *operands)

    def check_value_references(self, ops):
        """Each op of a number element leaves the reference count of the
        element's value as it found it."""
        value = 10 ** 30 + 1
        element = leaf(NumberElement, "text")
        element._setValueParser(lambda t: value)
        before = sys.getrefcount(value)
        for _ in range(50):
            for op in ops:
                op(element)
        self.assertEqual(sys.getrefcount(value), before)

    def check_conversion_order(self, rows):
        """Rows of (op(element, other), the order in which the two were
        converted to values)."""
        log = []

        class Other(object):
            @property
            def pyval(self):
                log.append("other")
                return 1

        element = leaf(NumberElement, "2")
        element._setValueParser(lambda text: log.append("element") or int(text))
        for op, expected in rows:
            del log[:]
            op(element, Other())
            self.assertEqual(log, expected, expected)


class NumberOperatorTest(Case):
    def test_binary_operators_on_values(self):
        self.check_table([
            (operator.add, I("5"), 1, 6),
            (operator.add, 1, I("5"), 6),
            (operator.add, I("5"), I("5"), 10),
            (operator.add, F("1.5"), I("2"), 3.5),
            (operator.add, I("2"), F("1.5"), 3.5),
            (operator.sub, I("7"), 10, -3),
            (operator.sub, 10, I("7"), 3),
            (operator.mul, I("5"), "ab", "ababababab"),
            (operator.mul, "ab", I("5"), "ababababab"),
            (operator.mul, I("3"), S("ab"), "ababab"),
            (operator.truediv, I("7"), 2, 3.5),
            (operator.truediv, 14, I("7"), 2.0),
            (operator.floordiv, I("7"), 2, 3),
            (operator.floordiv, 15, I("7"), 2),
            (operator.mod, I("7"), 4, 3),
            (operator.mod, 10, I("7"), 3),
            (divmod, I("7"), 2, (3, 1)),
            (divmod, 15, I("7"), (2, 1)),
            (operator.pow, 2, I("7"), 128),
            (operator.pow, I("7"), 2, 49),
            (pow, I("7"), 2, 5, 4),
            (pow, I("7"), I("2"), 5, 4),
            (operator.lshift, I("7"), 1, 14),
            (operator.lshift, 1, I("7"), 128),
            (operator.rshift, I("7"), 1, 3),
            (operator.rshift, 256, I("7"), 2),
            (operator.and_, I("7"), 3, 3),
            (operator.and_, 3, I("7"), 3),
            (operator.or_, I("7"), 8, 15),
            (operator.or_, 8, I("7"), 15),
            (operator.xor, I("7"), 5, 2),
            (operator.xor, 5, I("7"), 2),
            (operator.add, B("true"), 1, 2),
            (operator.add, 1, B("false"), 1),
            (operator.mul, F("2.5"), 2, 5.0),
        ])

    def test_reflected_methods(self):
        self.check_table([
            (lambda e: e.__radd__(1), I("5"), 6),
            (lambda e: e.__rsub__(10), I("7"), 3),
            (lambda e: e.__rmul__("x"), I("3"), "xxx"),
            (lambda e: e.__rtruediv__(14), I("7"), 2.0),
            (lambda e: e.__rfloordiv__(15), I("7"), 2),
            (lambda e: e.__rmod__(15), I("7"), 1),
            (lambda e: e.__rdivmod__(15), I("7"), (2, 1)),
            (lambda e: e.__rlshift__(1), I("3"), 8),
            (lambda e: e.__rshift__(1), I("6"), 3),
            (lambda e: e.__rrshift__(64), I("3"), 8),
            (lambda e: e.__rand__(6), I("3"), 2),
            (lambda e: e.__ror__(4), I("3"), 7),
            (lambda e: e.__rxor__(1), I("3"), 2),
        ])

    def test_values_that_do_not_combine(self):
        self.check_raises([
            (operator.add, I("5"), S("x"), TypeError),
            (operator.add, I("5"), "x", TypeError),
            (operator.mul, F("1.5"), "ab", TypeError),
            (operator.lshift, F("1.5"), 1, TypeError),
            (pow, 2, 3, I("7"), TypeError),
            (pow, "a", "b", I("7"), TypeError),
            (operator.truediv, I("1"), I("0"), ZeroDivisionError),
        ])

    def test_unary_operations_and_truth(self):
        self.check_table([
            (operator.neg, I("-3"), 3),
            (operator.pos, I("-3"), -3),
            (abs, I("-3"), 3),
            (operator.invert, I("-3"), 2),
            (operator.neg, F("1.5"), -1.5),
            (bool, I("0"), False),
            (bool, I(" 42 "), True),
            (bool, F("0.0"), False),
            (bool, F("nan"), True),
        ])

    def test_conversions(self):
        self.check_table([
            (int, F("2.7"), 2),
            (int, I(" 42\t"), 42),
            (float, I("3"), 3.0),
            (complex, I("3"), 3 + 0j),
            (lambda e: e.__complex__(), F("1.5"), 1.5 + 0j),
            (operator.index, I("3"), 3),
            (operator.index, Leaves(LongElement, "3"), 3),
            (lambda e: [10, 20, 30, 40][e], I("3"), 40),
            (lambda e: "abcdef"[e:], I("4"), "ef"),
            (str, F("1.5"), "1.5"),
            (str, I(" 42 "), "42"),
            (repr, I("007"), "7"),
            (lambda e: e.__repr__(), F("2.50"), "2.5"),
            (lambda e: e.pyval, I("-5"), -5),
            (lambda e: e.pyval, F("5"), 5.0),
        ])
        self.check_raises([(operator.index, F("3.0"), TypeError)])

    def test_hash_and_equality_follow_the_value(self):
        self.assertEqual(hash(leaf(FloatElement, "2.0")), hash(2))
        element = leaf(IntElement, "5")
        self.assertEqual(hash(element), hash(5))
        self.assertEqual({5: "five"}[element], "five")
        self.assertEqual(element, 5.0)
        self.assertNotEqual(element, leaf(StringElement, "5"))
        self.assertTrue(leaf(FloatElement, "1.5") < leaf(IntElement, "2"))
        self.assertTrue(leaf(IntElement, "2") >= 2)
        self.assertTrue(3 < element)

    def test_subclasses_keep_the_number_protocol(self):
        class Counter(IntElement):
            pass
        element = leaf(Counter, "4")
        self.assertEqual(element + 1, 5)
        self.assertEqual(10 - element, 6)
        self.assertEqual(-element, -4)

    def test_other_operands_stand_for_their_pyval(self):
        class Holder(object):
            pyval = 3

        class Reflecting(object):
            @property
            def pyval(self):
                raise AttributeError("none here")

            def __radd__(self, other):
                return ("radd", other)

        self.assertEqual(leaf(IntElement, "5") + Holder(), 8)
        self.assertEqual(Holder() * leaf(IntElement, "5"), 15)
        self.assertEqual(leaf(IntElement, "5") == Holder(), False)
        self.assertEqual(leaf(IntElement, "3") == Holder(), True)
        self.assertEqual(leaf(IntElement, "5") + Reflecting(), ("radd", 5))

    def test_left_operand_is_converted_first(self):
        self.check_conversion_order([
            (lambda e, o: e + o, ["element", "other"]),
            (lambda e, o: o + e, ["other", "element"]),
            (lambda e, o: e.__radd__(o), ["other", "element"]),
            (lambda e, o: pow(o, e, 5), ["other", "element"]),
            (lambda e, o: e < o, ["element", "other"]),
            # Comparisons: the interpreter swaps the operands for the element.
            (lambda e, o: o < e, ["element", "other"]),
        ])

    def test_pyval_errors_other_than_attribute_errors_pass(self):
        class Broken(object):
            @property
            def pyval(self):
                raise KeyError("pyval")
        element = leaf(IntElement, "5")
        for op in (operator.add, operator.eq, operator.lt, divmod):
            self.assertRaises(KeyError, op, element, Broken())
            self.assertRaises(KeyError, op, Broken(), element)


class ValueParserTest(Case):
    def test_init_chooses_the_parser(self):
        self.check_table([
            (lambda e: e.pyval, I("3"), 3),
            (lambda e: e.pyval, F("3"), 3.0),
        ])

    def test_set_value_parser_replaces_it(self):
        element = leaf(IntElement, "3")
        self.assertIsNone(element._setValueParser(float))
        self.assertEqual(element.pyval, 3.0)
        self.assertIs(type(element + 1), float)
        element._setValueParser(function=lambda text: text * 2)
        self.assertEqual(element.pyval, "33")
        self.assertEqual(str(element), "33")
        self.assertRaises(TypeError, element._setValueParser)
        self.assertRaises(TypeError, element._setValueParser, int, int)

    def test_value_parser_doc(self):
        self.assertEqual(NumberElement._setValueParser.__doc__,
                         "Set the function that parses the Python value from a string.\n\n"
                         "        Do not use this unless you know what you are doing.\n        ")

    def test_init_takes_no_arguments(self):
        for cls in (IntElement, LongElement, FloatElement, BoolElement):
            self.assertRaises(TypeError, leaf(cls, "1")._init, 1)

    def test_without_a_parser_every_value_operation_fails(self):
        element = leaf(NumberElement, "5")
        for op in (str, repr, hash, bool, int, float, complex, abs, operator.neg, lambda e: e + 1,
                   lambda e: 1 + e, lambda e: e == 5, lambda e: e.pyval):
            self.assertRaises(TypeError, op, element)

    def test_parser_errors_pass_through(self):
        for op in (str, int, hash, bool, lambda e: e + 1, lambda e: e < 1, lambda e: e.pyval):
            self.assertRaises(ValueError, op, leaf(IntElement, "abc"))
            self.assertRaises(TypeError, op, leaf(IntElement))
        element = leaf(IntElement, "1")
        element._setValueParser(lambda text: [text])
        self.assertRaises(TypeError, hash, element)

    def test_parser_sees_the_text_or_none(self):
        seen = []
        for text in ("  7 ", None):
            element = leaf(NumberElement, text)
            element._setValueParser(lambda t: seen.append(t) or 0)
            element.pyval
        self.assertEqual(seen, ["  7 ", None])

    def test_nothing_is_cached(self):
        element = leaf(IntElement, "5")
        self.assertEqual(element + 1, 6)
        element._setText("41")
        self.assertEqual(element + 1, 42)
        self.assertEqual(hash(element), hash(41))

    def test_references_are_not_leaked(self):
        self.check_value_references([
            str, repr, hash, bool, int, float, abs, lambda e: e + 1, lambda e: 1 - e, lambda e: e == 5,
            lambda e: e.pyval, lambda e: pow(e, 2, 7), lambda e: e.__radd__(1), lambda e: e.__complex__()])

    def test_replaced_parser_is_released(self):
        def parser(text):
            return 1
        element = leaf(IntElement, "1")
        element._setValueParser(parser)
        held = sys.getrefcount(parser)
        element._setValueParser(int)
        self.assertEqual(sys.getrefcount(parser), held - 1)

    def test_parser_cycle_is_collected(self):
        class OwnParser(object):
            def __init__(self, element):
                self.element = element

            def __call__(self, text):
                return 1

        element = leaf(IntElement, "1")
        parser = OwnParser(element)
        element._setValueParser(parser)
        parser_alive = weakref.ref(parser)
        del element, parser
        gc.collect()
        self.assertIsNone(parser_alive())


class StringElementTest(Case):
    def test_reading(self):
        self.check_table([
            (lambda e: e.pyval, S("abc"), "abc"),
            (str, S("abc"), "abc"),
            (repr, S("abc"), "'abc'"),
            (lambda e: e.__repr__(), S("abc"), "'abc'"),
            (lambda e: e.strlen(), S("abc"), 3),
            (len, S("abc"), 1),
            (bool, S("abc"), True),
            # A string leaf's value is text: u'' where there is none.
            (lambda e: e.pyval, S(None), u""),
            (str, S(None), ""),
            (lambda e: e.strlen(), S(None), 0),
            (bool, S(None), False),
            (hash, S("abc"), hash("abc")),
            (hash, S(None), hash("")),
        ])

    def test_number_conversions_read_the_text(self):
        self.check_table([
            (int, S("12"), 12),
            (float, S("1.5"), 1.5),
            (lambda e: e.__complex__(), S("1+2j"), 1 + 2j),
        ])
        self.check_raises([
            (int, S(None), TypeError),
            (float, S(None), TypeError),
            (lambda e: e.__complex__(), S(None), TypeError),
            (int, S("x"), ValueError),
            (float, S("x"), ValueError),
        ])

    def test_addition_concatenates(self):
        self.check_table([
            # Numbers, None and leaves without text stand for text strings.
            (operator.add, S("abc"), 5, u"abc5"),
            (operator.add, 5, S("abc"), u"5abc"),
            (operator.add, S("abc"), None, u"abc"),
            (operator.add, None, S("abc"), u"abc"),
            (operator.add, S("abc"), S("d"), "abcd"),
            (operator.add, S("abc"), S(None), u"abc"),
            (operator.add, S("abc"), I("5"), "abc5"),
            (operator.add, "x", S("abc"), "xabc"),
            (operator.add, S("abc"), 1.5, u"abc1.5"),
            (lambda e: e.__radd__("x"), S("abc"), "xabc"),
        ])
        self.check_raises([(operator.add, I("5"), S("abc"), TypeError)])

    def test_multiplication_repeats(self):
        self.check_table([
            (operator.mul, S("ab"), 2, "abab"),
            (operator.mul, 2, S("ab"), "abab"),
            (operator.mul, S("ab"), I("3"), "ababab"),
            (operator.mul, S(None), 3, ""),
            (operator.mul, S("ab"), 0, ""),
            (lambda e: e.__rmul__(2), S("ab"), "abab"),
        ])
        self.check_raises([
            (operator.mul, S("ab"), S("ab"), TypeError),
            (operator.mul, S("ab"), 1.5, TypeError),
        ])

    def test_remainder_formats_with_the_text(self):
        self.check_table([
            (operator.mod, S("%s-%s"), (1, 2), "1-2"),
            (operator.mod, S("%d%%"), 5, "5%"),
            (operator.mod, "<%s>", S("abc"), "<abc>"),
        ])
        self.check_raises([
            (operator.mod, S("%s-%s"), (1,), TypeError),
            (operator.mod, 5, S("abc"), TypeError),
        ])

    def test_comparison_by_text(self):
        element = leaf(StringElement, "abc")
        self.assertTrue(element == "abc")
        self.assertTrue(element != "abd")
        self.assertTrue(element < "abd")
        self.assertTrue("abb" < element)
        self.assertTrue(element == leaf(StringElement, "abc"))
        self.assertTrue(leaf(StringElement) == "")

    def test_set_text_changes_what_is_read(self):
        element = leaf(StringElement, "abc")
        self.assertIsNone(element._setText("xy"))
        self.assertEqual((str(element), element.strlen(), element + "!"), ("xy", 2, "xy!"))
        element._setText(s=None)
        self.assertEqual((str(element), element.pyval, bool(element)), ("", "", False))
        self.assertRaises(TypeError, element._setText)

    def test_subclass_repr_calls_the_base_without_recursion(self):
        class Quoted(StringElement):
            def __repr__(self):
                return "<%s>" % StringElement.__repr__(self)
        self.assertEqual(repr(leaf(Quoted, "x")), "<'x'>")


class NoneElementTest(Case):
    def test_behaves_as_none(self):
        for text in (None, "something"):
            element = leaf(NoneElement, text)
            self.assertTrue(element == None)  # noqa: E711 -- the operator is under test
            self.assertFalse(element != None)  # noqa: E711
            self.assertFalse(element == 0)
            self.assertTrue(element != "")
            self.assertFalse(bool(element))
            self.assertEqual((str(element), repr(element), element.__repr__()), ("None", "None", "None"))
            self.assertEqual(hash(element), hash(None))
            self.assertIsNone(element.pyval)
        self.assertTrue(leaf(NoneElement) == leaf(NoneElement, "x"))


class BoolElementTest(Case):
    def test_true_and_false_texts(self):
        for text, value in (("true", True), ("1", True), ("false", False), ("0", False), (None, False)):
            element = leaf(BoolElement, text)
            row = (text, value)
            self.assertIs(element.pyval, value, row)
            self.assertIs(bool(element), value, row)
            self.assertEqual((int(element), float(element), hash(element)),
                             (int(value), float(value), hash(value)), row)
            self.assertIs(type(int(element)), int, row)
            self.assertEqual((str(element), repr(element), element.__repr__()), (str(value),) * 3, row)
            self.assertTrue(element == value and element == int(value), row)
            self.assertEqual(element + 1, value + 1, row)
            self.assertEqual(operator.index(element), int(value), row)

    def test_other_texts_are_refused(self):
        for text in ("yes", "True", " true"):
            element = leaf(BoolElement, text)
            for op in (bool, str, repr, int, hash, lambda e: e.pyval, lambda e: e == True, lambda e: e + 1):
                with self.assertRaises(ValueError) as cm:
                    op(element)
                self.assertEqual(str(cm.exception), "Invalid boolean value: '%s'" % text)

    def test_own_operations_ignore_the_value_parser(self):
        element = leaf(BoolElement, "1")
        element._setValueParser(int)
        self.assertEqual(element + 1, 2)
        self.assertIs(element.pyval, True)
        self.assertEqual(str(element), "True")
        element._setValueParser(lambda text: 10)
        self.assertEqual((element + 1, int(element)), (11, 1))

    def test_init_stores_a_fresh_boolean_parser(self):
        element = leaf(BoolElement, "0")
        element._setValueParser(None)
        self.assertRaises(TypeError, operator.add, element, 1)
        self.assertIsNone(element._init())
        self.assertEqual(element + 1, 1)


class DataElementTest(Case):
    def test_text_forms(self):
        self.check_table([
            (repr, Leaves(ObjectifiedDataElement, "ab"), "ab"),
            (str, Leaves(ObjectifiedDataElement, "a\nb"), "a\nb"),
            (lambda e: e.pyval, Leaves(ObjectifiedDataElement, "x"), "x"),
            (repr, Leaves(ObjectifiedDataElement, None), ""),
            (str, Leaves(ObjectifiedDataElement, None), ""),
        ])
        self.assertIsNone(leaf(ObjectifiedDataElement).pyval)

    def test_documentation(self):
        for cls_or_method, doc in [
            (ObjectifiedDataElement, "This is the base class for all data type Elements.  Subclasses should\n"
                                     "    override the 'pyval' property and possibly the __str__ method.\n    "),
            (StringElement, "String data class.\n\n"
                            "    Note that this class does *not* support the sequence protocol of strings:\n"
                            "    len(), iter(), str_attr[0], str_attr[0:1], etc. are *not* supported.\n"
                            "    Instead, use the .text attribute to get a 'real' string.\n    "),
            (BoolElement, "Boolean type base on string values: 'true' or 'false'.\n\n"
                          "    Note that this inherits from IntElement to mimic the behaviour of\n"
                          "    Python's bool type.\n    "),
            (ObjectifiedDataElement._setText, "For use in subclasses only. Don't use unless you know what you are\n"
                                              "        doing.\n        "),
        ]:
            self.assertEqual(cls_or_method.__doc__, doc)

    def test_class_tree(self):
        for cls, base in [(ObjectifiedDataElement, zezozirov.ObjectifiedElement),
                          (NumberElement, ObjectifiedDataElement),
                          (IntElement, NumberElement), (LongElement, NumberElement), (FloatElement, NumberElement),
                          (StringElement, ObjectifiedDataElement), (NoneElement, ObjectifiedDataElement),
                          (BoolElement, IntElement)]:
            self.assertIs(cls.__base__, base)
            self.assertIs(getattr(zezozirov, cls.__name__), cls)


if __name__ == "__main__":
    unittest.main()
