"""What the Python 2 build of the tree library does with byte strings and unicode."""
import unittest

from ostrel import sorvik
import _capi_probe as probe


class Python2TextTest(unittest.TestCase):
    def test_ascii_text_is_str_and_other_text_is_unicode(self):
        root = sorvik.fromstring("<r a='v'>plain<c>\xc3\xa9</c></r>")
        rows = [
            (root.tag, str, "r"), (root.text, str, "plain"), (probe.textOf(root[0]), unicode, u"\u00e9"),
            (probe.namespacedName(root), str, "r"), (probe.pyunicode(b"x"), str, "x"),
            (sorvik.tostring(root, encoding="unicode"), unicode, u"<r a=\"v\">plain<c>\u00e9</c></r>"),
            (sorvik.tostring(root, encoding=unicode), unicode, u"<r a=\"v\">plain<c>\u00e9</c></r>"),
        ]
        for value, kind, expected in rows:
            self.assertIs(type(value), kind, repr(value))
            self.assertEqual(value, expected)

    def test_byte_strings_are_taken_as_utf8(self):
        root = sorvik.fromstring("<r/>")
        probe.setNodeText(root, "\xc3\xa9")
        self.assertEqual(root.text, u"\u00e9")
        self.assertRaises(ValueError, probe.setNodeText, root, "\xe9")
        self.assertRaises(ValueError, probe.makeElement, "\xff", None, None, None, None, None, None)
        self.assertEqual(probe.getNsTag("{u}n"), ("u", "n"))


if __name__ == "__main__":
    unittest.main()
