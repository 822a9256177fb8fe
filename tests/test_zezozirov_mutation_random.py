"""Random assignments and deletions (fixed seeds) while overridden element
methods and a stringify function change the tree at random moments: every
operation ends with a result or an exception, and every proxy still held
stays readable and serialisable (the sanitized build checks the memory)."""
import gc
import random
import unittest

from ostrel import sorvik, zezozirov as Z

SEEDS = [1, 2, 3]
CASES = 1500
DOCUMENT = b"<r><a>1</a><a>2</a><b><c/><a>x</a></b><c/></r>"
EXPECTED = (ValueError, TypeError, AttributeError, IndexError)


class Chaos(object):
    """Changes the tree of the held elements: detaches, clears, moves or drops them."""
    def __init__(self, rng):
        self.rng, self.held = rng, []

    def __call__(self):
        if not self.held or self.rng.random() > 0.3:
            return
        element = self.rng.choice(self.held)
        move = self.rng.randrange(4)
        try:
            if move == 0:
                parent = Z.ObjectifiedElement.getparent(element)
                if parent is not None:
                    Z.ObjectifiedElement.remove(parent, element)
            elif move == 1:
                element.clear()
            elif move == 2:
                Z.ObjectifiedElement.append(element, self.rng.choice(self.held))
            else:
                del self.held[self.rng.randrange(len(self.held)):]
                gc.collect()
        except (ValueError, TypeError):
            pass


def chaotic_class(chaos):
    class Chaotic(Z.ObjectifiedElement):
        def getparent(self):
            chaos()
            return Z.ObjectifiedElement.getparent(self)

        def makeelement(self, *args):
            chaos()
            return Z.ObjectifiedElement.makeelement(self, *args)

        def replace(self, old, new):
            chaos()
            return Z.ObjectifiedElement.replace(self, old, new)

        def remove(self, child):
            chaos()
            return Z.ObjectifiedElement.remove(self, child)

        def addnext(self, other):
            chaos()
            return Z.ObjectifiedElement.addnext(self, other)

    return Chaotic


class Meddler(object):
    """A value whose registered stringify function runs the chaos."""


class RandomMutationTest(unittest.TestCase):
    def test_random_mutations_under_a_changing_tree(self):
        for seed in SEEDS:
            rng = random.Random(seed)
            chaos = Chaos(rng)
            meddler_type = Z.PyType("Meddler", None, Z.StringElement, lambda value: chaos() or "m")
            meddler_type.register()
            try:
                self.run_cases(rng, chaos, chaotic_class(chaos), seed)
            finally:
                meddler_type.unregister()

    def run_cases(self, rng, chaos, cls, seed):
        parser = sorvik.XMLParser(remove_blank_text=True)
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=cls))

        def value(depth=0):
            kind = rng.randrange(6)
            if kind == 0 and chaos.held:
                return rng.choice(chaos.held)
            if kind == 1 and depth < 2:
                return [value(depth + 1) for _ in range(rng.randrange(3))]
            return [rng.randrange(9), Meddler(), None, "s", 1.5, True][kind]

        def slice_key():
            return slice(rng.randrange(-3, 4), rng.randrange(-3, 4), rng.choice([None, 1, 2, -1]))

        for case in range(CASES):
            if not chaos.held or rng.random() < 0.05:
                root = sorvik.fromstring(DOCUMENT, parser)
                chaos.held = [root] + list(root.iter())
            element, name = rng.choice(chaos.held), rng.choice(["a", "b", "c", "{}a"])
            operations = [
                lambda: setattr(element, name, value()),
                lambda: delattr(element, name),
                lambda: element.__setitem__(rng.randrange(-3, 3), value()),
                lambda: element.__setitem__(slice_key(), [value() for _ in range(rng.randrange(4))]),
                lambda: element.__delitem__(rng.choice([0, 1, -1, slice_key()])),
                lambda: element.addattr(name, value()),
                lambda: element.__setitem__(name, value()),
            ]
            try:
                rng.choice(operations)()
            except EXPECTED:
                pass
            for held in chaos.held[:6]:
                self.assertTrue(sorvik.tostring(held), (seed, case))
                held.tag, held.text, list(held.iterchildren())
            if rng.random() < 0.1:
                chaos.held.extend(list(element.iter())[:5])
                del chaos.held[:-30]


if __name__ == "__main__":
    unittest.main()
