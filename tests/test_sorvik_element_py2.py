"""Python 2: names and values come back as str when they are ASCII, as
unicode otherwise, and both kinds are accepted."""
import unittest

from ostrel import sorvik


class TextTypesTest(unittest.TestCase):
    def test_result_types(self):
        root = sorvik.fromstring(u'<r a="x" b="\u00e9"><t\u00e9/><!--\u00e9--></r>'.encode("utf-8"))
        cases = [(root.tag, str), (root.get("a"), str), (root.get("b"), unicode), (root[0].tag, unicode),
                 (root.keys()[0], str), (root.attrib["b"], unicode), (root[1].text, unicode),
                 (list(root.nsmap), list)]
        for value, expected in cases:
            self.assertIsInstance(value, expected, repr(value))

    def test_str_and_unicode_arguments_are_the_same(self):
        root = sorvik.fromstring("<r/>")
        root.set("k", u"\u00e9")
        root.set(u"k2", "plain")
        self.assertEqual(root.get(u"k"), u"\u00e9")
        self.assertEqual(root.get("k2"), "plain")
        self.assertEqual([e.tag for e in root.iter(u"r")], ["r"])
        self.assertEqual(root.attrib, {"k": u"\u00e9", u"k2": "plain"})


if __name__ == "__main__":
    unittest.main()
