"""Element trees, SubElement and cleanup_namespaces."""
import codecs
import copy
import io
import os
import shutil
import tempfile
import unittest

from ostrel import sorvik


def xml(element):
    return sorvik.tostring(element, encoding="unicode")


class ElementTreeTest(unittest.TestCase):
    def test_trees_over_elements(self):
        root = sorvik.fromstring(u"<r><a/></r>")
        for element in [root, root[0]]:
            tree = sorvik.ElementTree(element)
            self.assertIsInstance(tree, sorvik._ElementTree)
            self.assertIs(tree.getroot(), element)
        self.assertIs(sorvik.ElementTree(element=root).getroot(), root)
        self.assertIs(root[0].getroottree().getroot(), root)
        self.assertIsNone(sorvik.ElementTree().getroot())
        for bad in [u"r", 5]:
            self.assertRaises(TypeError, sorvik.ElementTree, bad)
        self.assertRaises(TypeError, sorvik._ElementTree)

    def test_copied_tree_is_independent(self):
        tree = sorvik.ElementTree(sorvik.fromstring(u"<r><a/></r>"))
        for clone in [copy.copy(tree), copy.deepcopy(tree)]:
            self.assertIsNot(clone.getroot(), tree.getroot())
            clone.getroot().append(clone.getroot().makeelement(u"b"))
            self.assertEqual(xml(tree.getroot()), u"<r><a/></r>")
        self.assertIsNone(copy.copy(sorvik.ElementTree()).getroot())


class WriteTest(unittest.TestCase):
    def setUp(self):
        self.tree = sorvik.ElementTree(sorvik.fromstring(u"<r><a>\u00e9</a></r>"))
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_write_takes_the_tostring_options(self):
        cases = [
            ({}, b"<r><a>\xc3\xa9</a></r>"),
            ({u"xml_declaration": True}, b"<?xml version='1.0' encoding='UTF-8'?>\n<r><a>\xc3\xa9</a></r>"),
            ({u"encoding": u"ascii"}, b"<r><a>&#233;</a></r>"),
            ({u"pretty_print": True}, b"<r>\n  <a>\xc3\xa9</a>\n</r>\n"),
        ]
        for kwargs, expected in cases:
            stream = io.BytesIO()
            self.tree.write(stream, **kwargs)
            self.assertEqual(stream.getvalue(), sorvik.tostring(self.tree, **kwargs), kwargs)
            self.assertEqual(stream.getvalue().rstrip(b"\n"), expected.rstrip(b"\n"), kwargs)

    def test_write_to_a_file_name_parses_back(self):
        name = os.path.join(self.folder, "out.xml")
        self.tree.write(name)
        self.assertEqual(xml(sorvik.parse(name).getroot()), xml(self.tree.getroot()))

    def test_write_failures(self):
        self.assertRaises(ValueError, sorvik.ElementTree().write, io.BytesIO())
        self.assertRaises((IOError, OSError), self.tree.write, os.path.join(self.folder, "missing", "out.xml"))
        self.assertRaises(AttributeError, self.tree.write, 5)
        if os.path.exists("/dev/full"):
            # the write fails, not only the close that follows it
            big = sorvik.ElementTree(sorvik.fromstring(u"<a>" + u"x" * 100000 + u"</a>"))
            self.assertRaises((IOError, OSError), big.write, "/dev/full")


class SubElementTest(unittest.TestCase):
    def test_new_last_child_with_attributes_and_namespaces(self):
        root = sorvik.fromstring(u'<r xmlns:p="urn:p"><a/></r>')
        cases = [
            ((u"b",), {}, u"<b/>"),
            ((u"{urn:p}b", {u"k": u"v"}), {}, u'<p:b k="v"/>'),
            ((u"{urn:n}b", None, {u"n": u"urn:n"}), {u"x": u"1"}, u'<n:b xmlns:n="urn:n" x="1"/>'),
            ((u"b",), {u"attrib": {u"k": u"v"}, u"nsmap": {u"m": u"urn:m"}, u"z": u"2"},
             u'<b xmlns:m="urn:m" k="v" z="2"/>'),
        ]
        for args, kwargs, expected in cases:
            child = sorvik.SubElement(root, *args, **kwargs)
            self.assertIs(root[-1], child)
            self.assertEqual(xml(child).replace(u' xmlns:p="urn:p"', u""), expected, args)

    def test_refusals_leave_the_parent_unchanged(self):
        root = sorvik.fromstring(u"<r/>")
        comment = sorvik.fromstring(u"<r><!--c--></r>")[0]
        for args, kwargs, error in [((u"r", u"b"), {}, TypeError), ((root, u"bad name"), {}, ValueError),
                                    ((root, u"b", 5), {}, TypeError), ((root, u"b"), {u"k": 5}, TypeError),
                                    ((root, u"b", {}), {u"attrib": {}}, TypeError), ((comment, u"b"), {}, TypeError),
                                    ((root,), {}, TypeError)]:
            self.assertRaises(error, sorvik.SubElement, *args, **kwargs)
        self.assertEqual(xml(root), u"<r/>")


