"""Child mutation on Python 2: long values and unicode text."""
import unittest

from ostrel import zezozirov as Z


class Python2ValuesTest(unittest.TestCase):
    def test_long_and_unicode_values(self):
        root = Z.fromstring("<root/>")
        rows = [(5L, "5", "long", Z.IntElement), (2 ** 70, str(2 ** 70), "long", Z.IntElement),
                (u"x", u"x", "str", Z.StringElement), ("x", "x", "str", Z.StringElement)]
        for value, text, pytype, cls in rows:
            root.v = value
            self.assertEqual((root.v.text, root.v.get(Z.PYTYPE_ATTRIBUTE)), (text, pytype), value)
            self.assertIsInstance(root.v, cls)
        root.v[0:1] = [1L]
        self.assertEqual(root.v.get(Z.PYTYPE_ATTRIBUTE), "long")


if __name__ == "__main__":
    unittest.main()
