"""The object API's hot paths, each beside an anchor measured in the same run.

Every row prints our time, the anchor's, their ratio and the ratio it must
stay within; the last line names the rows that miss.  The parse anchor is
libxml2 itself, called through ctypes on the same bytes with the options of
the object API's default parser (and, as libxml2 does by default, a name
dictionary of its own per document, where the tree library keeps one).  The memory rows compare the resident size
that the parsed catalogue adds with what libxml2's own tree of it adds, and
give the size of one proxy of each kind.

    PYTHONPATH=build/py3 python3.13 bench/object_api_bench.py
"""
import ctypes
import ctypes.util
import gc
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from catalogue import catalogue, element_count  # noqa: E402
from timing import best_per_operation  # noqa: E402

from ostrel import _quendle, sorvik, zezozirov  # noqa: E402

# The default parser's libxml2 options: no network, blank text removed,
# CDATA merged, entities substituted.
XML_PARSE_NOENT, XML_PARSE_NOBLANKS, XML_PARSE_NONET, XML_PARSE_NOCDATA = 2, 256, 2048, 16384
DEFAULT_PARSER_OPTIONS = XML_PARSE_NOENT | XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOCDATA


class Plain(object):
    def __init__(self, child):
        self.child = child


class O(object):
    __slots__ = ("a",)


def libxml2():
    lib = ctypes.CDLL(ctypes.util.find_library("xml2"))
    lib.xmlReadMemory.restype = ctypes.c_void_p
    lib.xmlReadMemory.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    lib.xmlFreeDoc.restype = None
    lib.xmlFreeDoc.argtypes = [ctypes.c_void_p]
    return lib


def libxml2_parse(lib, data):
    doc = lib.xmlReadMemory(data, len(data), None, None, DEFAULT_PARSER_OPTIONS)
    if not doc:
        raise RuntimeError("libxml2 could not parse the catalogue")
    return doc


# ------------------------------------------------------------------ memory

def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _trim():
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (AttributeError, OSError):
        pass


M_TRIM_THRESHOLD = -1


def keep_freed_memory():
    """From here on freed heap memory stays with the process: each parse then
    reuses it instead of timing the kernel handing pages out again, which
    varies from run to run for ours and the anchor alike."""
    try:
        ctypes.CDLL(None).mallopt(M_TRIM_THRESHOLD, 1 << 30)
    except (AttributeError, OSError):
        pass


def resident_growth(make):
    """Resident bytes that the object `make()` returns adds while alive; and the object."""
    _trim()
    before = resident_bytes()
    kept = make()
    return resident_bytes() - before, kept


def memory_rows(lib, data):
    anchor, doc = resident_growth(lambda: libxml2_parse(lib, data))
    ours, root = resident_growth(lambda: zezozirov.fromstring(data))
    lib.xmlFreeDoc(doc)
    nil = zezozirov.fromstring(
        b'<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><n xsi:nil="true"/><m/></r>')
    item = root.item
    proxies = [
        ("sorvik _Element", sorvik.fromstring(b"<r/>")),
        ("ObjectifiedElement", root),
        ("StringElement", item.name),
        ("IntElement", item.qty),
        ("FloatElement", item.price),
        ("BoolElement", item.flag),
        ("NoneElement", nil.n),
    ]
    return (ours, anchor), [(label, type(proxy).__name__, sys.getsizeof(proxy)) for label, proxy in proxies]


# ------------------------------------------------------------------ timings

