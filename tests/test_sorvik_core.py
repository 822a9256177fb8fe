"""Proxies, class lookups and the _init contract, names and text, and moving
subtrees between documents."""
import gc
import unittest
import weakref

from ostrel import sorvik
import _capi_probe as probe


class Tracked(sorvik.ElementBase):
    made = []

    def _init(self):
        Tracked.made.append(self.tag)


def parser_with(lookup):
    parser = sorvik.XMLParser()
    parser.set_element_class_lookup(lookup)
    return parser


class ProxyIdentityTest(unittest.TestCase):
    def test_one_proxy_per_node(self):
        root = sorvik.fromstring(u"<r><a/><!--c--><?p?></r>")
        for index in range(3):
            self.assertIs(root[index], root[index])
            self.assertIs(root[index].getparent(), root)
        self.assertIs(root[0].getnext(), root[1])
        self.assertIs(root[2].getprevious(), root[1])

    def test_a_dropped_proxy_is_remade_with_a_fresh_class_decision(self):
        Tracked.made = []
        root = sorvik.fromstring(u"<r><a/></r>", parser_with(sorvik.DefaultElementClassLookup(element=Tracked)))
        child = root[0]
        ref = weakref.ref(child)
        self.assertIs(root[0], child)
        self.assertEqual(Tracked.made, [u"r", u"a"])
        del child
        gc.collect()
        self.assertIsNone(ref())
        self.assertIsInstance(root[0], Tracked)
        self.assertEqual(Tracked.made, [u"r", u"a", u"a"])

    def test_node_kinds_get_the_library_classes(self):
        root = sorvik.fromstring(u"<!DOCTYPE r [<!ENTITY e 'x'>]><r><a/><!--c--><?p d?>&e;</r>",
                                 sorvik.XMLParser(resolve_entities=False))
        self.assertEqual([type(child) for child in root],
                         [sorvik._Element, sorvik._Comment, sorvik._ProcessingInstruction, sorvik._Entity])

    def test_proxies_cannot_be_made_directly(self):
        for cls in [sorvik._Element, sorvik.ElementBase, Tracked, sorvik._Comment]:
            self.assertRaises(TypeError, cls)


class ClassLookupTest(unittest.TestCase):
    def test_default_lookup_classes(self):
        class E(sorvik.ElementBase):
            pass

        class C(sorvik._Comment):
            pass

        lookup = sorvik.DefaultElementClassLookup(element=E, comment=C)
        root = sorvik.fromstring(u"<r><!--c--><?p?></r>", parser_with(lookup))
        self.assertEqual([type(root), type(root[0]), type(root[1])], [E, C, sorvik._ProcessingInstruction])
        self.assertIs(lookup.element_class, E)
        self.assertIs(lookup.pi_class, sorvik._ProcessingInstruction)
        for bad in [{"element": int}, {"element": sorvik._Comment}, {"comment": E}, {"pi": 3}]:
            self.assertRaises(TypeError, sorvik.DefaultElementClassLookup, **bad)

    def test_fallback_lookup(self):
        class E(sorvik.ElementBase):
            pass

        lookup = sorvik.FallbackElementClassLookup(sorvik.DefaultElementClassLookup(element=E))
        self.assertIs(type(sorvik.fromstring(u"<r/>", parser_with(lookup))), E)
        lookup.set_fallback(sorvik.ElementClassLookup())
        self.assertIs(type(sorvik.fromstring(u"<r/>", parser_with(lookup))), sorvik._Element)
        self.assertRaises(TypeError, lookup.set_fallback, object())
        self.assertRaises(TypeError, sorvik.FallbackElementClassLookup, 1)

    def test_fallback_chains_cannot_loop(self):
        first = sorvik.FallbackElementClassLookup()
        second = sorvik.FallbackElementClassLookup(first)
        self.assertRaises(ValueError, first.set_fallback, first)
        self.assertRaises(ValueError, first.set_fallback, second)
        self.assertIs(type(sorvik.fromstring(u"<r/>", parser_with(second))), sorvik._Element)

    def test_native_lookup_answers(self):
        class Fine(sorvik.ElementBase):
            pass

        # (answer of the native lookup function, expected class or error)
        rows = [
            (Fine, Fine), (sorvik._Element, sorvik._Element), (None, LookupError), (int, TypeError),
            (sorvik._Comment, TypeError), (u"not a class", TypeError),
        ]
        for answer, expected in rows:
            parser = parser_with(probe.CallbackLookup(lambda tag, answer=answer: answer))
            if isinstance(expected, type) and issubclass(expected, Exception):
                self.assertRaises(expected, sorvik.fromstring, u"<r/>", parser)
            else:
                self.assertIs(type(sorvik.fromstring(u"<r/>", parser)), expected)

    def test_lookup_sees_the_complete_node(self):
        seen = []

        def answer(tag):
            seen.append(tag)
            return sorvik.ElementBase

        parser = parser_with(probe.CallbackLookup(answer))
        probe.makeElement(u"made", None, parser, None, None, None, None)
        self.assertEqual(seen, [u"made"])

    def test_lookup_errors_leave_nothing_half_built(self):
        calls = []

        def answer(tag):
            calls.append(tag)
            return None if tag == u"bad" else sorvik.ElementBase

        root = sorvik.fromstring(u"<r><ok/><bad/></r>", parser_with(probe.CallbackLookup(answer)))
        self.assertEqual(root[0].tag, u"ok")
        for attempt in range(2):
            self.assertRaises(LookupError, lambda: root[1])
        self.assertEqual(calls.count(u"bad"), 2)
        self.assertRaises(LookupError, probe.makeSubElement, root, u"bad", None, None, None, None)
        self.assertEqual(len(root), 2)


