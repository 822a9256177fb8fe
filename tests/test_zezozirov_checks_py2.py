"""Number checks of byte strings, the Python 2 interpreter's plain str."""
import unittest

from test_zezozirov_checks import needs_registry, registered

# (byte string, accepted by the int check, accepted by the float check)
BYTE_TEXTS = [
    (b"42", True, True),
    (b"  -17\t", True, True),
    (b"1.5", False, True),
    (b"5.", False, True),
    (b".5", False, True),
    (b"1E+05", False, True),
    (b"-INF", False, True),
    (b"nan ", False, True),
    (b"1e5", False, False),
    (b"infinity", False, False),
    (b"0x10", False, False),
    (b"1_000", False, False),
    (b"", False, False),
    (b"   ", False, False),
    (b"\x1c5", False, False),
    (b"5\xa0", False, False),
    (b"\xc2\xa05", False, False),
    (b"\x005", False, False),
    (b"5\x00", False, False),
]


@needs_registry
class ByteStringCheckTest(unittest.TestCase):
    def test_byte_strings(self):
        for name, column in (("int", 1), ("float", 2)):
            check = registered(name, "type_check")
            for row in BYTE_TEXTS:
                if row[column]:
                    self.assertIsNone(check(row[0]), (name, row))
                else:
                    self.assertRaises(ValueError, check, row[0])

    def test_text_strings_keep_the_wider_space_class(self):
        check = registered("int", "type_check")
        self.assertIsNone(check(u"\x1c5"))
        self.assertIsNone(check(u"5\xa0"))
        self.assertRaises(ValueError, check, b"\x1c5")


if __name__ == "__main__":
    unittest.main()
