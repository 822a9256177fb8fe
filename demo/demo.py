"""Demo of the ostrel package on a sample seed catalogue (demo/catalog.xml)."""
from __future__ import print_function

import os

from ostrel import _quendle as quendle
from ostrel import sorvik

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


def main():
    root = show_tree_library()
    show_path_queries(root)


if __name__ == "__main__":
    main()
