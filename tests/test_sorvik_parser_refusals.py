"""Input the parser must refuse as a whole: NUL characters, namespace errors, unconvertible bytes.

Every refusal is an XMLParseError with line and column, whichever entry point
reads the input, and nothing reaches the process's standard error.
"""
import io
import unittest

from ostrel import sorvik, zezozirov

from stderr_capture import written_to_stderr

SJIS_HEAD = b'<?xml version="1.0" encoding="Shift_JIS"?>'
# 0x87 0x40 is an NEC extension character that strict Shift_JIS lacks.
SJIS_NEC = b"\x87\x40"
KANA = u"\u3042".encode("shift_jis")


def from_file(data):
    return sorvik.parse(io.BytesIO(data)).getroot()


STRING_ENTRY_POINTS = [sorvik.fromstring, sorvik.XML, zezozirov.fromstring, zezozirov.XML]
ALL_ENTRY_POINTS = STRING_ENTRY_POINTS + [from_file, lambda data: zezozirov.parse(io.BytesIO(data)).getroot()]


def parse_error(parse, data):
    """The XMLParseError that parse(data) raises, or None when it succeeds."""
    try:
        parse(data)
    except sorvik.XMLParseError as error:
        return error
    return None


class NulCharacterTest(unittest.TestCase):
    def test_a_nul_anywhere_fails_the_parse_as_a_file_parse_does(self):
        # (input, line and column of the error)
        rows = [
            (b"<r/>\x00<junk", (1, 5)),
            (b"<r/>\x00", (1, 5)),
            (b"<r/><!--c-->\n\x00<r/>", (2, 1)),
            (b"<r/>\n  <?pi x?>\x00", (2, 11)),
            (b"<r>a\x00b</r>", (1, 5)),
            (b"\x00<r/>", None),
        ]
        for data, position in rows:
            expected = parse_error(from_file, data)
            self.assertIsNotNone(expected, data)
            for parse in STRING_ENTRY_POINTS:
                for text in (data, data.decode("ascii")):
                    error = parse_error(parse, text)
                    self.assertIsNotNone(error, (parse, text))
                    self.assertEqual(str(error), str(expected), (parse, text))
                    if position:
                        self.assertEqual((error.lineno, error.offset), position, (parse, text))

    def test_documents_without_nul_still_parse_with_trailing_misc(self):
        for parse in STRING_ENTRY_POINTS:
            self.assertEqual(parse(b"<r/>\n<!--c-->\n<?pi x?>\n  ").tag, "r")


class NamespaceErrorTest(unittest.TestCase):
    def test_namespace_errors_fail_the_parse(self):
        # (input, start of the message, line, column)
        rows = [
            (b"<a:b/>", "Namespace prefix a on b is not defined", 1, 5),
            (b'<r xmlns:a=""/>', "xmlns:a: Empty XML namespace is not allowed", 1, 14),
            (b'<r>\n  <s a:x="1"/></r>', "Namespace prefix a for x on s is not defined", 2, 13),
            (b'<x:include xmlns:y="urn:y"><y:z/></x:include>', "Namespace prefix x on include is not defined", 1, 27),
        ]
        for data, message, line, column in rows:
            for parse in ALL_ENTRY_POINTS:
                error = parse_error(parse, data)
                self.assertIsNotNone(error, (parse, data))
                self.assertTrue(str(error).startswith(message), (parse, data, str(error)))
                self.assertEqual((error.lineno, error.offset), (line, column), (parse, data))
                self.assertIn("line %d, column %d" % (line, column), str(error))

    def test_bound_prefixes_still_parse(self):
        root = sorvik.fromstring(b'<a:b xmlns:a="urn:a" xmlns="urn:d" a:x="1"><c xmlns=""/></a:b>')
        self.assertEqual((root.tag, root.get("{urn:a}x"), root[0].tag), ("{urn:a}b", "1", "c"))
        # libxml2 calls a value that is not a valid URI a warning; such documents still parse
        for parse in ALL_ENTRY_POINTS:
            self.assertEqual(parse(b'<p:r xmlns:p="not a uri&lt;"/>').tag, "{not a uri<}r")