class CleanupNamespacesTest(unittest.TestCase):
    def test_unused_declarations_go(self):
        cases = [
            (u'<r xmlns:a="urn:a" xmlns:b="urn:b"><a:x/></r>', u'<r xmlns:a="urn:a"><a:x/></r>'),
            (u'<r xmlns:a="urn:a"><x xmlns:b="urn:b" b:k="v"/></r>', u'<r><x xmlns:b="urn:b" b:k="v"/></r>'),
            (u'<r xmlns="urn:d"><x xmlns:d="urn:d"/></r>', u'<r xmlns="urn:d"><x/></r>'),
            (u'<r xmlns:a="urn:a"><a:x xmlns:a="urn:a"/></r>', u'<r><a:x xmlns:a="urn:a"/></r>'),
            (u'<r xmlns:a="urn:a" a:k="1"/>', u'<r xmlns:a="urn:a" a:k="1"/>'),
            # xmlns="" is a use when an element without namespace needs it
            (u'<r xmlns="urn:d"><x xmlns=""><y/></x></r>', u'<r xmlns="urn:d"><x xmlns=""><y/></x></r>'),
            (u'<r xmlns="urn:d"><x xmlns=""><y xmlns=""/></x></r>', u'<r xmlns="urn:d"><x xmlns=""><y/></x></r>'),
            (u'<r xmlns="urn:d"><x xmlns=""><y xmlns="urn:d"/></x></r>',
             u'<r xmlns="urn:d"><x xmlns=""><y xmlns="urn:d"/></x></r>'),
            (u'<r xmlns:d="urn:d"><x xmlns=""/></r>', u'<r><x/></r>'),
            (u'<x xmlns=""/>', u'<x/>'),
        ]
        for text, expected in cases:
            root = sorvik.fromstring(text)
            sorvik.cleanup_namespaces(root)
            self.assertEqual(xml(root), expected, text)
            tree = sorvik.ElementTree(sorvik.fromstring(text))
            sorvik.cleanup_namespaces(tree)
            self.assertEqual(xml(tree.getroot()), expected, text)

    def test_moved_and_renamed_elements_keep_no_namespace(self):
        root = sorvik.fromstring(u'<t xmlns="urn:d"><m/></t>')
        root.append(sorvik.fromstring(u"<n/>"))
        root[0].tag = u"m"
        sorvik.cleanup_namespaces(root)
        again = sorvik.fromstring(sorvik.tostring(root))
        self.assertEqual([e.tag for e in again.iter()], [u"{urn:d}t", u"m", u"n"])

    def test_proxies_keep_working_after_cleanup(self):
        root = sorvik.fromstring(u'<r xmlns:a="urn:a" xmlns:b="urn:b"><a:x><y/></a:x></r>')
        x = root[0]
        sorvik.cleanup_namespaces(root)
        self.assertEqual((x.tag, x.nsmap), (u"{urn:a}x", {u"a": u"urn:a"}))
        for bad, error in [(u"r", TypeError), (sorvik.ElementTree(), ValueError)]:
            self.assertRaises(error, sorvik.cleanup_namespaces, bad)


class EncoderChangesTheTreeTest(unittest.TestCase):
    """tostring() with an encoding hands the written text to the
    interpreter's codec, which may be the caller's own Python code: an
    element written alone carries the declarations in scope above it only
    while it is written, so the codec sees and changes the tree as it is."""

    NAME = "ostrel-hostile-codec"

    def setUp(self):
        self.root = sorvik.fromstring(b'<r xmlns:p="urn:p" xmlns:q="urn:a&amp;b"><c/></r>')
        self.action = None

        def encode(text, errors="strict"):
            self.action(self.root[0])
            return codecs.utf_8_encode(text, errors)

        def search(name):
            if name.replace("_", "-") == self.NAME:
                return codecs.CodecInfo(encode, codecs.utf_8_decode, name=self.NAME)
            return None
        codecs.register(search)

    def test_codec_changes_the_element_being_written(self):
        # (what the codec does to the element, the element afterwards)
        cases = [
            ("cleanup", sorvik.cleanup_namespaces, lambda c, other: c),
            ("nsmap", lambda c: c.nsmap, lambda c, other: c),
            ("rename", lambda c: setattr(c, "tag", u"{urn:n}c"), lambda c, other: c),
            ("declare", lambda c: sorvik.SubElement(c, u"{urn:p}d", nsmap={u"p": u"urn:x"}), lambda c, other: c),
            ("move", lambda c: self.other.append(c), lambda c, other: other[0]),
        ]
        source = b'<r xmlns:p="urn:p" xmlns:q="urn:a&amp;b"><c/></r>'
        for label, action, moved in cases:
            # The same change made outside any writing, for comparison.
            self.other = sorvik.fromstring(b"<o/>")
            reference = sorvik.fromstring(source)
            child = reference[0]
            action(child)
            expected = sorvik.tostring(moved(child, self.other))
            self.other = sorvik.fromstring(b"<o/>")
            self.root = sorvik.fromstring(source)
            child = self.root[0]
            self.action = action
            written = sorvik.tostring(child, encoding=self.NAME)
            self.assertTrue(written.endswith(b'?>\n<c xmlns:p="urn:p" xmlns:q="urn:a&amp;b"/>'), (label, written))
            self.assertEqual(sorvik.tostring(moved(child, self.other)), expected, label)
            self.assertEqual(sorvik.tostring(self.root), sorvik.tostring(reference), label)

if __name__ == "__main__":
    unittest.main()
