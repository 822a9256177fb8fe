"""Rough timings of the tree library: parsing, serialising and proxy churn.

Run: PYTHONPATH=build/py3 python3.13 bench/sorvik_bench.py
"""
import sys
import timeit

from ostrel import sorvik

ITEMS = u"".join(u'<item n="%d" xmlns:p="urn:p"><p:name>item %d</p:name>text</item>' % (i, i) for i in range(5000))
DOCUMENT = (u"<root>" + ITEMS + u"</root>").encode("utf-8")
ROOT = sorvik.fromstring(DOCUMENT)


def parse():
    sorvik.fromstring(DOCUMENT)


def serialize():
    sorvik.tostring(ROOT)


def proxy_churn():
    for item in ROOT:
        item[0].text


def build():
    root = sorvik.fromstring(u"<r/>")
    for i in range(2000):
        sorvik.SubElement(root, u"{urn:b}e", {u"k": u"v"}).text = u"x"


def main():
    for name, function in [("parse", parse), ("serialize", serialize), ("proxy churn", proxy_churn),
                           ("build", build)]:
        best = min(timeit.repeat(function, number=5, repeat=3)) / 5
        sys.stdout.write("%-12s %8.2f ms\n" % (name, best * 1000))


if __name__ == "__main__":
    main()
