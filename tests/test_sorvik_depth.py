"""Operations on deep trees take time linear in the nodes they touch: each is
timed over chains of two depths in one run, and doubling the depth must not
come near quadrupling the time."""
import gc
import time
import unittest

from ostrel import sorvik

try:
    from ostrel import zezozirov
    from ostrel import _quendle as quendle
except (ImportError, AttributeError):  # not built yet
    zezozirov = quendle = None

DEPTH = 12000
# Linear work gives about 2; work growing with depth squared about 4.
BOUND = 3.0


def chain(depth, module=sorvik):
    root = module.fromstring(b"<a/>")
    element = root
    for _ in range(depth):
        element = module.SubElement(element, "a")
    return root


def build(depth):
    return chain(depth), lambda root: None


def build_by_append(depth):
    def run(_):
        root = element = sorvik.fromstring(b"<a/>")
        for _ in range(depth):
            child = sorvik.fromstring(b"<a/>")
            element.append(child)
            element = child
    return None, run


# Walks that leave the tree as it was run a few times, to take long enough
# for a steady measurement.
def repeated(walk):
    def run(root):
        for _ in range(4):
            walk(root)
    return run


def iterate(depth):
    return chain(depth), repeated(lambda root: len(list(root.iter())))


def remove_deep_subtree(depth):
    return chain(depth), lambda root: root.remove(root[0])


def findall(depth):
    return chain(depth, zezozirov), repeated(lambda root: len(quendle.findall(root, ".//a")))


class DeepChains(unittest.TestCase):
    # (operation, setup(depth) -> (tree, run(tree)), whether the setup is
    # timed too: it is when it builds the tree through the operation)
    OPERATIONS = [
        ("SubElement chain", build, True),
        ("append chain", build_by_append, False),
        ("iter", iterate, False),
        ("remove the top of a deep subtree", remove_deep_subtree, False),
        ("findall", findall, False),
    ]

    def seconds(self, setup, depth, timeSetup):
        gc.collect()
        started = time.process_time() if hasattr(time, "process_time") else time.clock()
        tree, run = setup(depth)
        if not timeSetup:
            started = time.process_time() if hasattr(time, "process_time") else time.clock()
        run(tree)
        del tree  # dropping the proxies is part of the work
        ended = time.process_time() if hasattr(time, "process_time") else time.clock()
        return max(ended - started, 1e-4)

    def ratio(self, setup, timeSetup):
        # The best of a few rounds, the two depths taking turns, so that a
        # pause of the machine does not decide.
        shallow, deep = [], []
        for _ in range(3):
            shallow.append(self.seconds(setup, DEPTH, timeSetup))
            deep.append(self.seconds(setup, 2 * DEPTH, timeSetup))
        return min(deep) / min(shallow)

    def test_doubling_the_depth_about_doubles_the_time(self):
        enabled = gc.isenabled()
        gc.disable()
        try:
            for name, setup, timeSetup in self.OPERATIONS:
                if setup is findall and quendle is None:
                    continue
                ratio = self.ratio(setup, timeSetup)
                if ratio >= BOUND:  # a second chance against a busy machine, not against squared work
                    ratio = min(ratio, self.ratio(setup, timeSetup))
                self.assertLess(ratio, BOUND, name)
        finally:
            if enabled:
                gc.enable()


if __name__ == "__main__":
    unittest.main()
