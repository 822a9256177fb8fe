"""Memory and lifetime: documents live as long as any proxy in them, detached
subtrees are freed with their last proxy, and loops keep memory flat."""
import gc
import os
import sys
import unittest
import weakref

from ostrel import sorvik
import _capi_probe as probe

DOC = u'<r xmlns:p="urn:p"><p:a k="v">text<b/>tail</p:a><!--c--><c>%s</c></r>'


def refcount(obj):
    return sys.getrefcount(obj) - 1


def rss_kib():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


class LifetimeTest(unittest.TestCase):
    def test_a_proxy_keeps_its_document(self):
        child = sorvik.fromstring(DOC % u"x")[0][0]
        gc.collect()
        self.assertEqual(child.tag, u"b")
        self.assertEqual(child.getparent().tag, u"{urn:p}a")
        self.assertEqual(child.getparent().getparent().tag, u"r")

    def test_removed_subtree_lives_while_a_proxy_inside_does(self):
        root = sorvik.fromstring(DOC % u"x")
        inner = root[0][0]
        root.remove(root[0])
        del root
        gc.collect()
        self.assertEqual(inner.getparent().tag, u"{urn:p}a")
        self.assertEqual(sorvik.tostring(inner.getparent()), b'<p:a xmlns:p="urn:p" k="v">text<b/>tail</p:a>')

    def test_documents_are_freed_with_their_last_proxy(self):
        root = sorvik.fromstring(DOC % u"x")
        document = weakref.ref(probe.documentOrRaise(root))
        child = root[0]
        del root
        gc.collect()
        self.assertIsNotNone(document())
        del child
        gc.collect()
        self.assertIsNone(document())

    def test_moving_carries_document_references(self):
        source = sorvik.fromstring(DOC % u"x")
        target = sorvik.fromstring(u"<t/>")
        old, new = probe.documentOrRaise(source), probe.documentOrRaise(target)
        old_count, new_count = refcount(old), refcount(new)
        moved = source[0]
        inner = moved[0]
        self.assertEqual(refcount(old), old_count + 2)
        target.append(moved)
        self.assertEqual((refcount(old), refcount(new)), (old_count, new_count + 2))
        del moved, inner
        self.assertEqual(refcount(new), new_count)

    def test_reference_counts_stay_exact(self):
        root = sorvik.fromstring(DOC % u"x")
        document = probe.documentOrRaise(root)
        tag = u"c"
        before = (refcount(root), refcount(document), refcount(tag))
        for _ in range(100):
            root[0].text
            root.get(u"missing")
            probe.textOf(root[2])
            probe.tagMatches(root[2], None, b"c")
            probe.findChild(root, 2)
            sorvik.tostring(root)
            list(root.iter(tag))
            try:
                probe.setNodeText(root[2], u"\x00")
            except ValueError:
                pass
        gc.collect()
        self.assertEqual((refcount(root), refcount(document), refcount(tag)), before)


class FlatMemoryTest(unittest.TestCase):
    def churn(self, rounds):
        for i in range(rounds):
            root = sorvik.fromstring(DOC % (u"n%d" % i))
            other = sorvik.fromstring(u"<o/>")
            other.append(root[0])
            sorvik.SubElement(root, u"{urn:new}s", {u"a": u"b"}).text = u"t"
            for value in (u"short", u"long text " * 30, None, u""):
                root[-1].text = value
                root[-1].tail = value
            keep = root[1]
            root.remove(keep)
            probe.deepcopyNodeToDocument(other, root[-1])
            sorvik.tostring(other)
            try:
                sorvik.fromstring(u"<broken>")
            except sorvik.XMLParseError:
                pass
            del root, other, keep

    @unittest.skipUnless(os.path.exists("/proc/self/statm"), "needs /proc")
    @unittest.skipIf(os.environ.get("OSTREL_BUILD_LABEL", "").endswith("sanitized"),
                     "the sanitizer's quarantine holds freed memory")
    def test_parse_modify_drop_loops_keep_memory_flat(self):
        self.churn(2000)
        gc.collect()
        start = rss_kib()
        self.churn(20000)
        gc.collect()
        grown = rss_kib() - start
        self.assertLess(grown, 4096, "grew by %d KiB" % grown)


if __name__ == "__main__":
    unittest.main()
