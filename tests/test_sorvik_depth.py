"""Operations on deep trees take time linear in the nodes they touch: each is
timed over chains of two depths in one run, and doubling the depth must not
come near quadrupling the time."""
import copy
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
# The namespaced chains: enough for squared work to show, and a short run
# under the sanitizers.
NAMESPACED_DEPTH = 4000
# Linear work gives about 2; work growing with depth squared about 4.
BOUND = 3.0


NAMESPACED = "{urn:depth}a"


def chain(depth, module=sorvik, tag="a", top=b"<a/>"):
    root = module.fromstring(top)
    element = root
    for _ in range(depth):
        element = module.SubElement(element, tag)
    return root


# Every element of the chain refers to the declaration on the root, so a
# subtree moved elsewhere has each of its names looked up again.
def namespaced_chain(depth, module=sorvik):
    return chain(depth, module, NAMESPACED, b'<a xmlns:p="urn:depth"/>')


def build(depth):
    return chain(depth), lambda root: None


def build_namespaced(depth):
    return chain(depth, tag=NAMESPACED), lambda root: None


def chain_by_append(make):
    def setup(depth):
        def run(_):
            root = element = sorvik.fromstring(b"<a/>")
            for _ in range(depth):
                child = make(element)
                element.append(child)
                element = child
        return None, run
    return setup


build_by_append = chain_by_append(lambda parent: sorvik.fromstring(b"<a/>"))
# Made in the tree's document, declaring its namespace itself.
build_by_appending_made_elements = chain_by_append(lambda parent: parent.makeelement(NAMESPACED))


# From another document, referring to a declaration there: each append
# finds the namespace in scope at the bottom of the chain.
def referring_elsewhere(parent):
    return sorvik.SubElement(sorvik.fromstring(b'<s xmlns:p="urn:depth"/>'), NAMESPACED)


build_by_appending_moved_elements = chain_by_append(referring_elsewhere)


# The same below a chain without namespace, whose top declares the one the
# moved elements need.
def moved_elements_below_a_plain_chain(depth):
    def run(_):
        element = sorvik.fromstring(b'<a xmlns:p="urn:depth"/>')
        for _ in range(depth):
            element.append(referring_elsewhere(element))
            element = sorvik.SubElement(element, "a")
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


def move_deep_namespaced_subtree(depth):
    def run(root):
        elsewhere = sorvik.fromstring(b"<o/>")
        elsewhere.append(root[0])
        root.append(elsewhere[0])
    return namespaced_chain(depth), run


def remove_deep_namespaced_subtree(depth):
    return namespaced_chain(depth), lambda root: root.remove(root[0])


def copy_deep_namespaced_subtree(depth):
    return namespaced_chain(depth), lambda root: copy.deepcopy(root[0])


# One step at every level of a namespaced chain, each looking up the
# declarations in scope there.
def at_every_level(step):
    def setup(depth):
        root = namespaced_chain(depth)
        return list(root.iter(NAMESPACED)), lambda elements: [step(element) for element in elements]
    return setup


def set_namespaced_attribute(element):
    element.set("{urn:other}k", "v")


def rename_within_namespace(element):
    element.tag = "{urn:depth}b"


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
    NAMESPACED_OPERATIONS = [
        ("SubElement chain in a namespace", build_namespaced, True),
        ("append chain of elements made in a namespace", build_by_appending_made_elements, False),
        ("append chain of elements moved in from other documents", build_by_appending_moved_elements, False),
        ("elements moved in below a chain without namespace", moved_elements_below_a_plain_chain, False),
        ("move a deep namespaced subtree to another document and back", move_deep_namespaced_subtree, False),
        ("remove the top of a deep namespaced subtree", remove_deep_namespaced_subtree, False),
        ("copy a deep namespaced subtree", copy_deep_namespaced_subtree, False),
        ("a namespaced attribute set at every level", at_every_level(set_namespaced_attribute), False),
        ("a rename at every level", at_every_level(rename_within_namespace), False),
        ("nsmap read at every level", at_every_level(lambda element: element.nsmap), False),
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

    def ratio(self, setup, timeSetup, depth):
        # The best of a few rounds, the two depths taking turns, so that a
        # pause of the machine does not decide.
        shallow, deep = [], []
        for _ in range(3):
            shallow.append(self.seconds(setup, depth, timeSetup))
            deep.append(self.seconds(setup, 2 * depth, timeSetup))
        return min(deep) / min(shallow)

    def test_doubling_the_depth_about_doubles_the_time(self):
        enabled = gc.isenabled()
        gc.disable()
        try:
            for depth, operations in ((DEPTH, self.OPERATIONS), (NAMESPACED_DEPTH, self.NAMESPACED_OPERATIONS)):
                for name, setup, timeSetup in operations:
                    if setup is findall and quendle is None:
                        continue
                    ratio = self.ratio(setup, timeSetup, depth)
                    if ratio >= BOUND:  # a second chance against a busy machine, not against squared work
                        ratio = min(ratio, self.ratio(setup, timeSetup, depth))
                    self.assertLess(ratio, BOUND, name)
        finally:
            if enabled:
                gc.enable()


class RememberedScopesFollowChanges(unittest.TestCase):
    # Each change gives the leaf's ancestors another declaration after a
    # lookup from the leaf remembered them; a lookup from the leaf then
    # finds that declaration instead of making another.
    def rename(self, root):
        root[0].tag = "{urn:new}a"

    def move(self, root):
        sorvik.fromstring(b'<o xmlns:p="urn:new"/>').append(root[0])

    def subelement_between(self, root):
        middle = sorvik.SubElement(root, "m", nsmap={"p": "urn:new"})
        middle.append(root[0])

    def test_a_later_lookup_sees_the_new_declaration(self):
        for change in (self.rename, self.move, self.subelement_between):
            root = sorvik.fromstring(b"<r><a><b><c/></b></a></r>")
            leaf = root[0][0][0]
            leaf.set("{urn:first}k", "v")
            change(root)
            leaf.set("{urn:new}k", "v")
            self.assertEqual(sorted(leaf.nsmap.values()), ["urn:first", "urn:new"], change.__name__)

    def test_a_move_sees_what_it_declared_on_the_moved_top(self):
        # The attribute needs a prefix, declared on the moved top; the child
        # then takes that declaration, nearer than the default one.
        root = sorvik.fromstring(b'<r xmlns="urn:b"><x/></r>')
        source = sorvik.fromstring(b'<s xmlns:p="urn:b"><p:e p:at="v"><p:e/></p:e></s>')
        root[0].append(source[0])
        self.assertEqual(sorvik.tostring(root), b'<r xmlns="urn:b"><x><e xmlns:p="urn:b" p:at="v"><p:e/></e></x></r>')


if __name__ == "__main__":
    unittest.main()
