"""A seeded mutation fuzzer over the parser, both proxy layers, the serialiser and the path engine.

Mutated documents go through several parser settings and entry points; every
tree that parses is walked element by element through the tree library's and
zezozirov's proxies, serialised and parsed back; mutated path expressions are
compiled and run on those trees.  The only failures allowed are the documented
errors (XMLParseError; SyntaxError or KeyError for a bad path), and nothing may
reach the process's standard error.  Seed and number of cases are fixed, so a
failure repeats; the row in the message says which case it was.
"""
import io
import os
import random
import re
import unittest

from ostrel import _quendle as quendle
from ostrel import sorvik, zezozirov

from stderr_capture import written_to_stderr

SEED = 18
# The sanitized build runs several times slower; fewer cases keep it to seconds.
SANITIZED = os.environ.get("OSTREL_BUILD_LABEL", "").endswith("sanitized")
DOCUMENT_CASES = 2000 if SANITIZED else 4000
PATH_CASES = 1000 if SANITIZED else 2000

SEEDS = [
    b'<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY e "ent&#233;"><!ATTLIST r d CDATA "def">]>\n'
    b'<r xmlns="urn:d" xmlns:p="urn:p" a="1" p:b="&e;"><p:c>text &e; &#x263A;<![CDATA[<raw>]]></p:c>'
    b'<!--note--><?pi data?><d xmlns="">tail</d>t<e/></r>',
    u'<shop><item code="a1"><name>r\u00e2ke</name><price>12</price></item><item code="b2"><sale/></item>'
    u'<item><name>seed</name><price>x</price><n>1.5</n><b>true</b></item></shop>'.encode("utf-8"),
    b'<?xml version="1.0" encoding="ISO-8859-1"?><a b="\xe9">\xe9\xe0<c/></a>',
    u'<a:b xmlns:a="urn:a"><a:c a:k="v"> x </a:c><c>  </c></a:b>'.encode("utf-16"),
    b'<?xml version="1.0" encoding="Shift_JIS"?><r>\x82\xa0<s t="\x82\xa2"/></r>',
]

TOKENS = [b"<", b">", b"</", b"/>", b"&", b";", b"&amp;", b"&e;", b"&#0;", b"&#x10FFFF;", b"&#xD800;", b"=",
          b'"', b"'", b":", b"xmlns", b"xmlns:p='urn:x'", b' xmlns=""', b"p:", b"<![CDATA[", b"]]>", b"<!--", b"-->",
          b"<?", b"?>", b"<!DOCTYPE r [", b"]>", b"<!ENTITY e 'x'>", b"\x00", b"\xff", b"\xc3", b"\x87\x40",
          b"\r\n", b" ", b"<x>", b"</x>", b"<r/>", b" a='1'", b" a='2'"]

# Pieces that keep a document well-formed when put between two tags.
CONTENT = [b"<x/>", b"<x a='1' b=\"2\">t</x>", b"&amp;", b"&#233;", b"<!--c-->", b"<?p d?>", b"<![CDATA[c]]>",
           b"<p:x xmlns:p='urn:q' p:a='v'/>", b"<y xmlns='urn:y'><z/></y>", b"  \n\t", b"12", b"true", b"3.5"]

PARSERS = [
    sorvik.XMLParser(),
    sorvik.XMLParser(remove_blank_text=True, remove_comments=True, remove_pis=True),
    sorvik.XMLParser(strip_cdata=False, resolve_entities=False),
    sorvik.XMLParser(huge_tree=True),
]

PATH_PIECES = ["item", "name", "price", "*", ".", "..", "//", "/", "[", "]", "[1]", "[last()]", "[last()-1]",
               "[@code]", "[@code='a1']", "[name='seed']", "[.='12']", "{urn:p}c", "{*}c", "{}item", "p:c", "q:c",
               "@", "'", "=", "text()", "(", ")", " ", "-1", "[0]", u"\u00e2"]
NAMESPACES = [None, {"p": "urn:p"}, {"": "urn:d"}, {"p": "urn:p", "q": "urn:q"}]


