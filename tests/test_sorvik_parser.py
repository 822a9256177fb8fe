"""Parsing and serialising: parser options, safety, errors, sources and round trips."""
import io
import os
import shutil
import tempfile
import unittest

from ostrel import sorvik

MIXED = (u'<?pi before?><!--before--><root xmlns="urn:d" xmlns:p="urn:p" a="1">'
         u'<p:child p:k="v">text<![CDATA[<raw>]]></p:child>\n  <!--c--><?target data?>'
         u'<e>&amp;&#233;</e></root><!--after-->')


def tags(element):
    return [child.tag for child in element]


def same_tree(a, b):
    """Equal tag, text, tail, attributes and children, recursively."""
    if (a.tag, a.text, a.tail, sorted(a.items())) != (b.tag, b.text, b.tail, sorted(b.items())):
        return False
    return len(a) == len(b) and all(same_tree(x, y) for x, y in zip(a, b))


class ParserOptionsTest(unittest.TestCase):
    def parse(self, text, **options):
        return sorvik.fromstring(text, sorvik.XMLParser(**options))

    def test_options(self):
        doc = u'<r>\n  <a/>\n  <!--c--><?p x?><b><![CDATA[d]]></b> <c>  </c></r>'
        # (options, serialisation of the parsed tree)
        rows = [
            ({}, u'<r>\n  <a/>\n  <!--c--><?p x?><b>d</b> <c>  </c></r>'),
            ({"remove_blank_text": True}, u'<r><a/><!--c--><?p x?><b>d</b><c>  </c></r>'),
            ({"remove_comments": True}, u'<r>\n  <a/>\n  <?p x?><b>d</b> <c>  </c></r>'),
            ({"remove_pis": True}, u'<r>\n  <a/>\n  <!--c--><b>d</b> <c>  </c></r>'),
            ({"strip_cdata": False}, u'<r>\n  <a/>\n  <!--c--><?p x?><b><![CDATA[d]]></b> <c>  </c></r>'),
        ]
        for options, expected in rows:
            self.assertEqual(sorvik.tostring(self.parse(doc, **options), encoding="unicode"), expected, options)

    def test_entities(self):
        doc = u'<!DOCTYPE r [<!ENTITY e "expanded">]><r>&e;</r>'
        self.assertEqual(self.parse(doc).text, u"expanded")
        kept = self.parse(doc, resolve_entities=False)
        self.assertIsNone(kept.text)
        self.assertIsInstance(kept[0], sorvik._Entity)
        self.assertEqual(sorvik.tostring(kept), b"<r>&e;</r>")

    def test_unknown_option_and_positional_arguments(self):
        self.assertRaises(TypeError, sorvik.XMLParser, no_such_option=True)
        self.assertRaises(TypeError, sorvik.XMLParser, True)

    def test_subclasses_pass_options_on(self):
        class Quiet(sorvik.XMLParser):
            def __init__(self, **options):
                options.setdefault("remove_comments", True)
                super(Quiet, self).__init__(**options)

        self.assertEqual(sorvik.tostring(sorvik.fromstring(u"<a><!--c--><b/></a>", Quiet())), b"<a><b/></a>")
        self.assertRaises(TypeError, Quiet, bad_option=1)

    def test_lookup_must_be_a_lookup(self):
        parser = sorvik.XMLParser()
        self.assertRaises(TypeError, parser.set_element_class_lookup, object())
        parser.set_element_class_lookup(None)
        self.assertIs(type(sorvik.fromstring(u"<a/>", parser)), sorvik._Element)
        self.assertRaises(TypeError, sorvik.fromstring, u"<a/>", object())

    def test_huge_tree_limit(self):
        deep = u"<a>" * 300 + u"</a>" * 300
        self.assertRaises(sorvik.XMLParseError, self.parse, deep)
        self.assertEqual(self.parse(deep, huge_tree=True).tag, u"a")


class ParserSafetyTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.secret = os.path.join(self.dir, "secret.txt")
        with open(self.secret, "w") as f:
            f.write("SECRET")
        with open(os.path.join(self.dir, "ext.dtd"), "w") as f:
            f.write('<!ENTITY fromdtd "DTDVALUE"><!ATTLIST r added CDATA "DEFAULT">')

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_external_entities_and_dtds_are_never_loaded(self):
        url = "file://" + self.secret
        docs = [
            u'<!DOCTYPE r [<!ENTITY x SYSTEM "%s">]><r>&x;</r>' % url,
            u'<!DOCTYPE r [<!ENTITY %% p SYSTEM "%s"> %%p;]><r/>' % url,
            u'<!DOCTYPE r SYSTEM "%s"><r/>' % ("file://" + os.path.join(self.dir, "ext.dtd")),
        ]
        for options in [{}, {"resolve_entities": True}, {"no_network": False}]:
            parser = sorvik.XMLParser(**options)
            for doc in docs:
                try:
                    root = sorvik.fromstring(doc, parser)
                except sorvik.XMLParseError:
                    continue
                out = sorvik.tostring(root)
                self.assertNotIn(b"SECRET", out, (options, doc))
                self.assertNotIn(b"DEFAULT", out, (options, doc))

    def test_entity_expansion_bomb_is_refused(self):
        bomb = u'<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa">'
        previous = "a"
        for level in "bcdefghij":
            bomb += u'<!ENTITY %s "%s">' % (level, (u"&%s;" % previous) * 10)
            previous = level
        bomb += u']><r>&j;</r>'
        self.assertRaises(sorvik.XMLParseError, sorvik.fromstring, bomb)


class ParseErrorTest(unittest.TestCase):
    def test_errors_carry_message_line_and_column(self):
        # (input, start of libxml2's message, line)
        rows = [
            (u"<a><b></a>", u"Opening and ending tag mismatch", 1),
            (u"<a>\n\n<b x='1' x='2'/></a>", u"Attribute x redefined", 3),
            (u"<a>&undefined;</a>", u"Entity 'undefined' not defined", 1),
            (u"", u"Document is empty", None),
            (u"   ", u"Start tag expected", 1),
            (u"<a/><b/>", u"Extra content at the end of the document", 1),
            (b"<a>\xff</a>", u"Input is not proper UTF-8", 1),
        ]
        for text, message, line in rows:
            try:
                sorvik.fromstring(text)
            except sorvik.XMLParseError as error:
                self.assertIsInstance(error, SyntaxError)
                self.assertTrue(str(error).startswith(message), (text, str(error)))
                if line is not None:
                    self.assertEqual(error.lineno, line, text)
                    self.assertIn(u"line %d, column %d" % (error.lineno, error.offset), str(error))
            else:
                self.fail("no error for %r" % (text,))

    def test_input_types(self):
        self.assertEqual(sorvik.fromstring(b"<a>\xc3\xa9</a>").text, u"\u00e9")
        self.assertEqual(sorvik.XML(u"<a>\u00e9</a>").text, u"\u00e9")
        latin = u"<?xml version='1.0' encoding='iso-8859-1'?><a>\u00e9</a>".encode("iso-8859-1")
        self.assertEqual(sorvik.fromstring(latin).text, u"\u00e9")
        # text is text: a declared encoding cannot garble it
        for text in [latin.decode("iso-8859-1"), u"<?xml version='1.0' encoding='utf-16'?><a>\u00e9</a>"]:
            self.assertEqual(sorvik.fromstring(text).text, u"\u00e9")
            self.assertEqual(sorvik.parse(io.StringIO(text)).getroot().text, u"\u00e9")
        for bad in [None, 5, [u"<a/>"]]:
            self.assertRaises(TypeError, sorvik.fromstring, bad)


class ParseSourcesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def big_document(self):
        items = u"".join(u'<item n="%d">%s</item>' % (i, u"\u00e9" * (i % 7)) for i in range(20000))
        return (u'<?xml version="1.0" encoding="utf-8"?><root>' + items + u'</root>').encode("utf-8")

    def test_file_name_and_file_objects(self):
        data = self.big_document()
        self.assertGreater(len(data), 3 * 64 * 1024)
        path = os.path.join(self.dir, "big.xml")
        with open(path, "wb") as f:
            f.write(data)
        with open(path, "rb") as opened:
            sources = [path, io.BytesIO(data), opened, io.StringIO(data.decode("utf-8")[38:])]
            for source in sources:
                tree = sorvik.parse(source)
                self.assertIsInstance(tree, sorvik._ElementTree)
                root = tree.getroot()
                self.assertEqual(len(root), 20000, source)
                self.assertEqual(root[-1].get("n"), u"19999")
                self.assertEqual(root[6].text, u"\u00e9" * 6)

    def test_base_url(self):
        path = os.path.join(self.dir, "doc.xml")
        with open(path, "wb") as f:
            f.write(b"<a/>")
        self.assertTrue(sorvik.parse(path).getroot().base.endswith("doc.xml"))
        self.assertEqual(sorvik.fromstring(u"<a/>", base_url=u"http://example.invalid/x.xml").base,
                         u"http://example.invalid/x.xml")
        self.assertEqual(sorvik.parse(io.BytesIO(b"<a/>"), base_url=u"urn:b").getroot().base, u"urn:b")
        self.assertRaises(TypeError, sorvik.fromstring, u"<a/>", None, u"urn:positional")
        self.assertRaises(TypeError, sorvik.parse, io.BytesIO(b"<a/>"), None, u"urn:positional")

    def test_failures(self):
        class Broken(object):
            def read(self, size):
                raise IOError("broken stream")

        class Wrong(object):
            def read(self, size):
                return 42

        self.assertRaises(IOError, sorvik.parse, Broken())
        self.assertRaises(TypeError, sorvik.parse, Wrong())
        self.assertRaises(sorvik.XMLParseError, sorvik.parse, io.BytesIO(b"<a><b></a>"))
        self.assertRaises(sorvik.XMLParseError, sorvik.parse, io.BytesIO(b""))
        self.assertRaises((IOError, OSError), sorvik.parse, os.path.join(self.dir, "missing.xml"))
        self.assertRaises(TypeError, sorvik.parse, 12)


