"""Demo of the ostrel package on a sample seed catalogue (demo/catalog.xml)."""
from __future__ import print_function

import os
import pickle

from ostrel import _quendle as quendle
from ostrel import sorvik
from ostrel import zezozirov

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "catalog.xml")


def show_tree_library():
    print("== the tree library: parse and print back")
    tree = sorvik.parse(SAMPLE, sorvik.XMLParser(remove_blank_text=True))
    root = tree.getroot()
    print(sorvik.tostring(root, pretty_print=True, encoding="unicode"))
    return root


def show_path_queries(root):
    print("== path queries")
    queries = [
        ("item codes", lambda: [e.get("code") for e in quendle.findall(root, "item")]),
        ("name of B-07", lambda: quendle.findtext(root, "item[@code='B-07']/name")),
        ("out of stock", lambda: [e.get("code") for e in quendle.findall(root, "item[stock='0']")]),
        ("last item's fields", lambda: [e.tag for e in quendle.iterfind(root, "item[last()]/*")]),
        ("item with a note", lambda: quendle.find(root, ".//note/..").get("code")),
    ]
    for label, query in queries:
        print("%-20s %r" % (label, query()))


def show_object_api():
    print("== the object API: children as attributes, typed leaves")
    catalog = zezozirov.parse(SAMPLE).getroot()
    print("title:", catalog.title)
    print("items:", len(catalog.item), "- the second is", catalog.item[1].name)
    for item in catalog.item:
        leaves = [item.price, item.stock, item.organic]
        print("  %-5s %s" % (item.get("code"), ", ".join(
            "%s=%r (%s)" % (leaf.tag, leaf.pyval, type(leaf).__name__) for leaf in leaves)))
    stock_value = sum(item.price * item.stock for item in catalog.item)
    print("stock value: %.2f" % stock_value)
    print("organic items in stock:",
          [str(item.name) for item in catalog.item if item.organic and item.stock > 0])
    note = catalog.item[2].note
    print("annotated note:", type(note).__name__, repr(note.pyval))
    print("registered types:", [t.name for t in zezozirov.getRegisteredTypes()])


def show_dump_and_pickling():
    print("== dump and pickling")
    catalog = zezozirov.parse(SAMPLE).getroot()
    print(zezozirov.dump(catalog.item[0]))
    copy = pickle.loads(pickle.dumps(catalog))
    print("unpickled:", copy.item[0].name, "costs", copy.item[0].price)


def show_factories():
    print("== building a document with E and DataElement")
    E = zezozirov.E
    order = E.order(E.customer("Ada"), E.line(E.code("T-01"), E.qty(3)), E.line(E.code("S-02"), E.qty(1)),
                    {"id": "o-17"})
    order.append(zezozirov.DataElement(12.5, _xsi="decimal"))
    print(sorvik.tostring(order, pretty_print=True, encoding="unicode"))
    print("quantities:", [line.qty + 0 for line in order.line], "- value:", order.value * 2)


def show_mutation():
    print("== changing the tree by assignment")
    catalog = zezozirov.parse(SAMPLE).getroot()
    first = catalog.item
    first.qty = 7                             # no qty child yet: one is added
    first.stock = first.stock - first.qty     # replaced by a new element, annotated int
    first.packs = [10, 25, 50]                # a list: one packs child per value
    catalog.item[1].price = 2.10
    del catalog.item[1].organic
    del catalog.item[2].note
    print(sorvik.tostring(catalog, pretty_print=True, encoding="unicode"))
    print("first item:", first.qty, "ordered,", first.stock, "left, packs of", [p + 0 for p in first.packs])


def show_object_paths():
    print("== object paths")
    catalog = zezozirov.parse(SAMPLE).getroot()
    price = zezozirov.ObjectPath("catalog.item[1].price")
    print("%s = %r" % (price, price(catalog).pyval))
    price.setattr(catalog, 3.75)
    zezozirov.ObjectPath(".item[-1].note").setattr(catalog, "Sow in spring")
    print("after setattr:", price(catalog).pyval, "-", catalog.item[-1].note)
    print("missing:", zezozirov.ObjectPath("catalog.item.colour")(catalog, "no colour"))
    print("paths:", catalog.item[0].descendantpaths())


def show_annotation():
    print("== type annotations written over a parsed tree")
    catalog = zezozirov.parse(SAMPLE).getroot()
    item = catalog.item[0]
    zezozirov.annotate(item, annotate_xsi=1)
    for leaf in item.iterchildren():
        print("  %-8s pytype=%-6s xsi:type=%s" % (
            leaf.tag, leaf.get(zezozirov.PYTYPE_ATTRIBUTE), leaf.get("{http://www.w3.org/2001/XMLSchema-instance}type")))
    print(sorvik.tostring(item.price, encoding="unicode", with_tail=False))
    zezozirov.deannotate(item, cleanup_namespaces=True)
    print("attributes of price after deannotate:", dict(item.price.attrib))


def main():
    root = show_tree_library()
    show_path_queries(root)
    show_object_api()
    show_dump_and_pickling()
    show_factories()
    show_mutation()
    show_object_paths()
    show_annotation()


if __name__ == "__main__":
    main()
