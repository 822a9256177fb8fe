"""Type checks on Python 3: byte strings are not text."""
import unittest

from test_zezozirov_checks import needs_registry, registered


@needs_registry
class BytesAreNotTextTest(unittest.TestCase):
    def test_number_checks_refuse_bytes_as_a_wrong_type(self):
        for name in ("int", "float"):
            check = registered(name, "type_check")
            for value in (b"42", bytearray(b"42"), memoryview(b"42")):
                self.assertRaises(TypeError, check, value)

    def test_bool_check_compares_bytes_unequal(self):
        for value in (b"true", b"1"):
            self.assertRaises(ValueError, registered("bool", "type_check"), value)


if __name__ == "__main__":
    unittest.main()