class UnconvertibleInputTest(unittest.TestCase):
    ROWS = [
        # (document, line and column where the converted text ends)
        (SJIS_HEAD + b"<r>" + SJIS_NEC + b"</r>", (1, 46)),
        (SJIS_HEAD + b'\n<r a="' + KANA + SJIS_NEC + b'"/>', (2, 8)),
        # libxml2 quotes the unfinished section cut at a byte count, here inside a character
        (SJIS_HEAD + b"<r><![CDATA[x" + KANA * 40 + SJIS_NEC + b"]]></r>", (1, 94)),
        (b'<?xml version="1.0" encoding="TIS-620"?><r>\xff</r>', (1, 44)),
        (b'<?xml version="1.0" encoding="EUC-KR"?><r>ok<s/>\xc9\xa1</r>', (1, 49)),
    ]

    def test_unconvertible_bytes_fail_every_entry_point(self):
        for data, (line, column) in self.ROWS:
            for parse in ALL_ENTRY_POINTS:
                error = parse_error(parse, data)
                self.assertIsNotNone(error, (parse, data))
                self.assertTrue(str(error).startswith("input conversion failed"), (parse, data, str(error)))
                self.assertEqual(error.lineno, line, (parse, data))

    def test_a_message_cut_inside_a_character_is_still_text(self):
        data = b"<r><![CDATA[x" + u"\u00e9".encode("utf-8") * 40
        error = parse_error(sorvik.fromstring, data)
        self.assertTrue(error.msg.startswith(u"CData section not finished\nx" + u"\u00e9" * 24), repr(error.msg))
        self.assertNotIn(u"\ufffd", error.msg)


def many_attributes(count, namespaces=0):
    declarations = u"".join(u" xmlns:p%d='urn:%d'" % (i, i) for i in range(namespaces))
    return (u"<r%s>\n<e%s" % (declarations, u"".join(u" a%d='v'" % i for i in range(count))) + u"/></r>").encode("ascii")


def attribute_count(root):
    return len(next(root.iterchildren()).attrib)


class WholeRead(object):
    """A file object whose read() returns everything at once, whatever size it is asked for."""

    def __init__(self, data):
        self.data = data

    def read(self, size):
        data, self.data = self.data, b""
        return data


class AttributeLimitTest(unittest.TestCase):
    LIMIT = 1000
    ENTRY_POINTS = ALL_ENTRY_POINTS + [lambda data: sorvik.parse(WholeRead(data)).getroot(),
                                       lambda data: sorvik.fromstring(data.decode("ascii"))]

    def test_more_attributes_than_the_limit_fail_the_parse(self):
        for count in (self.LIMIT + 1, 5000, 200000):
            data = many_attributes(count)
            for parse in self.ENTRY_POINTS:
                error = parse_error(parse, data)
                self.assertIsNotNone(error, (parse, count))
                self.assertEqual(error.msg.split(u",")[0],
                                 u"Element has more than 1000 attributes (huge_tree=True allows more)")
                self.assertIn(error.lineno, (1, 2))

    def test_up_to_the_limit_and_with_huge_tree_parse(self):
        huge = sorvik.XMLParser(huge_tree=True)
        for parse in self.ENTRY_POINTS:
            self.assertEqual(attribute_count(parse(many_attributes(self.LIMIT))), self.LIMIT)
        self.assertEqual(attribute_count(sorvik.fromstring(many_attributes(5000), huge)), 5000)
        self.assertEqual(attribute_count(sorvik.parse(io.BytesIO(many_attributes(5000)), huge).getroot()), 5000)

    def test_namespace_declarations_count_as_attributes(self):
        for parse in self.ENTRY_POINTS:
            self.assertIsNotNone(parse_error(parse, many_attributes(0, self.LIMIT + 1)), parse)
            # declarations of the ancestors are not the element's own
            self.assertEqual(attribute_count(parse(many_attributes(self.LIMIT, self.LIMIT))), self.LIMIT)


class NothingOnStandardErrorTest(unittest.TestCase):
    def test_parsing_and_serialising_write_nothing_to_fd_2(self):
        documents = [data for data, _ in UnconvertibleInputTest.ROWS] + [
            b"<a:b/>", b"<r/>\x00<j", b"<a><b></a>", b"<r>&e;</r>", b'<r xmlns:a="rel"/>',
            SJIS_HEAD + b"<r>" + KANA + b"</r>", b"<?xml version='1.0' encoding='no-such-encoding'?><r/>",
        ]

        def parse_and_serialise_all():
            for data in documents:
                for parse in ALL_ENTRY_POINTS:
                    try:
                        root = parse(data)
                    except sorvik.XMLParseError:
                        continue
                    for encoding in (None, "unicode", "ascii", "shift_jis", "latin-1"):
                        sorvik.tostring(root, encoding=encoding)
                        sorvik.tostring(root.getroottree(), encoding=encoding, pretty_print=True)

        self.assertEqual(written_to_stderr(parse_and_serialise_all), b"")


if __name__ == "__main__":
    unittest.main()
