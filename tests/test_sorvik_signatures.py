"""The parameters that a callable's docstring shows are the ones it takes:
each can be passed by the name the signature line gives it, and the
defaults it shows are the ones used."""
import io
import re
import unittest

from ostrel import sorvik


def shown_parameters(callable_):
    """The parameter names of the docstring's first line, without self and
    without the *args / **kwargs catch-alls."""
    line = callable_.__doc__.split("\n", 1)[0]
    inside = re.match(r"^\w+\((.*)\)$", line).group(1)
    names = []
    for piece in inside.split(", "):
        if piece in ("self", "*") or piece.startswith("*"):
            continue
        names.append(piece.split("=", 1)[0])
    return names


class KeywordsAsShownTest(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(u'<r a="1"><x/><y/></r>')
        self.x, self.y = self.root[0], self.root[1]

    def test_every_shown_name_is_accepted(self):
        root, x, y = self.root, self.x, self.y
        cases = [
            (root.get, dict(key=u"a", default=u"d"), u"1"),
            (root.set, dict(key=u"b", value=u"2"), None),
            (root.index, dict(child=y, start=0, stop=None), 1),
            (root.makeelement, dict(_tag=u"m", attrib=None, nsmap=None), u"m"),
            (root.attrib.get, dict(key=u"missing", default=u"d"), u"d"),
            (root.iterchildren, dict(tag=u"y", reversed=True), [u"y"]),
            (root.iter, dict(tag=u"y"), [u"y"]),
            (root.iterdescendants, dict(tag=u"y"), [u"y"]),
            (root.itertext, dict(tag=u"y", with_tail=False), []),
            (sorvik.ElementTree, dict(element=root), root),
            (sorvik.fromstring, dict(text=u"<f/>", parser=None, base_url=None), u"f"),
            (sorvik.XML, dict(text=u"<g/>", parser=None, base_url=None), u"g"),
            (sorvik.tostring, dict(element_or_tree=y, encoding=u"unicode", xml_declaration=None,
                                   pretty_print=False, with_tail=True), u"<y/>"),
            (sorvik.ElementChildIterator, dict(element=root, tag=u"x", reversed=False), [u"x"]),
            (sorvik.FallbackElementClassLookup, dict(fallback=None), None),
            (sorvik.DefaultElementClassLookup, dict(element=None, comment=None, pi=None, entity=None), None),
            (sorvik.XMLParser, dict(remove_blank_text=False, remove_comments=False, remove_pis=False,
                                    strip_cdata=True, resolve_entities=True, huge_tree=False,
                                    no_network=True), None),
            (sorvik.XMLParser().set_element_class_lookup, dict(lookup=None), None),
        ]
        for function, kwargs, expected in cases:
            self.assertEqual(sorted(shown_parameters(function)), sorted(kwargs), function.__doc__)
            result = function(**kwargs)
            if isinstance(expected, list):
                result = [getattr(item, "tag", item) for item in result]
            elif isinstance(result, sorvik._ElementTree):
                result = result.getroot()
            elif hasattr(result, "tag"):
                result = result.tag
            if expected is not None:
                self.assertEqual(result, expected, function.__doc__)

    def test_changing_calls_by_keyword(self):
        root, x, y = self.root, self.x, self.y
        z = root.makeelement(u"z")
        root.insert(index=0, element=z)
        w = root.makeelement(u"w")
        root.replace(old_element=x, new_element=w)
        sorvik.SubElement(_parent=y, _tag=u"s", attrib=None, nsmap=None)
        self.assertEqual(root.attrib.pop(key=u"a"), u"1")
        sorvik.strip_attributes(tree_or_element=root)
        out = io.BytesIO()
        sorvik.ElementTree(root).write(file=out, encoding=None, xml_declaration=None, pretty_print=False,
                                       with_tail=True)
        self.assertEqual(out.getvalue(), b"<r><z/><w/><y><s/></y></r>")

    def test_omitted_parameters_take_the_shown_defaults(self):
        root = sorvik.fromstring(u"<r><x/>t<y/></r>")
        x = root[0]
        self.assertEqual(sorvik.tostring(x), b"<x/>t")  # with_tail=True
        self.assertEqual(root.index(root[1], 1), 1)  # stop=None: no upper bound
        self.assertEqual([c.tag for c in root.iterchildren()], [u"x", u"y"])  # reversed=False
        self.assertEqual(list(root.itertext()), [u"t"])  # with_tail=True


if __name__ == "__main__":
    unittest.main()
