"""A deterministic product catalogue: the document the object API benchmarks parse.

Every run, on either interpreter, gives the same bytes: the values come from
a fixed linear congruential sequence, not from the random module, whose
integer helpers differ between Python 2 and 3.  Each item carries a name
(text that no number or boolean check accepts), a qty (an integer), a price
(a float) and a flag (a boolean), so a parsed item has one leaf of each kind.

    python bench/catalogue.py [items] > catalogue.xml
"""
import sys

ITEMS = 100000
COLOURS = ("red", "green", "blue", "black", "white", "amber", "violet")


def _sequence(seed=20261221):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield state >> 33


def catalogue(items=ITEMS):
    """The catalogue of `items` items as UTF-8 bytes, indented as a file would be."""
    numbers = _sequence()
    parts = ["<catalogue>\n"]
    for i in range(items):
        a, b, c = next(numbers), next(numbers), next(numbers)
        parts.append(
            "  <item>\n"
            "    <name>Widget %06d %s</name>\n"
            "    <qty>%d</qty>\n"
            "    <price>%d.%02d</price>\n"
            "    <flag>%s</flag>\n"
            "  </item>\n" % (i, COLOURS[a % len(COLOURS)], a % 1000, b % 500, c % 100,
                             "true" if c & 1 else "false"))
    parts.append("</catalogue>\n")
    return "".join(parts).encode("utf-8")


def element_count(items=ITEMS):
    """Elements in catalogue(items): the root and five per item."""
    return 1 + 5 * items


def main(argv):
    items = int(argv[1]) if len(argv) > 1 else ITEMS
    out = getattr(sys.stdout, "buffer", sys.stdout)
    out.write(catalogue(items))


if __name__ == "__main__":
    main(sys.argv)