def grown(rng, data):
    """data with well-formed content put after some of its tags."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        ends = [i + 1 for i in range(len(data)) if data[i:i + 1] == b">"]
        where = rng.choice(ends[1:-1] or ends)
        data[where:where] = rng.choice(CONTENT)
    return bytes(data)


def mutated(rng, data):
    if rng.random() < 0.5:
        data = grown(rng, data)
        if rng.random() < 0.6:
            return data
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        where = rng.randint(0, len(data))
        kind = rng.randrange(5)
        if kind == 0 and data:
            data[min(where, len(data) - 1)] = rng.randrange(256)
        elif kind == 1:
            data[where:where] = rng.choice(TOKENS)
        elif kind == 2:
            del data[where:where + rng.randint(1, 8)]
        elif kind == 3:
            start = rng.randint(0, len(data))
            data[where:where] = data[start:start + rng.randint(1, 16)]
        else:
            other = rng.choice(SEEDS)
            start = rng.randint(0, len(other))
            data[where:where] = other[start:start + rng.randint(1, 24)]
    return bytes(data)


def mutated_path(rng):
    base = "".join(rng.choice(PATH_PIECES) for _ in range(rng.randint(1, 5)))
    if rng.random() < 0.5:
        base = rng.choice(["item", ".//item", "*", ".//*", "item/name", ".//{*}c"]) + base
    return base


NOT_ELEMENTS = (sorvik._Comment, sorvik._ProcessingInstruction, sorvik._Entity)


def walk_sorvik(root):
    for element in root.iter():
        element.tag, element.text, element.tail
        element.getparent(), element.getnext(), element.getprevious(), len(element)
        if isinstance(element, NOT_ELEMENTS):
            continue
        list(element.attrib.items())
        element.nsmap, element.prefix
        for name in element.keys():
            element.get(name)


IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def walk_zezozirov(root):
    for element in root.iter():
        element.tag, element.text, element.tail
        if isinstance(element, NOT_ELEMENTS):
            continue
        list(element.attrib.items())
        element.countchildren(), element.getchildren()
        pyval = getattr(element, "pyval", None)
        if pyval is not None:
            "%s" % (pyval,)
        for child in element.iterchildren():
            if not isinstance(child, NOT_ELEMENTS):
                local = child.tag.rpartition("}")[2]
                if IDENTIFIER.match(local):
                    try:
                        getattr(element, local)
                    except AttributeError:
                        pass


def parse_all_ways(data, parser):
    """Trees of data through the string and file entry points; None where the parse fails."""
    results = []
    for parse in (lambda: sorvik.fromstring(data, parser), lambda: sorvik.parse(io.BytesIO(data), parser).getroot()):
        try:
            results.append(parse())
        except sorvik.XMLParseError:
            results.append(None)
    return results


class MutationFuzzTest(unittest.TestCase):
    def check_document(self, data, parser, row):
        from_string, from_file = parse_all_ways(data, parser)
        # The string and the file entry point accept the same documents.
        self.assertEqual(from_string is None, from_file is None, row)
        if from_string is None:
            return None
        walk_sorvik(from_string)
        for encoding in (None, "unicode", "ascii"):
            sorvik.tostring(from_string, encoding=encoding)
        written = sorvik.tostring(from_string.getroottree())
        again = sorvik.fromstring(written, parser)
        self.assertEqual([e.tag for e in again.iter()], [e.tag for e in from_string.iter()], row)
        try:
            objects = zezozirov.fromstring(data)
        except sorvik.XMLParseError:
            return [from_string]
        walk_zezozirov(objects)
        sorvik.tostring(objects)
        return [from_string, objects]

    def run_documents(self, rng, trees):
        for case in range(DOCUMENT_CASES):
            data = mutated(rng, rng.choice(SEEDS))
            parser = PARSERS[case % len(PARSERS)]
            row = (case, data)
            try:
                parsed = self.check_document(data, parser, row)
            except AssertionError:
                raise
            except Exception as error:
                self.fail("%r: %s: %s" % (row, type(error).__name__, error))
            if parsed and len(trees) < 100:
                trees.extend(parsed)

    def run_paths(self, rng, trees):
        trees = trees + [zezozirov.fromstring(seed) for seed in SEEDS[:2]]
        for case in range(PATH_CASES):
            path, namespaces = mutated_path(rng), rng.choice(NAMESPACES)
            tree = rng.choice(trees)
            row = (case, path, namespaces)
            try:
                quendle._build_path_iterator(path, namespaces)
                found = quendle.findall(tree, path, namespaces)
                first = quendle.find(tree, path, namespaces)
                self.assertEqual(first is None, not found, row)
                quendle.findtext(tree, path, "", namespaces)
                self.assertEqual(len(list(quendle.iterfind(tree, path, namespaces))), len(found), row)
            except (SyntaxError, KeyError):
                pass
            except AssertionError:
                raise
            except Exception as error:
                self.fail("%r: %s: %s" % (row, type(error).__name__, error))

    def test_mutated_documents_and_paths(self):
        rng = random.Random(SEED)
        trees = []
        outcome = []

        def run():
            try:
                self.run_documents(rng, trees)
                self.run_paths(rng, trees)
            except AssertionError as failure:
                outcome.append(failure)

        stderr = written_to_stderr(run)
        if outcome:
            raise outcome[0]
        self.assertEqual(stderr, b"")


if __name__ == "__main__":
    unittest.main()
