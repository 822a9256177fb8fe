"""The PyType registry on Python 2: byte-string names, int and long, unicode values."""
import unittest

try:
    from ostrel import zezozirov
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    zezozirov = None
    IMPORT_ERROR = str(error)


class Python2NamesTest(unittest.TestCase):
    def setUp(self):
        if zezozirov is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)

    def test_type_names(self):
        rows = [
            (1, "int"),
            (10 ** 30, "long"),
            (long(1), "long"),
            ("x", "str"),
            (u"x", "str"),
            (bytearray(b"x"), "bytearray"),
        ]
        for value, expected in rows:
            self.assertEqual(zezozirov.pytypename(value), expected, repr(value))

    def test_a_byte_string_name_stays_a_plain_string(self):
        t = zezozirov.PyType("x", None, zezozirov.StringElement)
        self.assertIs(type(t.name), str)
        self.assertIs(type(zezozirov.PyType(u"x", None, zezozirov.StringElement).name), unicode)
        self.assertRaises(UnicodeDecodeError, zezozirov.PyType, "\xe9", None, zezozirov.StringElement)

    def test_the_long_type_is_registered(self):
        by_name = dict((t.name, t) for t in zezozirov.getRegisteredTypes())
        self.assertEqual(repr(by_name["long"]), "PyType(long, IntElement)")


if __name__ == "__main__":
    unittest.main()
