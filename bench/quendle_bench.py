"""Timings of ostrel._quendle: compiling from the cache, streaming a query,
and a find that stops at its first match, on a pure-Python element stand-in.

    PYTHONPATH=build/py3 python3.13 bench/quendle_bench.py
"""
import os
import sys
import timeit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import ostrel._quendle as q  # noqa: E402
from test_quendle import Node  # noqa: E402


def wide_tree(width):
    return Node("root", [Node("item", [Node("name", text="n%d" % i)], id=str(i)) for i in range(width)])


def main():
    root = wide_tree(2000)
    rows = [
        ("cache hit, plain path", lambda: q._build_path_iterator("item/name", None), 20000),
        ("cache hit, prefix map", lambda: q._build_path_iterator("p:item", {"p": "u", None: "d"}), 20000),
        ("findall item/name over 2000", lambda: q.findall(root, "item/name"), 50),
        ("findall item[@id='1999']", lambda: q.findall(root, "item[@id='1999']"), 50),
        ("find item/name (first match)", lambda: q.find(root, "item/name"), 20000),
        ("findall item[last()] over 200", lambda: q.findall(wide_tree(200), "item[last()]"), 5),
    ]
    for label, run, number in rows:
        best = min(timeit.repeat(run, number=number, repeat=3)) / number
        print("%-34s %10.2f us" % (label, best * 1e6))


if __name__ == "__main__":
    main()