class SerializerTest(unittest.TestCase):
    def test_round_trip_gives_an_equal_tree(self):
        for options in [{}, {"strip_cdata": False}, {"remove_blank_text": True}]:
            parser = sorvik.XMLParser(**options)
            root = sorvik.fromstring(MIXED, parser)
            for encoding in [None, "unicode", "utf-8", "iso-8859-1", "ascii"]:
                out = sorvik.tostring(root, encoding=encoding)
                self.assertTrue(same_tree(root, sorvik.fromstring(out, parser)), (options, encoding))

    def test_encodings_and_declarations(self):
        root = sorvik.fromstring(u"<a>\u00e9\u20ac</a>")
        rows = [
            ({}, b"<a>\xc3\xa9\xe2\x82\xac</a>"),
            ({"encoding": "unicode"}, u"<a>\u00e9\u20ac</a>"),
            ({"encoding": "utf-8"}, b"<a>\xc3\xa9\xe2\x82\xac</a>"),
            ({"encoding": "ascii"}, b"<a>&#233;&#8364;</a>"),
            ({"encoding": "iso-8859-1"}, b"<?xml version='1.0' encoding='iso-8859-1'?>\n<a>\xe9&#8364;</a>"),
            ({"encoding": "iso-8859-1", "xml_declaration": False}, b"<a>\xe9&#8364;</a>"),
            ({"encoding": "latin-1"}, b"<?xml version='1.0' encoding='latin-1'?>\n<a>\xe9&#8364;</a>"),
            ({"encoding": "cp1252"}, b"<?xml version='1.0' encoding='cp1252'?>\n<a>\xe9\x80</a>"),
            ({"xml_declaration": True}, b"<?xml version='1.0' encoding='UTF-8'?>\n<a>\xc3\xa9\xe2\x82\xac</a>"),
        ]
        for options, expected in rows:
            self.assertEqual(sorvik.tostring(root, **options), expected, options)
        self.assertRaises(ValueError, sorvik.tostring, root, encoding="unicode", xml_declaration=True)
        self.assertRaises(LookupError, sorvik.tostring, root, encoding="no-such-encoding")
        self.assertRaises(TypeError, sorvik.tostring, root, "utf-8")
        self.assertRaises(TypeError, sorvik.tostring, None)

    def test_subtree_carries_the_namespaces_in_scope(self):
        root = sorvik.fromstring(u'<r xmlns="urn:d" xmlns:p="urn:p" xmlns:x="urn:x">'
                                 u'<m xmlns:p="urn:near"><p:a q="x:qname" p:k="2"><b/></p:a>tail</m></r>')
        declarations = b'xmlns:p="urn:near" xmlns="urn:d" xmlns:x="urn:x"'
        self.assertEqual(sorvik.tostring(root[0][0]),
                         b'<p:a ' + declarations + b' q="x:qname" p:k="2"><b/></p:a>tail')
        self.assertEqual(sorvik.tostring(root[0][0], with_tail=False),
                         b'<p:a ' + declarations + b' q="x:qname" p:k="2"><b/></p:a>')
        # the borrowed declarations are gone again
        self.assertEqual(sorvik.tostring(root),
                         b'<r xmlns="urn:d" xmlns:p="urn:p" xmlns:x="urn:x"><m xmlns:p="urn:near">'
                         b'<p:a q="x:qname" p:k="2"><b/></p:a>tail</m></r>')
        plain = sorvik.fromstring(u'<r xmlns="urn:d"><a xmlns=""><b/></a></r>')[0]
        self.assertEqual(sorvik.tostring(plain), b'<a xmlns=""><b/></a>')

    def test_namespace_uris_that_need_escaping_round_trip(self):
        # (document, element to write: None for the root, else a path of child indexes)
        rows = [
            (u'<r xmlns="a&amp;b"/>', ()),
            (u'<p:r xmlns:p="x&lt;y&gt;" p:k="1"/>', ()),
            (u'<r xmlns="a&#9;b&#10;c&#13;d"/>', ()),
            (u"<r xmlns:q='say \"&amp;\" &apos;x&apos;'><q:s><t/></q:s></r>", (0,)),
            (u'<r xmlns="u&amp;1"><s xmlns:p="u&lt;2"><p:t/></s></r>', (0, 0)),
        ]
        for document, path in rows:
            element = sorvik.fromstring(document)
            for index in path:
                element = element[index]
            before = (element.tag, element.nsmap)
            for target in (element, element.getroottree()):
                written = sorvik.tostring(target)
                again = sorvik.fromstring(written)
                self.assertEqual((again.tag, again.nsmap), before if target is element else
                                 (again.tag, sorvik.fromstring(document).nsmap), (document, written))
            self.assertEqual((element.tag, element.nsmap), before, document)

    def test_tree_writes_document_level_nodes(self):
        tree = sorvik.ElementTree(sorvik.fromstring(u'<!DOCTYPE r><!--c--><r/><?p?>'))
        self.assertEqual(sorvik.tostring(tree), b"<!DOCTYPE r>\n<!--c-->\n<r/>\n<?p?>")

    def test_pretty_print(self):
        root = sorvik.fromstring(u"<r><a><b/></a><c>t</c></r>")
        self.assertEqual(sorvik.tostring(root, pretty_print=True),
                         b"<r>\n  <a>\n    <b/>\n  </a>\n  <c>t</c>\n</r>")


if __name__ == "__main__":
    unittest.main()