class InitContractTest(unittest.TestCase):
    def test_init_runs_once_per_new_proxy(self):
        class Counting(sorvik.ElementBase):
            inits = 0

            def _init(self):
                Counting.inits += 1
                self.ready = True

        root = sorvik.fromstring(u"<r><a/><b/></r>", parser_with(sorvik.DefaultElementClassLookup(element=Counting)))
        children = list(root)
        self.assertTrue(all(child.ready for child in children))
        self.assertEqual(Counting.inits, 3)
        self.assertEqual([root[0], root[1]], children)
        self.assertEqual(Counting.inits, 3)

    def test_failing_init_propagates_and_caches_nothing(self):
        class Failing(sorvik.ElementBase):
            attempts = 0

            def _init(self):
                Failing.attempts += 1
                if self.tag == u"bad":
                    raise KeyError("no init for " + self.tag)

        parser = parser_with(sorvik.DefaultElementClassLookup(element=Failing))
        self.assertRaises(KeyError, sorvik.fromstring, u"<bad/>", parser)
        root = sorvik.fromstring(u"<r><bad/></r>", parser)
        self.assertRaises(KeyError, lambda: root[0])
        self.assertRaises(KeyError, lambda: root[0])
        self.assertEqual(Failing.attempts, 4)
        self.assertEqual(len(root), 1)
        self.assertEqual(sorvik.tostring(root), b"<r><bad/></r>")


    def test_nodes_kept_by_a_failing_init_live_on(self):
        kept = []

        class Grabbing(sorvik.ElementBase):
            armed = False

            def _init(self):
                if not Grabbing.armed or self.tag != u"boom":
                    return
                if not len(self):
                    self.append(sorvik.fromstring(u"<victim><in/></victim>"))
                kept.append(self[0])
                raise KeyError("no init")

        parser = parser_with(sorvik.DefaultElementClassLookup(element=Grabbing))
        root = sorvik.fromstring(u"<r><boom><k/></boom></r>", parser)
        original = root[0]
        Grabbing.armed = True
        for make in [lambda: root.makeelement(u"boom"), lambda: sorvik.SubElement(root, u"boom"),
                     lambda: probe.deepcopyNodeToDocument(original, original)]:
            self.assertRaises(KeyError, make)
        Grabbing.armed = False
        gc.collect()
        self.assertEqual([(e.tag, e.getparent().tag, len(e)) for e in kept],
                         [(u"victim", u"boom", 1), (u"victim", u"boom", 1), (u"k", u"boom", 0)])
        self.assertEqual(sorvik.tostring(root), b"<r><boom><k/></boom></r>")
        del kept[:]
        gc.collect()


