"""Number checks of byte strings, the Python 2 interpreter's plain str."""
import unittest

from test_zezozirov_checks import NUMBER_TEXTS, INT, FLOAT, needs_registry, registered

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

    def test_byte_form_agrees_with_the_text_form(self):
        # Outside the separators 28 to 31 and the bytes beyond ASCII, a byte
        # string is a number exactly when the same characters as text are.
        checks = {INT: registered("int", "type_check"), FLOAT: registered("float", "type_check")}
        compared = 0
        for text, kind in NUMBER_TEXTS:
            if any(ord(c) >= 0x80 or 28 <= ord(c) <= 31 for c in text):
                continue
            compared += 1
            for name, check in checks.items():
                accepted = name == kind or (name == FLOAT and kind == INT)
                if accepted:
                    self.assertIsNone(check(text.encode("ascii")), (name, text))
                else:
                    self.assertRaises(ValueError, check, text.encode("ascii"))
        self.assertTrue(compared > 40)

    def test_byte_string_subclass_is_read_as_bytes(self):
        class Bytes(str):
            pass
        check = registered("int", "type_check")
        self.assertIsNone(check(Bytes("7")))
        # The byte form's narrower space class shows it was not read as text.
        self.assertRaises(ValueError, check, Bytes("\x1c7"))
        self.assertRaises(TypeError, check, bytearray(b"7"))

    def test_text_strings_keep_the_wider_space_class(self):
        check = registered("int", "type_check")
        self.assertIsNone(check(u"\x1c5"))
        self.assertIsNone(check(u"5\xa0"))
        self.assertRaises(ValueError, check, b"\x1c5")


if __name__ == "__main__":
    unittest.main()
