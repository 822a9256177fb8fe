"""Annotation costs per element, beside a plain iter() over the same tree in the same run.

The annotation walk makes no proxies and runs the module's own checks on the
text in place, so it should cost less per element than iter(), which makes
a proxy (and runs the class lookup) for every element.  Each measurement
runs on a freshly parsed copy of one deterministic catalogue; the best of
several rounds counts.  Run with PYTHONPATH=<build>/py3 (or py2).
"""
from __future__ import print_function

import gc
import sys
import time

from ostrel import zezozirov

ITEMS = 20000
ROUNDS = 7
TARGET = 1.0


def catalogue(items):
    """items items, each with a name, a quantity, a price and a flag: 5 elements per item."""
    rows = []
    for i in range(items):
        rows.append("<item><name>item %d</name><qty>%d</qty><price>%d.%02d</price><flag>%s</flag></item>"
                    % (i, (i * 7) % 300, (i * 13) % 1000, i % 100, "true" if i % 3 else "false"))
    return ("<catalogue>%s</catalogue>" % "".join(rows)).encode("ascii")


def timed(xml, operation):
    """Seconds that operation takes on a fresh copy of the tree, the collector paused."""
    root = zezozirov.fromstring(xml)
    gc.collect()
    gc.disable()
    try:
        start = time.time()
        elapsed = operation(root)
        return time.time() - start if elapsed is None else elapsed
    finally:
        gc.enable()


def best_times(xml, operations):
    """The best time of each operation over ROUNDS rounds; the operations take turns."""
    best = [None] * len(operations)
    for _ in range(ROUNDS):
        for i, operation in enumerate(operations):
            elapsed = timed(xml, operation)
            best[i] = elapsed if best[i] is None else min(best[i], elapsed)
    return best


def plain_iter(root):
    for _ in root.iter():
        pass


def second_pyannotate(root):
    zezozirov.pyannotate(root)
    start = time.time()
    zezozirov.pyannotate(root)
    return time.time() - start


def main():
    xml = catalogue(ITEMS)
    count = sum(1 for _ in zezozirov.fromstring(xml).iter())
    rows = [
        ("pyannotate", lambda root: zezozirov.pyannotate(root), TARGET),
        ("xsiannotate", lambda root: zezozirov.xsiannotate(root), None),
        ("annotate, both attributes", lambda root: zezozirov.annotate(root, annotate_xsi=1), None),
        ("pyannotate of an annotated tree", second_pyannotate, None),
        ("deannotate", lambda root: zezozirov.deannotate(root), None),
    ]
    times = best_times(xml, [plain_iter] + [operation for _, operation, _ in rows])
    anchor = times[0] / count
    print("%d elements; anchor: for e in root.iter(): pass, %.0f ns per element" % (count, anchor * 1e9))
    print("%-34s %12s %8s %8s" % ("operation", "ns/element", "ratio", "target"))
    missed = []
    for (label, _, target), elapsed in zip(rows, times[1:]):
        ratio = elapsed / count / anchor
        print("%-34s %12.0f %7.2fx %8s" % (label, elapsed / count * 1e9, ratio, "< %.1fx" % target if target else ""))
        if target and ratio >= target:
            missed.append(label)
    print("rows missing their target: %s" % (", ".join(missed) if missed else "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
