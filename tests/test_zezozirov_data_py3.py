"""Data element behaviour that only the Python 3 interpreter shows."""
import operator
import unittest

from ostrel.zezozirov import LongElement, NoneElement, ObjectifiedDataElement

from test_zezozirov_data import Case, I, Leaves, S


class Python3DataTest(Case):
    def test_ordering_unrelated_values_fails(self):
        self.check_raises([
            (operator.lt, I("5"), S("6"), TypeError),
            (operator.gt, S("6"), I("5"), TypeError),
            (operator.lt, Leaves(NoneElement, None), 1, TypeError),
            (operator.ge, 1, Leaves(NoneElement, "x"), TypeError),
            (operator.add, S("abc"), b"x", TypeError),
            (operator.add, b"x", S("abc"), TypeError),
        ])

    def test_values_of_the_python3_types(self):
        self.check_table([
            (lambda e: e.pyval, Leaves(LongElement, "3"), 3),
            (lambda e: e.pyval, I("12345678901234567890"), 12345678901234567890),
            (repr, S(None), "''"),
            (repr, S("\u00e9"), "'\u00e9'"),
            (repr, Leaves(ObjectifiedDataElement, "a\nb"), "a\nb"),
            (repr, Leaves(ObjectifiedDataElement, "\u00e9\n"), "\u00e9\n"),
            (operator.add, S("\u00e9"), 5, "\u00e95"),
        ])


if __name__ == "__main__":
    unittest.main()