def timing_rows(lib, data):
    root = zezozirov.fromstring(data)
    sroot = sorvik.fromstring(data)
    item = root.item
    leaf = item.qty
    elements = element_count()
    items = elements // 5
    qty_count = len(list(root.iterdescendants("qty")))
    plain = Plain(leaf)
    names = {
        "root": root, "sroot": sroot, "item": item, "leaf": leaf, "text": leaf.text, "o": plain, "O": O,
        "data": data, "lib": lib, "parse": libxml2_parse, "fromstring": zezozirov.fromstring,
        "findall": _quendle.findall,
    }
    anchor_sum = ("total = 0.0\n"
                  "for it in sroot:\n"
                  "    for c in it:\n"
                  "        if c.tag == 'price':\n"
                  "            total += float(c.text)")
    # (label, unit, ours: statement, loops, operations per loop; anchor: the same; target ratio)
    rows = [
        ("leaf + 1 on an IntElement", "ns", ("leaf + 1", 100000, 1), ("int(text) + 1", 100000, 1), 1.5),
        ("item.qty, child proxy alive", "ns", ("item.qty", 100000, 1), ("o.child", 100000, 1), 3.0),
        ("item.name, fresh string leaf", "ns", ("item.name", 100000, 1), ("O()", 100000, 1), 3.0),
        ("root.iter() per element, sorvik", "ns", ("for e in sroot.iter(): pass", 1, elements),
         ("O()", elements, 1), 2.0),
        ("root.iter() per element, zezozirov", "ns", ("for e in root.iter(): pass", 1, elements),
         ("O()", elements, 1), 3.0),
        ("sum(item.price for item in root.item)", "ms", ("sum(i.price for i in root.item)", 1, 1),
         (anchor_sum, 1, 1), 1.0),
        ("fromstring of the catalogue", "ms", ("fromstring(data)", 1, 1),
         ("lib.xmlFreeDoc(parse(lib, data))", 1, 1), 1.1),
        ("findall(root, './/qty')", "ms", ("findall(root, './/qty')", 1, 1),
         ("list(root.iterdescendants('qty'))", 1, 1), 1.5),
    ]
    assert qty_count == items
    # Rows of the same kind take turns within each repeat, so that a slow
    # spell of the machine costs every row a repeat or two rather than all
    # the repeats of the rows it falls on.  The whole-document rows go
    # first: the spell that follows parsing large documents (the system
    # settling its memory) is then spread over their long repeats.
    times = {}
    for whole_document, repeat in ((True, 7), (False, 11)):
        group = [row for row in rows if (row[2][1] == 1) == whole_document]
        cases = [case for row in group for case in (row[2], row[3])]
        best = best_per_operation(cases, names, repeat)
        for index, row in enumerate(group):
            times[row[0]] = best[2 * index], best[2 * index + 1]
    return [(label, unit) + times[label] + (target,) for label, unit, _, _, target in rows]


# ------------------------------------------------------------------ report

SCALE = {"ns": 1e9, "ms": 1e3}


def write(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    data = catalogue()
    lib = libxml2()
    write("Python %d.%d, catalogue of %d bytes, %d elements" % (sys.version_info[0], sys.version_info[1],
                                                               len(data), element_count()))
    (ours_rss, anchor_rss), proxies = memory_rows(lib, data)
    keep_freed_memory()
    misses = []
    write("%-40s %12s %12s %8s %8s" % ("operation", "ours", "anchor", "ratio", "target"))
    for label, unit, ours, anchor, target in timing_rows(lib, data):
        ratio = ours / anchor
        scale = SCALE[unit]
        mark = "" if ratio <= target else "  MISS"
        if mark:
            misses.append(label)
        write("%-40s %9.1f %-2s %9.1f %-2s %7.2fx %7.2fx%s" % (label, ours * scale, unit, anchor * scale, unit,
                                                               ratio, target, mark))
    ratio = float(ours_rss) / anchor_rss
    mark = "" if ratio <= 1.2 else "  MISS"
    if mark:
        misses.append("resident size")
    write("%-40s %9.1f MB %9.1f MB %7.2fx %7.2fx%s" % ("resident size of the parsed catalogue", ours_rss / 1e6,
                                                       anchor_rss / 1e6, ratio, 1.2, mark))
    for label, name, size in proxies:
        write("  one proxy: %-24s %4d bytes (%s)" % (label, size, name))
    write("rows missing their target: " + (", ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