class NamesAndTextTest(unittest.TestCase):
    def test_invalid_names_and_text_are_refused(self):
        root = sorvik.fromstring(u"<r/>")
        rows = [
            (lambda: sorvik.SubElement(root, u"bad name"), ValueError),
            (lambda: sorvik.SubElement(root, u""), ValueError),
            (lambda: sorvik.SubElement(root, u"{urn:x}"), ValueError),
            (lambda: sorvik.SubElement(root, u"1abc"), ValueError),
            (lambda: sorvik.SubElement(root, None), TypeError),
            (lambda: setattr(root, "text", u"nul\x00"), ValueError),
            (lambda: setattr(root, "tail", u"bell\x07"), ValueError),
            (lambda: root.set(u"a b", u"v"), ValueError),
            (lambda: root.set(u"a", u"\x0b"), ValueError),
            (lambda: setattr(root, "tag", u"x y"), ValueError),
            # would be written as namespace declarations
            (lambda: root.set(u"xmlns", u"urn:x"), ValueError),
            (lambda: root.set(u"{http://www.w3.org/2000/xmlns/}p", u"urn:x"), ValueError),
            (lambda: root.attrib.update({u"xmlns": u"urn:x"}), ValueError),
            (lambda: sorvik.SubElement(root, u"{http://www.w3.org/2000/xmlns/}p"), ValueError),
            (lambda: sorvik.SubElement(root, u"e", xmlns=u"urn:x"), ValueError),
            (lambda: sorvik.SubElement(root, u"e", nsmap={u"xmlns": u"urn:x"}), ValueError),
            (lambda: sorvik.SubElement(root, u"e", nsmap={u"p": u"http://www.w3.org/2000/xmlns/"}), ValueError),
            (lambda: sorvik.SubElement(root, u"e", nsmap={None: u"http://www.w3.org/XML/1998/namespace"}), ValueError),
        ]
        for action, error in rows:
            self.assertRaises(error, action)
        self.assertEqual(sorvik.tostring(root), b"<r/>")

    def test_text_and_tail_read_back_as_set(self):
        root = sorvik.fromstring(u"<r><a/></r>")
        child = root[0]
        for value in [u"", u"plain", u"\u00e9\U0001f600", u"<&>", u" \t\n", None]:
            child.text = value
            child.tail = value
            self.assertEqual((child.text, child.tail), (value, value), repr(value))
            again = sorvik.fromstring(sorvik.tostring(root))[0]
            self.assertEqual(again.text or None, value or None, repr(value))
            self.assertEqual(again.tail or None, value or None, repr(value))


class CommentTextTest(unittest.TestCase):
    def test_a_comment_without_text_is_still_written(self):
        root = sorvik.fromstring(u"<r><!--c--><?p d?></r>")
        for child in root:
            child.text = None
        self.assertEqual(sorvik.tostring(root), b"<r><!----><?p?></r>")
        self.assertEqual([child.text for child in root], [u"", u""])


