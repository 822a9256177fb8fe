"""Path queries on real trees of the tree library."""
import unittest

from ostrel import _quendle as quendle
from ostrel import sorvik

DOC = b"""<shop xmlns:g="urn:garden">
  <item code="a1"><name>rake</name><g:price>12</g:price></item>
  <item code="b2"><name>hoe</name><g:price>9</g:price><sale/></item>
  <!-- between items -->
  <g:item code="c3"><name>seed</name></g:item>
  <item code="d4"><name>spade</name><g:price>20</g:price></item>
</shop>"""

NS = {"g": "urn:garden"}


def codes(elements):
    return [e.get("code") for e in elements]


class QueriesOnRealTrees(unittest.TestCase):
    def setUp(self):
        self.root = sorvik.fromstring(DOC)

    # (path, namespaces, codes of the items found)
    ITEM_QUERIES = [
        ("item", None, ["a1", "b2", "d4"]),
        ("g:item", NS, ["c3"]),
        ("{urn:garden}item", None, ["c3"]),
        ("{*}item", None, ["a1", "b2", "c3", "d4"]),
        ("*", None, ["a1", "b2", "c3", "d4"]),
        ("item[sale]", None, ["b2"]),
        ("item[@code='d4']", None, ["d4"]),
        ("item[name='hoe']", None, ["b2"]),
        ("item[g:price='20']", NS, ["d4"]),
        ("item[1]", None, ["a1"]),
        ("item[last()]", None, ["d4"]),
        ("item[last()-1]", None, ["b2"]),
        (".//name/..", None, ["a1", "b2", "c3", "d4"]),
        ("item/g:price/..", NS, ["a1", "b2", "d4"]),
    ]

    def test_item_queries(self):
        for path, namespaces, expected in self.ITEM_QUERIES:
            self.assertEqual(codes(quendle.findall(self.root, path, namespaces)), expected, path)

    def test_findtext_and_find(self):
        self.assertEqual(quendle.findtext(self.root, "item[@code='b2']/name"), "hoe")
        self.assertEqual(quendle.findtext(self.root, "item/sale"), "")
        self.assertEqual(quendle.findtext(self.root, "missing", "none"), "none")
        self.assertIs(quendle.find(self.root, "item"), self.root[0])

    def test_descendants_keep_document_order_and_identity(self):
        prices = quendle.findall(self.root, ".//g:price", NS)
        self.assertEqual([p.text for p in prices], ["12", "9", "20"])
        self.assertIs(prices[0].getparent(), quendle.find(self.root, "item"))

    def test_query_sees_changes_made_between_calls(self):
        before = len(quendle.findall(self.root, "item"))
        sorvik.SubElement(self.root, "item", code="e5")
        self.assertEqual(len(quendle.findall(self.root, "item")), before + 1)
        self.assertEqual(codes(quendle.findall(self.root, "item[last()]")), ["e5"])


if __name__ == "__main__":
    unittest.main()
