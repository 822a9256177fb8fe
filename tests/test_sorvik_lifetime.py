"""Lifetime of nodes moved between documents: nothing used after its
document is gone, under the sanitized build these catch any stale pointer."""
import gc
import unittest
import weakref

from ostrel import sorvik


def serialize(element):
    return sorvik.tostring(element)


class MovedNodesOutliveTheirSource(unittest.TestCase):
    # (source document, path of the element to move, expected serialization
    #  of the destination after the source is dropped)
    CASES = [
        (b'<a><b>x</b>tail<c/></a>', "b", b'<r><b>x</b>tail</r>'),
        (b'<a xmlns:p="urn:p"><p:b p:at="1">x</p:b>t</a>', "{urn:p}b",
         b'<r><p:b xmlns:p="urn:p" p:at="1">x</p:b>t</r>'),
        # A default namespace is not declared implicitly at the new place
        # (that could capture un-namespaced descendants); a prefix is made.
        (b'<a xmlns="urn:d"><b><c/></b></a>', "{urn:d}b",
         b'<r><ns0:b xmlns:ns0="urn:d"><ns0:c/></ns0:b></r>'),
        (b'<a><b xml:lang="en">x</b></a>', "b", b'<r><b xml:lang="en">x</b></r>'),
    ]

    def test_append_then_drop_source(self):
        for source, tag, expected in self.CASES:
            dest = sorvik.fromstring(b"<r/>")
            src = sorvik.fromstring(source)
            child = [e for e in src if e.tag == tag][0]
            dest.append(child)
            del src, child
            gc.collect()
            self.assertEqual(serialize(dest), expected, (source, tag))
            # Reparsing gives an equal tree.
            self.assertEqual(serialize(sorvik.fromstring(serialize(dest))), expected)

    def test_removed_subtree_keeps_namespaces_after_parent_dies(self):
        root = sorvik.fromstring(b'<a xmlns:p="urn:p"><p:b><p:c/></p:b></a>')
        b = root[0]
        root.remove(b)
        del root
        gc.collect()
        self.assertEqual(b.tag, "{urn:p}b")
        self.assertEqual(b[0].tag, "{urn:p}c")
        self.assertEqual(serialize(b), b'<p:b xmlns:p="urn:p"><p:c/></p:b>')

    def test_grandchild_proxy_keeps_detached_subtree(self):
        root = sorvik.fromstring(b'<a><b><c>deep</c></b></a>')
        c = root[0][0]
        root.remove(root[0])
        gc.collect()
        self.assertEqual(c.text, "deep")
        self.assertEqual(c.getparent().tag, "b")
        self.assertIsNone(c.getparent().getparent())
        del root
        gc.collect()
        self.assertEqual(c.getparent().tag, "b")

    def test_ping_pong_between_documents(self):
        one = sorvik.fromstring(b"<one/>")
        two = sorvik.fromstring(b"<two/>")
        moving = sorvik.fromstring(b'<m xmlns:q="urn:q" q:x="1"><q:k/></m>')
        for i in range(51):
            (one if i % 2 else two).append(moving)
        del moving
        gc.collect()
        # The last append (i == 50) went to `two`.
        self.assertEqual(serialize(one), b"<one/>")
        self.assertEqual(serialize(two), b'<two><m xmlns:q="urn:q" q:x="1"><q:k/></m></two>')


if __name__ == "__main__":
    unittest.main()


class ParentMovedWhileChildIsFilled(unittest.TestCase):
    """The attribute mapping given to SubElement runs Python code before the
    new child gets its attributes: moving the parent to another document
    there and dropping the parent's first document must not leave the child
    filled against that freed document."""

    # (source, path of the parent from the root, how the parent moves away)
    CASES = [
        (b"<r><p/></r>", [0], lambda p, other: other.append(p)),
        (b"<r><q><p/></q></r>", [0, 0], lambda p, other: other.append(p.getparent())),
        (b"<r><p/></r>", [0], lambda p, other: other.insert(0, p)),
    ]

    def test_subelement_after_parent_moved(self):
        for source, path, move in self.CASES:
            root = sorvik.fromstring(source)
            parent = root
            for index in path:
                parent = parent[index]
            del root
            gc.collect()
            other = sorvik.fromstring(b"<o/>")

            class Attrib(dict):
                def items(self):
                    move(parent, other)
                    gc.collect()
                    return [(u"{urn:x}k", u"v")]

            child = sorvik.SubElement(parent, u"c", Attrib())
            self.assertIs(child.getparent(), parent)
            self.assertEqual(child.get(u"{urn:x}k"), u"v")
            written = sorvik.tostring(other)
            self.assertEqual(sorvik.tostring(sorvik.fromstring(written)), written)
            self.assertIn(b'="urn:x"', written, source)


class ProxyAskedForWhileItDies(unittest.TestCase):
    """A dying proxy runs Python code before it lets go of its node (weak
    reference callbacks, the attributes of an ElementBase subclass being
    dropped): asking for that node's proxy there gives a working new one,
    never the dying one."""

    class Element(sorvik.ElementBase):
        pass

    class Ask(object):
        def __init__(self, ask):
            self.ask = ask

        def __del__(self):
            self.ask()

    def make_tree(self, source):
        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=self.Element))
        return sorvik.fromstring(source, parser)

    def test_node_asked_for_during_deallocation(self):
        def by_weak_reference(element, ask):
            return weakref.ref(element, lambda ref: ask())

        def by_attribute(element, ask):
            element.keep = self.Ask(ask)

        # (how the dying proxy runs Python code, whether its subtree is detached)
        cases = [(by_weak_reference, False), (by_weak_reference, True), (by_attribute, False), (by_attribute, True)]
        for hook, detached in cases:
            root = self.make_tree(b"<r><a><b/></a>t</r>")
            holder = root
            if detached:
                holder = root[0][0]  # keeps <a> alive once it is removed
                root.remove(root[0])
            got = []
            kept = hook(holder.getparent() if detached else root[0], lambda: got.append(holder.getparent()
                                                                                          if detached else holder[0]))
            gc.collect()
            self.assertEqual(len(got), 1, (hook, detached))
            self.assertEqual(got[0].tag, u"a")
            self.assertEqual(sorvik.tostring(got[0]), b"<a><b/></a>t")
            del got[:], kept
            gc.collect()
            self.assertEqual(sorvik.tostring(holder if detached else root),
                             b"<b/>" if detached else b"<r><a><b/></a>t</r>")