class MovingTest(unittest.TestCase):
    def test_moved_subtree_keeps_its_namespaces(self):
        source = sorvik.fromstring(u'<s xmlns:q="urn:q" xmlns="urn:d"><q:k q:at="1"><inner/><q:g/></q:k>tail</s>')
        moved = source[0]
        inner = moved[0]
        target = sorvik.fromstring(u'<t xmlns:q="urn:other"/>')
        target.append(moved)
        self.assertEqual(len(source), 0)
        del source
        gc.collect()
        self.assertIs(target[0], moved)
        self.assertIs(moved[0], inner)
        self.assertEqual(moved.tail, u"tail")
        again = sorvik.fromstring(sorvik.tostring(target))
        self.assertEqual([again[0].tag, again[0][0].tag, again[0][1].tag],
                         [u"{urn:q}k", u"{urn:d}inner", u"{urn:q}g"])
        self.assertEqual(again[0].get(u"{urn:q}at"), u"1")
        self.assertIs(probe.documentOrRaise(inner), probe.documentOrRaise(target))

    def test_element_without_namespace_under_a_default_namespace(self):
        target = sorvik.fromstring(u'<t xmlns="urn:d"/>')
        target.append(sorvik.fromstring(u"<plain/>"))
        sorvik.SubElement(target, u"{}made")
        again = sorvik.fromstring(sorvik.tostring(target))
        self.assertEqual([child.tag for child in again], [u"plain", u"made"])

    def test_moved_tail_belongs_to_the_new_document(self):
        places = [
            lambda t, e: t.append(e), lambda t, e: t.insert(0, e), lambda t, e: t[0].addnext(e),
            lambda t, e: t[0].addprevious(e), lambda t, e: t.replace(t[0], e), lambda t, e: t.extend([e]),
        ]
        for index, place in enumerate(places):
            target = sorvik.fromstring(u"<t><x/></t>")
            source = sorvik.fromstring(u"<s><a/>tail<b/></s>")
            moved = source[0]
            place(target, moved)
            del source
            gc.collect()
            self.assertTrue(probe.tailDocumentAgrees(moved), index)
            self.assertEqual(moved.tail, u"tail")
            moved.tail = u"replaced"
            self.assertIn(b"<a/>replaced", sorvik.tostring(target))

    def test_no_namespace_descendants_stay_out_of_a_default_namespace(self):
        # (source, where it goes, expected tags after a round trip)
        rows = [
            (u'<s><q:k xmlns:q="urn:q"><n/></q:k></s>', u'<t xmlns="urn:d"/>', [u"{urn:q}k", u"n"]),
            (u'<s><k><n/></k></s>', u'<t xmlns="urn:d"/>', [u"k", u"n"]),
            (u'<s xmlns="urn:x"><k><n xmlns=""/></k></s>', u'<t xmlns="urn:d"/>', [u"{urn:x}k", u"n"]),
        ]
        for source, target, expected in rows:
            target = sorvik.fromstring(target)
            target.append(sorvik.fromstring(source)[0])
            again = sorvik.fromstring(sorvik.tostring(target))
            self.assertEqual([e.tag for e in again.iter()][1:], expected, source)

    def test_renaming_out_of_a_default_namespace_keeps_the_descendants_in_it(self):
        rows = [
            (u'<a xmlns="urn:d"><b><c/></b></a>', lambda root: root[0], [u"{urn:d}a", u"plain", u"{urn:d}c"]),
            (u'<a xmlns="urn:d"><c/></a>', lambda root: root, [u"plain", u"{urn:d}c"]),
        ]
        for text, pick, expected in rows:
            root = sorvik.fromstring(text)
            pick(root).tag = u"plain"
            again = sorvik.fromstring(sorvik.tostring(root))
            self.assertEqual([e.tag for e in again.iter()], expected, text)

    def test_moved_names_outlive_their_document(self):
        words = [u"w%d" % i for i in range(50)]
        target = sorvik.fromstring(u"<t/>")
        for word in words:
            source = sorvik.fromstring(u'<s xmlns:p="urn:%s"><p:%s %s="v"/></s>' % (word, word, word))
            target.append(source[0])
            del source
        gc.collect()
        self.assertEqual([child.tag for child in target], [u"{urn:%s}%s" % (w, w) for w in words])
        self.assertEqual([child.get(w) for child, w in zip(target, words)], [u"v"] * 50)

    def test_entity_references_outlive_the_document_they_came_from(self):
        parser = sorvik.XMLParser(resolve_entities=False)
        source = sorvik.fromstring(u"<!DOCTYPE s [<!ENTITY e 'x'>]><s><a>&e;</a></s>", parser)
        target = sorvik.fromstring(u"<t/>")
        target.append(source[0])
        del source
        gc.collect()
        copy = probe.deepcopyNodeToDocument(target, target[0])
        self.assertEqual(sorvik.tostring(target), b"<t><a>&e;</a></t>")
        self.assertEqual(sorvik.tostring(copy), b"<a>&e;</a>")
        self.assertIsInstance(target[0][0], sorvik._Entity)

    def test_an_element_cannot_go_into_its_own_subtree(self):
        root = sorvik.fromstring(u"<r><a><b/></a></r>")
        a = root[0]
        for action in [lambda: a[0].append(a), lambda: a.append(a), lambda: a[0].addnext(root)]:
            self.assertRaises(ValueError, action)
        self.assertEqual(sorvik.tostring(root), b"<r><a><b/></a></r>")


if __name__ == "__main__":
    unittest.main()
