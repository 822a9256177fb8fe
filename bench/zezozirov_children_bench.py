"""Child access costs on a wide element: lookups by name, index, length, listing.

A name that the document does not contain must be answered without walking
the children, so its time stays flat as the element grows, while a lookup
of the last child grows with the width.  Run with PYTHONPATH=<build>/py3.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from timing import per_operation  # noqa: E402

from ostrel import sorvik  # noqa: E402
from ostrel import zezozirov  # noqa: E402


def wide_root(width):
    xml = "<root>%s<last/></root>" % ("<c/>" * width)
    if hasattr(zezozirov, "fromstring"):
        return zezozirov.fromstring(xml)
    parser = sorvik.XMLParser(remove_blank_text=True)
    parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=zezozirov.ObjectifiedElement))
    return sorvik.fromstring(xml, parser)


def per_call(statement, namespace, number):
    return per_operation(statement, namespace, number) * 1e6


def main():
    cases = [
        ("root.c (first child)", "root.c"),
        ("root.last (walks all)", "root.last"),
        ("root.absent (not in document)", "try:\n    root.absent\nexcept AttributeError:\n    pass"),
        ("root.c[-1]", "root.c[-1]"),
        ("len(root.c)", "len(root.c)"),
        ("root.countchildren()", "root.countchildren()"),
    ]
    widths = [10, 1000, 100000]
    print("%-32s" % "microseconds per call" + "".join("%12d" % w for w in widths))
    roots = dict((w, wide_root(w)) for w in widths)
    for label, statement in cases:
        row = [per_call(statement, {"root": roots[w]}, 2000 if w < 100000 else 20) for w in widths]
        print("%-32s" % label + "".join("%12.2f" % t for t in row))


if __name__ == "__main__":
    sys.exit(main())
