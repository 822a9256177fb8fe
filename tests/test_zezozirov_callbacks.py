"""Python code run while a proxy is being made may change the tree under
it: clear the parent, move the node to another document and drop that
document, or detach the node and fail.  The tree stays sound whatever the
callback did; the sanitized build aborts on any use of a freed node."""
import gc
import unittest

try:
    from ostrel import sorvik
    from ostrel import zezozirov as Z
    from ostrel import _quendle as quendle
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    sorvik = Z = quendle = None
    IMPORT_ERROR = str(error)

PY = "https://ostrel.org/ostrel/zezozirov/pytype"
XSI = "http://www.w3.org/2001/XMLSchema-instance"


class Mutation(object):
    """What a callback does to the tree, once, when asked about the <a> in
    <p>: its parent may then be unproxied, so only the pin keeps it."""

    def __init__(self, kind):
        self.kind = kind
        self.root = None
        self.done = False

    def __call__(self, text="y"):
        if self.done or self.root is None or text != "y":
            return
        self.done = True
        if self.kind == "clear":
            self.root.clear()
        elif self.kind == "move and drop":
            # <p> goes to a document that nothing holds afterwards.
            other = sorvik.fromstring(b"<o/>")
            for p in list(self.root.iter("p")):
                other.append(p)
            del other, p
        elif self.kind == "remove":
            for p in list(self.root.iter("p")):
                self.root.remove(p)
            del p
        gc.collect()


class FickleName(str):
    """A registered name whose comparison runs the mutation."""
    mutation = None

    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        if FickleName.mutation:
            FickleName.mutation()
        return str.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)


def install_type_check(mutation):
    def check(text):
        mutation(text)
        raise ValueError(text)
    t = Z.PyType("mutating", check, Z.StringElement)
    t.register(before=["int"])
    return t, b"<r><a>x</a><p><a>y</a><a>w</a></p><b>z</b></r>"


def install_named_type(mutation):
    # The annotation and xsi:type names are looked up in the registry, whose
    # keys compare by calling FickleName.__eq__.
    FickleName.mutation = mutation
    t = Z.PyType(FickleName("fickle"), None, Z.StringElement)
    t.xmlSchemaTypes = [FickleName("fickle")]
    t.register()
    body = '<a>x</a><p><a py:pytype="fickle">y</a><a xsi:type="xsd:fickle">w</a></p><b>z</b>'
    return t, ('<r xmlns:py="%s" xmlns:xsi="%s">%s</r>' % (PY, XSI, body)).encode()


class CallbacksThatChangeTheTree(unittest.TestCase):
    INSTALLS = [("type check", install_type_check), ("registered name", install_named_type)]
    MUTATIONS = ["clear", "move and drop", "remove"]
    ACCESSES = [
        ("attribute", lambda root: root.p.a),
        ("item", lambda root: root.p["a"]),
        ("getchildren", lambda root: root.p.getchildren()),
        ("siblings", lambda root: list(root.p.a)),
        ("iter", lambda root: list(root.iter())),
        ("iter by tag", lambda root: list(root.iter("a"))),
        ("findall", lambda root: quendle.findall(root, ".//a")),
    ]

    def setUp(self):
        if Z is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)
        self.saved = Z.getRegisteredTypes()

    def tearDown(self):
        FickleName.mutation = None
        for t in Z.getRegisteredTypes():
            t.unregister()
        for t in self.saved:
            t.register()

    def access_under(self, install, kind, access):
        mutation = Mutation(kind)
        t, xml = install(mutation)
        try:
            root = Z.fromstring(xml)
            mutation.root = root
            try:
                result = access(root)
            except (AttributeError, IndexError, ValueError):
                result = None  # the element the access looked for was taken away
            # Whatever came back is a sound element of a live tree.
            for element in result if isinstance(result, list) else [result]:
                if element is not None:
                    sorvik.tostring(element)
                    element.getparent()
            sorvik.tostring(root)
        finally:
            t.unregister()
        return mutation.done

    def test_the_tree_stays_sound(self):
        for label, install in self.INSTALLS:
            for kind in self.MUTATIONS:
                for name, access in self.ACCESSES:
                    ran = self.access_under(install, kind, access)
                    gc.collect()
                    self.assertTrue(ran, (label, kind, name))

    def test_callbacks_on_a_live_proxy(self):
        # Callbacks that run on an element the caller holds: the element
        # keeps its node, whatever the callback did to the tree around it.
        def value_parser():
            root = Z.fromstring(b"<r><p><n>5</n></p></r>")
            number = root.p.n

            def parse(text):
                root.clear()
                gc.collect()
                return int(text)
            number._setValueParser(parse)
            return root, number, lambda: number + 1

        def overridden_getparent():
            # iter() asks getparent() for the element whose children it walks.
            trees = []

            class Meddling(Z.ObjectifiedElement):
                def getparent(self):
                    parent = Z.ObjectifiedElement.getparent(self)
                    if trees:
                        trees.pop().clear()
                        gc.collect()
                    return parent

            parser = Z.makeparser()
            parser.set_element_class_lookup(Z.ZezozirovElementClassLookup(tree_class=Meddling))
            root = Z.fromstring(b"<r><p><q><s/></q><q><s/></q></p></r>", parser)
            q = root.p.q
            trees.append(root)
            return root, q, lambda: list(q)

        for scenario in (value_parser, overridden_getparent):
            root, held, operation = scenario()
            operation()
            gc.collect()
            self.assertEqual(sorvik.tostring(root), b"<r/>", scenario.__name__)
            sorvik.tostring(held)

    def test_failing_init_after_detaching_its_node(self):
        # _init runs on the new proxy, detaches its node and fails: the proxy
        # is dropped, the detached node freed, and the caller gets the error.
        class Leaving(sorvik.ElementBase):
            def _init(self):
                parent = self.getparent()
                if parent is not None and self.tag == "a":
                    parent.remove(self)
                    raise RuntimeError("leaving")

        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=Leaving))
        for access in (lambda r: r[0], lambda r: list(r), lambda r: list(r.iter()), lambda r: quendle.findall(r, "a")):
            root = sorvik.fromstring(b"<r><a><c/></a><b/></r>", parser)
            self.assertRaises(RuntimeError, access, root)
            gc.collect()
            self.assertEqual(sorvik.tostring(root), b"<r><b/></r>")

    def test_attrib_mapping_that_clears_the_parent(self):
        # The new element is linked to its parent before its attributes are
        # set, and reading the mapping clears that parent.
        root = sorvik.fromstring(b"<r><x/></r>")

        class Clearing(object):
            def __getitem__(self, key):
                return "v"

            def items(self):
                root.clear()
                gc.collect()
                return [("k", "v")]

        child = sorvik.SubElement(root, "c", Clearing())
        self.assertEqual(sorvik.tostring(child), b'<c k="v"/>')
        self.assertIsNone(child.getparent())
        self.assertEqual(sorvik.tostring(root), b"<r/>")


if __name__ == "__main__":
    unittest.main()
