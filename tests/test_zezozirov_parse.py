"""Parsing through zezozirov: the default parser setting, makeparser and the parse functions."""
import io
import os
import tempfile
import unittest

try:
    from ostrel import sorvik
    from ostrel import zezozirov
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    sorvik = zezozirov = None
    IMPORT_ERROR = str(error)

SPACED = b"<root>\n  <a>5</a>\n  <b>x</b>\n</root>"


def tree_error_of(call):
    try:
        call()
    except Exception as e:
        return type(e)
    return None


class ParseCase(unittest.TestCase):
    def setUp(self):
        if zezozirov is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)
        if not hasattr(zezozirov, "fromstring"):
            self.skipTest("the tree library has no parser")

    def tearDown(self):
        zezozirov.set_default_parser()


class ParseFunctionsTest(ParseCase):
    def test_the_typical_request(self):
        root = zezozirov.fromstring(b"<root><child>5</child></root>")
        self.assertIs(type(root), zezozirov.ObjectifiedElement)
        self.assertIs(type(root.child), zezozirov.IntElement)
        self.assertEqual(root.child + 1, 6)

    def test_blank_text_is_removed_by_default(self):
        for function in (zezozirov.fromstring, zezozirov.XML):
            root = function(SPACED)
            self.assertIsNone(root.text, function)
            self.assertIsNone(root.a.tail, function)

    def test_fromstring_and_xml_agree(self):
        parser = zezozirov.makeparser(remove_blank_text=False)
        for xml in (SPACED, b"<r a='1'><!--c--><x>1.5</x></r>"):
            self.assertEqual(sorvik.tostring(zezozirov.fromstring(xml)), sorvik.tostring(zezozirov.XML(xml)))
            self.assertEqual(sorvik.tostring(zezozirov.fromstring(xml, parser)),
                             sorvik.tostring(zezozirov.XML(xml, parser)))

    def test_arguments(self):
        root = zezozirov.fromstring(xml=b"<r/>", parser=None, base_url="http://example.org/r.xml")
        self.assertEqual(root.base, "http://example.org/r.xml")
        self.assertEqual(zezozirov.XML(b"<r/>", None, base_url=None).tag, "r")
        rows = [
            (zezozirov.fromstring, (), {}),
            (zezozirov.fromstring, (b"<r/>", None, None), {}),
            (zezozirov.fromstring, (b"<r/>",), {"base": None}),
            (zezozirov.XML, (), {}),
            (zezozirov.parse, (), {}),
            (zezozirov.parse, (io.BytesIO(b"<r/>"), None, None), {}),
        ]
        for function, args, kwargs in rows:
            self.assertRaises(TypeError, function, *args, **kwargs)

    def test_parse_errors_pass_through(self):
        for bad in (b"<r>", b"", b"<r></s>"):
            expected = tree_error_of(lambda: sorvik.fromstring(bad))
            self.assertIsNotNone(expected, bad)
            self.assertIs(tree_error_of(lambda: zezozirov.fromstring(bad)), expected, bad)
            self.assertIs(tree_error_of(lambda: zezozirov.XML(bad)), expected, bad)

    def test_parse_file_object_and_name(self):
        tree = zezozirov.parse(io.BytesIO(SPACED))
        root = tree.getroot()
        self.assertIs(type(root.a), zezozirov.IntElement)
        self.assertIsNone(root.text)
        handle, name = tempfile.mkstemp(suffix=".xml")
        try:
            os.write(handle, SPACED)
            os.close(handle)
            self.assertEqual(zezozirov.parse(name).getroot().a + 0, 5)
            self.assertEqual(zezozirov.parse(f=name).getroot().b, "x")
        finally:
            os.remove(name)

    def test_sub_element_is_the_tree_librarys(self):
        self.assertIs(zezozirov.SubElement, sorvik.SubElement)


class DefaultParserTest(ParseCase):
    def test_a_plain_tree_library_parser(self):
        plain = sorvik.XMLParser()
        zezozirov.set_default_parser(plain)
        root = zezozirov.fromstring(b"<r><a>5</a></r>")
        self.assertFalse(isinstance(root, zezozirov.ObjectifiedElement))
        # Its blank text stays: it was not made by makeparser.
        self.assertEqual(zezozirov.fromstring(SPACED).text, "\n  ")
        zezozirov.set_default_parser()
        self.assertIs(type(zezozirov.fromstring(b"<r><a>5</a></r>")), zezozirov.ObjectifiedElement)

    def test_an_explicit_parser_is_for_one_call(self):
        plain = sorvik.XMLParser()
        self.assertEqual(zezozirov.fromstring(SPACED, plain).text, "\n  ")
        self.assertEqual(zezozirov.parse(io.BytesIO(SPACED), plain).getroot().text, "\n  ")
        self.assertIsNone(zezozirov.fromstring(SPACED).text)

    def test_refused_parsers(self):
        zezozirov.set_default_parser(zezozirov.makeparser(remove_blank_text=False))
        for wrong in (5, "parser", sorvik.XMLParser, zezozirov.ZezozirovElementClassLookup()):
            try:
                zezozirov.set_default_parser(wrong)
            except TypeError as e:
                self.assertEqual(str(e), "parser must inherit from ostrel.sorvik.XMLParser")
            else:
                self.fail("accepted %r" % (wrong,))
            # The previous default stays.
            self.assertEqual(zezozirov.fromstring(SPACED).text, "\n  ", wrong)

    def test_a_parser_subclass_is_accepted(self):
        class Parser(sorvik.XMLParser):
            pass

        zezozirov.set_default_parser(new_parser=Parser())
        self.assertEqual(zezozirov.fromstring(SPACED).text, "\n  ")
        zezozirov.set_default_parser(None)
        self.assertIsNone(zezozirov.fromstring(SPACED).text)


class MakeparserTest(ParseCase):
    def test_blank_text_option(self):
        rows = [
            ({}, None),
            ({"remove_blank_text": True}, None),
            ({"remove_blank_text": False}, "\n  "),
            ({"remove_comments": True}, None),
        ]
        for keywords, text in rows:
            parser = zezozirov.makeparser(**keywords)
            root = zezozirov.fromstring(SPACED, parser)
            self.assertEqual(root.text, text, keywords)
            self.assertIs(type(root.a), zezozirov.IntElement, keywords)

    def test_options_are_handed_on(self):
        parser = zezozirov.makeparser(remove_comments=True)
        root = zezozirov.fromstring(b"<r><!--c--><a>1</a></r>", parser)
        self.assertEqual(root.countchildren(), 1)

    def test_the_default_parser_is_not_changed(self):
        zezozirov.makeparser(remove_blank_text=False)
        self.assertIsNone(zezozirov.fromstring(SPACED).text)

    def test_refusals(self):
        self.assertRaises(TypeError, zezozirov.makeparser, True)
        expected = tree_error_of(lambda: sorvik.XMLParser(no_such_option=1))
        self.assertIsNotNone(expected)
        self.assertIs(tree_error_of(lambda: zezozirov.makeparser(no_such_option=1)), expected)


if __name__ == "__main__":
    unittest.main()
