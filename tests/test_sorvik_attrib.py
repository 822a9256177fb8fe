"""Attributes through the element methods and the live attrib mapping."""
import unittest

from ostrel import sorvik

SAMPLE = u'<r xmlns:p="urn:p" a="1" p:a="2" b=""/>'


def xml(element):
    return sorvik.tostring(element, encoding="unicode")


class ElementAttributeMethodsTest(unittest.TestCase):
    def test_reading_by_clark_name(self):
        root = sorvik.fromstring(SAMPLE)
        cases = [(u"a", u"1"), (u"{}a", u"1"), (u"{urn:p}a", u"2"), (u"b", u""), (u"c", None), (u"{urn:x}a", None),
                 (b"a", u"1")]
        for key, value in cases:
            self.assertEqual(root.get(key), value, key)
        self.assertEqual(root.get(u"c", u"dflt"), u"dflt")
        self.assertEqual(root.get(u"b", default=u"dflt"), u"")
        self.assertEqual(root.keys(), [u"a", u"{urn:p}a", u"b"])
        self.assertEqual(root.values(), [u"1", u"2", u""])
        self.assertEqual(root.items(), [(u"a", u"1"), (u"{urn:p}a", u"2"), (u"b", u"")])

    def test_writing_declares_namespaces_as_needed(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:p" xmlns="urn:d"/>')
        root.set(u"plain", u"x")
        root.set(u"{urn:p}k", u"y")
        root.set(u"{urn:d}k", u"z")  # a default namespace cannot name an attribute
        root.set(u"plain", u"<&\">")
        self.assertEqual(xml(root), u'<r xmlns:p="urn:p" xmlns="urn:d" xmlns:ns0="urn:d" plain="&lt;&amp;&quot;&gt;" '
                                    u'p:k="y" ns0:k="z"/>')
        self.assertEqual(sorvik.fromstring(xml(root)).get(u"plain"), u'<&">')

    def test_bad_names_and_values_are_refused(self):
        root = sorvik.fromstring(u"<r/>")
        for key, value, error in [(u"a b", u"v", ValueError), (u"", u"v", ValueError), (u"p:a", u"v", ValueError),
                                  (u"a", 5, TypeError), (u"a", None, TypeError), (5, u"v", TypeError),
                                  (u"a", u"\x00", ValueError), (u"a", u"\x1f", ValueError)]:
            self.assertRaises(error, root.set, key, value)
        self.assertEqual(root.keys(), [])


class AttribMappingTest(unittest.TestCase):
    def test_reads_like_a_dict(self):
        root = sorvik.fromstring(SAMPLE)
        attrib = root.attrib
        expected = {u"a": u"1", u"{urn:p}a": u"2", u"b": u""}
        self.assertEqual(attrib, expected)
        self.assertEqual(dict(attrib), expected)
        self.assertEqual((len(attrib), sorted(attrib), sorted(attrib.keys())), (3, sorted(expected), sorted(expected)))
        self.assertEqual((attrib[u"{urn:p}a"], attrib.get(u"c"), attrib.get(u"c", 0)), (u"2", None, 0))
        self.assertEqual(sorted(attrib.items()), sorted(expected.items()))
        self.assertEqual(sorted(attrib.values()), sorted(expected.values()))
        self.assertTrue(u"b" in attrib)
        self.assertFalse(u"c" in attrib)
        self.assertRaises(KeyError, attrib.__getitem__, u"c")
        self.assertEqual(eval(repr(attrib)), expected)
        self.assertRaises(TypeError, hash, attrib)

    def test_is_live_in_both_directions(self):
        root = sorvik.fromstring(u"<r/>")
        attrib = root.attrib
        attrib[u"x"] = u"1"
        root.set(u"y", u"2")
        self.assertEqual(attrib, {u"x": u"1", u"y": u"2"})
        del attrib[u"x"]
        self.assertEqual(root.keys(), [u"y"])
        self.assertRaises(KeyError, attrib.__delitem__, u"x")
        attrib.update({u"a": u"1"}, b=u"2")
        attrib.update([(u"c", u"3")])
        self.assertEqual((attrib.pop(u"a"), attrib.pop(u"a", None)), (u"1", None))
        self.assertRaises(KeyError, attrib.pop, u"a")
        self.assertEqual(root.attrib, {u"y": u"2", u"b": u"2", u"c": u"3"})
        attrib.clear()
        self.assertEqual(xml(root), u"<r/>")
        self.assertRaises(TypeError, attrib.__setitem__, u"x", 1)

    def test_iteration_is_a_snapshot(self):
        root = sorvik.fromstring(u'<r a="1" b="2" c="3"/>')
        for key in root.attrib:
            del root.attrib[key]
        self.assertEqual(root.attrib, {})

    def test_the_view_keeps_its_element(self):
        attrib = sorvik.fromstring(u'<r a="1"/>').attrib
        self.assertEqual(attrib[u"a"], u"1")


class StripAttributesTest(unittest.TestCase):
    def test_names_and_wildcards(self):
        text = u'<r xmlns:p="urn:p" a="1" p:a="2"><c a="3" b="4" p:b="5"/></r>'
        cases = [
            ((u"a",), u'<r xmlns:p="urn:p" p:a="2"><c b="4" p:b="5"/></r>'),
            ((u"{urn:p}a", u"b"), u'<r xmlns:p="urn:p" a="1"><c a="3" p:b="5"/></r>'),
            ((u"{urn:p}*",), u'<r xmlns:p="urn:p" a="1"><c a="3" b="4"/></r>'),
            ((u"{*}b",), u'<r xmlns:p="urn:p" a="1" p:a="2"><c a="3"/></r>'),
            ((u"*",), u'<r xmlns:p="urn:p"><c/></r>'),
            ((), text),
            ((u"missing",), text),
        ]
        for names, expected in cases:
            root = sorvik.fromstring(text)
            sorvik.strip_attributes(root, *names)
            self.assertEqual(xml(root), expected, names)
        tree = sorvik.ElementTree(sorvik.fromstring(text))
        sorvik.strip_attributes(tree, u"a", u"{urn:p}a", u"b", u"{urn:p}b")
        self.assertEqual(xml(tree.getroot()), u'<r xmlns:p="urn:p"><c/></r>')

    def test_bad_arguments(self):
        for args, error in [((), TypeError), ((u"r",), TypeError), ((sorvik.ElementTree(),), ValueError),
                            ((sorvik.fromstring(u"<r/>"), 5), TypeError)]:
            self.assertRaises(error, sorvik.strip_attributes, *args)


if __name__ == "__main__":
    unittest.main()
