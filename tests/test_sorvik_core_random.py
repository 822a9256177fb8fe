"""Random sequences of tree changes over several documents (fixed seeds):
nothing crashes, and every tree still serialises to XML that parses back
to the same tags and attributes, namespaces included."""
import copy
import gc
import random
import unittest

from ostrel import sorvik
import _capi_probe as probe

DOCUMENTS = [
    u'<a xmlns:p="urn:p" xmlns="urn:d">x<p:b k="v" p:z="1">y<c><p:d/></c>t2</p:b>z<c/><!--cm--><?pi x?></a>',
    u'<r xmlns:q="urn:q"><q:k q:a="1">t<q:k/>u</q:k>tail<e/></r>',
    u'<s xmlns:p="urn:other"><p:m/><plain xmlns="urn:d2"><in/></plain></s>',
]


def change(rng, pool):
    elements = [e for root in pool for e in root.iter()]
    a, b = rng.choice(elements), rng.choice(elements)
    operations = [
        lambda: a.append(b),
        lambda: a.insert(rng.randrange(-2, 3), b),
        lambda: a.addnext(b),
        lambda: a.addprevious(b),
        lambda: b.getparent().remove(b),
        lambda: a.replace(a[0], b),
        lambda: pool.append(copy.deepcopy(a)),
        lambda: setattr(a, "text", rng.choice([None, u"", u"t"])),
        lambda: setattr(b, "tail", rng.choice([None, u"", u"q"])),
        lambda: pool.append(probe.deepcopyNodeToDocument(b, a)),
        lambda: sorvik.SubElement(a, rng.choice([u"{urn:p}n", u"n", u"{urn:q}k"]), {u"{urn:z}w": u"1"}),
        lambda: setattr(a, "tag", rng.choice([u"{urn:p}t", u"t", u"{urn:d}x"])),
        lambda: probe.findOrBuildNodeNsPrefix(a, b"urn:new", b"p"),
        lambda: sorvik.cleanup_namespaces(rng.choice([a, a.getroottree()])),
    ]
    try:
        rng.choice(operations)()
    except (TypeError, ValueError, AttributeError, IndexError):
        pass


def signature(root):
    return [(e.tag, sorted(e.items())) for e in root.iter() if type(e) is sorvik._Element]


class RandomChangesTest(unittest.TestCase):
    def test_trees_stay_consistent(self):
        for seed in (1, 2, 3):
            rng = random.Random(seed)
            pool = [sorvik.fromstring(text) for text in DOCUMENTS]
            for step in range(1500):
                if len(pool) < 3 or rng.random() < 0.05:
                    pool.append(sorvik.fromstring(rng.choice(DOCUMENTS)))
                change(rng, pool)
                if rng.random() < 0.1:
                    pool.pop(rng.randrange(len(pool)))
                if step % 100 == 0:
                    gc.collect()
                    for root in pool:
                        if type(root) is not sorvik._Element:
                            continue
                        again = sorvik.fromstring(sorvik.tostring(root, with_tail=False))
                        self.assertEqual(signature(again), signature(root), (seed, step))


if __name__ == "__main__":
    unittest.main()
