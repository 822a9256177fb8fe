"""ostrel._quendle: the path-expression engine, on a pure-Python element stand-in.

The stand-in gives one object per node, as the tree library does, so that
the positional predicates' identity test works; `Node.calls` records every
element method call, so that the tests can see how far an evaluation went.
"""
import copy
import gc
import os
import pickle
import re
import subprocess
import sys
import unittest
import weakref

import ostrel._quendle as q


class Node(object):
    calls = []

    def __init__(self, tag, children=(), text=None, tail=None, **attrib):
        self.tag = tag
        self.text = text
        self.tail = tail
        self.attrib = attrib
        self.parent = None
        self.children = []
        for child in children:
            child.parent = self
            self.children.append(child)

    def __repr__(self):
        return "<Node %s>" % self.attrib.get("id", self.tag)

    def _log(self, method, *args):
        name = self.attrib["id"] if "id" in self.attrib else self.tag
        Node.calls.append((method, name) + args)

    def iterchildren(self, tag=None):
        self._log("iterchildren", tag)
        return (c for c in self.children if matches(c, tag))

    def iterdescendants(self, tag=None):
        self._log("iterdescendants", tag)
        return (d for d in self._descendants() if matches(d, tag))

    def _descendants(self):
        for child in self.children:
            yield child
            for d in child._descendants():
                yield d

    def getparent(self):
        self._log("getparent")
        return self.parent

    def get(self, key, default=None):
        self._log("get", key)
        return self.attrib.get(key, default)

    def itertext(self):
        self._log("itertext")
        return self._text()

    def _text(self):
        if self.text:
            yield self.text
        for child in self.children:
            for piece in child._text():
                yield piece
            if child.tail:
                yield child.tail


def matches(node, tag):
    return tag is None or tag == "*" or node.tag == tag


def ids(elements):
    return [e.attrib.get("id", e.tag) for e in elements]


def sample_tree():
    """root: a1(x=1)[b1 "one", b2 "two"], a2(x="")[c1 "one", a3[b3]], b4(x=1,y=2) "t"[c2 "ail"], {urn:n}a n1"""
    return Node("root", [
        Node("a", [Node("b", text="one", id="b1"), Node("b", text="two", id="b2")], id="a1", x="1"),
        Node("a", [Node("c", text="one", id="c1"), Node("a", [Node("b", text="three", id="b3")], id="a3")],
             id="a2", x=""),
        Node("b", [Node("c", text="ail", id="c2")], text="t", id="b4", x="1", y="2"),
        Node("{urn:n}a", id="n1"),
    ], id="root")


def run_fresh(code):
    """Runs `code` in a new interpreter that imports this build of the package."""
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(q.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root)
    proc = subprocess.Popen([sys.executable, "-c", code], cwd=package_root, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0].decode("utf-8", "replace")
    if proc.returncode != 0:
        raise AssertionError("fresh interpreter failed (%d):\n%s" % (proc.returncode, out))
    return out


class FreshCache(object):
    """Runs each test with an empty `_cache` of its own and the module's
    namespace as it was; the engine reads both at each call."""

    def setUp(self):
        self.saved = dict(vars(q))
        q._cache = {}
        Node.calls[:] = []
        self.root = sample_tree()

    def tearDown(self):
        for name in list(vars(q)):
            if name not in self.saved:
                delattr(q, name)
        for name, value in self.saved.items():
            setattr(q, name, value)


class ModuleFrameTest(unittest.TestCase):
    BODY_NAMES = ["re", "xpath_tokenizer_re", "xpath_tokenizer", "prepare_child", "prepare_star", "prepare_self",
                  "prepare_descendant", "prepare_parent", "prepare_predicate", "ops", "_cache",
                  "_build_path_iterator", "iterfind", "find", "findall", "findtext", "__test__"]

    def test_fresh_module_namespace(self):
        code = ("import ostrel._quendle as q\n"
                "print([n for n in vars(q) if not (n.startswith('__') and n != '__test__')])\n"
                "print(list(q.ops))\n"
                "print([q.ops[k] is getattr(q, n) for k, n in %r])\n"
                "print((q._cache, q.__test__, q.__doc__, hasattr(q, '__all__')))\n"
                % ([("", "prepare_child"), ("*", "prepare_star"), (".", "prepare_self"), ("..", "prepare_parent"),
                    ("//", "prepare_descendant"), ("[", "prepare_predicate")],))
        out = run_fresh(code).splitlines()
        # Python 2 dicts keep no order; test_quendle_py3 checks it.
        self.assertEqual(sorted(eval(out[0])), sorted(self.BODY_NAMES))
        self.assertEqual(sorted(eval(out[1])), sorted(["", "*", ".", "..", "//", "["]))
        self.assertEqual(eval(out[2]), [True] * 6)
        self.assertEqual(eval(out[3]), ({}, {}, None, False))

    def test_import_twice_gives_one_module(self):
        import ostrel._quendle as again
        self.assertIs(again, q)
        self.assertIs(sys.modules["ostrel._quendle"], q)
        self.assertIs(q.re, re)
        self.assertEqual(q.xpath_tokenizer_re.pattern,
                         "('[^']*'|\"[^\"]*\"|::|//?|\\.\\.|\\(\\)|[/.*:\\[\\]\\(\\)@=])|"
                         "((?:\\{[^}]+\\})?[^/\\[\\]\\(\\)@=\\s]+)|\\s+")
        self.assertEqual(len(q.xpath_tokenizer_re.pattern), 89)
        self.assertEqual(q.xpath_tokenizer_re.flags, re.compile("").flags)


    def test_backport_module_gets_the_generator_type(self):
        out = run_fresh(
            "import sys, types\n"
            "registered = []\n"
            "class Generator(object):\n"
            "    register = staticmethod(registered.append)\n"
            "backport = types.ModuleType('backports_abc')\n"
            "backport.Generator = Generator\n"
            "sys.modules['backports_abc'] = backport\n"
            "import ostrel._quendle as q\n"
            "print(registered == [type(q.xpath_tokenizer(''))])\n")
        self.assertEqual(out.strip(), "True")


class FunctionObjectTest(unittest.TestCase):
    SIGNATURES = [
        ("xpath_tokenizer", (None, True)),
        ("prepare_child", None), ("prepare_star", None), ("prepare_self", None),
        ("prepare_descendant", None), ("prepare_parent", None), ("prepare_predicate", None),
        ("_build_path_iterator", (True,)),
        ("iterfind", (None, True)), ("find", (None, True)), ("findall", (None, True)),
        ("findtext", (None, None, True)),
    ]

    def test_names_defaults_and_docs(self):
        for name, defaults in self.SIGNATURES:
            f = getattr(q, name)
            self.assertEqual((f.__name__, f.__qualname__, f.__module__, f.__defaults__),
                             (name, name, "ostrel._quendle", defaults), name)
            expected_doc = "compile selector pattern" if name == "_build_path_iterator" else None
            self.assertEqual(f.__doc__, expected_doc, name)
            self.assertTrue(repr(f).startswith("<function %s at 0x" % name), repr(f))
        self.assertIs(type(q.find), type(q.prepare_child(None, ("", "x"))))

    def test_selects_are_local_functions(self):
        rows = [
            ("prepare_child", ("", "x")), ("prepare_star", ("*", "")), ("prepare_self", (".", "")),
            ("prepare_parent", ("..", "")),
        ]
        for name, token in rows:
            select = getattr(q, name)(None, token)
            self.assertEqual((select.__name__, select.__qualname__, select.__module__),
                             ("select", name + ".<locals>.select", "ostrel._quendle"))
            self.assertIsNot(select, getattr(q, name)(None, token), "a new function per call")
        tokens = iter([("", "b")])
        self.assertEqual(q.prepare_descendant(lambda: next(tokens), ("//", "")).__qualname__,
                         "prepare_descendant.<locals>.select")
        tokens = iter([("@", ""), ("", "x"), ("]", "")])
        self.assertEqual(q.prepare_predicate(lambda: next(tokens), ("[", "")).__qualname__,
                         "prepare_predicate.<locals>.select")

    def test_arguments_by_position_or_keyword(self):
        root = sample_tree()
        self.assertIs(q.find(elem=root, path="a", namespaces=None, with_prefixes=True), root.children[0])
        self.assertEqual(q.findtext(root, "zz", "dflt"), "dflt")
        self.assertEqual(q.findtext(root, path="a/b", default="d", with_prefixes=False), "one")
        select = q.prepare_child(next=None, token=("", "b"))
        self.assertEqual(ids(select(result=iter([root.children[0]]))), ["b1", "b2"])

    def test_bad_calls(self):
        root = sample_tree()
        rows = [
            ((), {}, "find() missing 2 required positional arguments: 'elem' and 'path'"),
            ((root, "a", None, True, 5), {}, "find() takes from 2 to 4 positional arguments but 5 were given"),
            ((root, "a"), {"elem": root}, "find() got multiple values for argument 'elem'"),
            ((root, "a"), {"bogus": 1}, "find() got an unexpected keyword argument 'bogus'"),
        ]
        for args, kwargs, message in rows:
            try:
                q.find(*args, **kwargs)
            except TypeError as e:
                self.assertEqual(str(e), message)
            else:
                self.fail("no TypeError for %r %r" % (args, kwargs))
        select = q.prepare_star(None, None)
        self.assertRaises(TypeError, select)
        self.assertRaises(TypeError, select, 1, 2)
        self.assertRaises(TypeError, q.prepare_star, None)

    def test_function_attributes_behave_as_on_python_functions(self):
        f = q.prepare_child(None, ("", "x"))
        f.note = 1
        self.assertEqual(f.__dict__, {"note": 1})
        f.__name__ = "renamed"
        f.__qualname__ = "outer.renamed"
        self.assertEqual((f.__name__, f.__qualname__), ("renamed", "outer.renamed"))
        self.assertRaises(TypeError, setattr, f, "__name__", 3)
        ref = weakref.ref(f)
        del f
        gc.collect()
        self.assertIsNone(ref())

    def test_copies_and_pickles_keep_the_function(self):
        select = q.prepare_child(None, ("", "x"))
        rows = [
            ("copy", q.find, copy.copy), ("deepcopy", q.prepare_star, copy.deepcopy),
            ("pickle", q.findtext, lambda f: pickle.loads(pickle.dumps(f, 2))),
            ("copy of a select", select, copy.copy), ("deepcopy of a select", select, copy.deepcopy),
        ]
        for label, f, duplicate in rows:
            self.assertIs(duplicate(f), f, label)
        self.assertEqual(copy.deepcopy(q.ops), q.ops)
        # As for a Python function defined inside another.
        self.assertRaises((pickle.PicklingError, AttributeError), pickle.dumps, select)

    def test_functions_bind_as_methods(self):
        class Holder(object):
            prepare = q.prepare_star
        select = Holder().prepare(None)  # the instance is `next`
        self.assertEqual(select.__qualname__, "prepare_star.<locals>.select")


class TokenizerTest(unittest.TestCase):
    D = {None: "urn:d"}
    ROWS = [
        ("a/b", None, True, [("", "a"), ("/", ""), ("", "b")]),
        ("a/b[@x='1']", None, True,
         [("", "a"), ("/", ""), ("", "b"), ("[", ""), ("@", ""), ("", "x"), ("=", ""), ("'1'", ""), ("]", "")]),
        ('[.="it\'s"]', None, True, [("[", ""), (".", ""), ("=", ""), ('"it\'s"', ""), ("]", "")]),
        ("", None, True, []),
        ("a / b", None, True, [("", "a"), ("", ""), ("/", ""), ("", ""), ("", "b")]),
        ("a///b", None, True, [("", "a"), ("//", ""), ("/", ""), ("", "b")]),
        ("...", None, True, [("..", ""), (".", "")]),
        ("a.b .a a*", None, True, [("", "a.b"), ("", ""), (".", ""), ("", "a"), ("", ""), ("", "a*")]),
        ("a::b p:a () ::", None, False, [("", "a::b"), ("", ""), ("", "p:a"), ("", ""), ("()", ""), ("", ""),
                                         ("::", "")]),
        ("{a b/c}x", None, True, [("", "{a b/c}x")]),
        ("p:a", {"p": "urn:x"}, True, [("", "{urn:x}a")]),
        ("p:a:b", {"p": "urn:x"}, True, [("", "{urn:x}a:b")]),
        ("p:a", {"p": "urn:x"}, False, [("", "p:a")]),
        ("p:a", D, False, [("", "{urn:d}p:a")]),
        ("a/@b", D, True, [("", "{urn:d}a"), ("/", ""), ("@", ""), ("", "b")]),
        ("a/@b", {"": "urn:d"}, True, [("", "{urn:d}a"), ("/", ""), ("@", ""), ("", "b")]),
        ("@ b", D, True, [("@", ""), ("", ""), ("", "{urn:d}b")]),
        ("@p:b", {None: "urn:d", "p": "urn:p"}, True, [("@", ""), ("", "{urn:p}b")]),
        ("a", {None: None, "": "urn:d"}, True, [("", "{urn:d}a")]),
        ("a", {None: "", "": ""}, True, [("", "a")]),
        ("{urn:y}a {}a", D, True, [("", "{urn:y}a"), ("", ""), ("", "{}a")]),
        ("* a*", D, True, [("*", ""), ("", ""), ("", "{urn:d}a*")]),
        ("[1]", D, True, [("[", ""), ("", "{urn:d}1"), ("]", "")]),
        ("last()", D, True, [("", "{urn:d}last"), ("()", "")]),
    ]

    def test_tokens(self):
        for pattern, namespaces, with_prefixes, expected in self.ROWS:
            tokens = list(q.xpath_tokenizer(pattern, namespaces, with_prefixes))
            self.assertEqual(tokens, expected, pattern)

    def test_missing_prefix_fails_when_reached(self):
        for namespaces in (None, {}, {"q": "urn:q"}):
            tokens = q.xpath_tokenizer("a/p:b", namespaces)
            self.assertEqual([next(tokens), next(tokens)], [("", "a"), ("/", "")])
            try:
                next(tokens)
            except SyntaxError as e:
                self.assertEqual(str(e), "prefix 'p' not found in prefix map")
            else:
                self.fail("no SyntaxError")
            self.assertEqual(list(tokens), [], "a failed tokenizer yields nothing more")

    def test_nothing_is_read_before_the_first_token(self):
        class NoMap(object):
            def __bool__(self):
                raise AssertionError("read too early")
            __nonzero__ = __bool__
        tokens = q.xpath_tokenizer(None, NoMap())
        self.assertRaises(AssertionError, next, tokens)
        self.assertRaises(TypeError, next, q.xpath_tokenizer(5))

    def test_lookup_errors_other_than_key_error_pass(self):
        class Broken(dict):
            def __getitem__(self, key):
                raise ValueError("broken map")
        self.assertRaises(ValueError, list, q.xpath_tokenizer("p:a", Broken(x=1)))

    def test_generator_identity(self):
        tokens = q.xpath_tokenizer("a")
        self.assertEqual((tokens.__name__, tokens.__qualname__), ("xpath_tokenizer", "xpath_tokenizer"))
        self.assertIs(type(tokens), type(q.iterfind(sample_tree(), "a")))


class CompileTest(FreshCache, unittest.TestCase):
    def test_cache_keys(self):
        rows = [
            ("a", None, ("a",)),
            ("a", {}, ("a",)),
            ("a/", None, ("a/*",)),
            ("a", {None: "urn:d", "p": "urn:p"}, ("a", "urn:d", ("p", "urn:p"))),
            ("a", {"q": "urn:q", "p": "urn:p"}, ("a", ("p", "urn:p"), ("q", "urn:q"))),
            ("a", {None: "urn:d", "": "urn:d"}, ("a", "urn:d", ("", "urn:d"))),
            # with_prefixes=False compiles differently; its entries are kept apart.
            ("a", None, (("a",), False)),
        ]
        for path, namespaces, key in rows:
            with_prefixes = not (isinstance(key[0], tuple))
            selector = q._build_path_iterator(path, namespaces, with_prefixes)
            self.assertIs(q._cache[key], selector, (path, namespaces))

    def test_selectors_are_shared(self):
        first = q._build_path_iterator("a/*", {"p": "u"})
        self.assertIs(q._build_path_iterator("a/", dict([("p", "u")])), first)
        self.assertIs(q._build_path_iterator("a", None), q._build_path_iterator("a", {}))
        self.assertEqual(len(q._cache), 2)

    def test_with_prefixes_selects_other_names(self):
        root = Node("r", [Node("p:a", id="raw"), Node("{u}a", id="resolved")])
        self.assertEqual(ids(q.findall(root, "p:a", {"p": "u"})), ["resolved"])
        self.assertEqual(ids(q.findall(root, "p:a", {"p": "u"}, with_prefixes=False)), ["raw"])
        self.assertEqual(ids(q.findall(root, "p:a", {"p": "u"})), ["resolved"])

    def test_compile_errors(self):
        rows = [
            ("", SyntaxError, "empty path expression"),
            ("/a", SyntaxError, "cannot use absolute path on element"),
            ("a[", SyntaxError, "invalid path"),
            ("a[@x", SyntaxError, "invalid path"),
            ("a[1", SyntaxError, "invalid path"),
            ("a/@b", KeyError, "'@'"),
            ("a/=", KeyError, "'='"),
            ("a/'x'", KeyError, "\"'x'\""),
        ]
        for path, error, message in rows:
            try:
                q.iterfind(self.root, path)
            except error as e:
                self.assertEqual(str(e), message, path)
            else:
                self.fail("no %s for %r" % (error.__name__, path))
        self.assertEqual(q._cache, {}, "failed compilations store nothing")

    def test_ambiguous_default_namespace_fails_every_time(self):
        self.assertEqual(q.findall(self.root, "a", {None: "urn:d", "": "urn:d"}), [])
        for attempt in range(2):
            try:
                q.find(self.root, "a", {None: "urn:d", "": "urn:e"})
            except ValueError as e:
                self.assertEqual(str(e), "Ambiguous default namespace provided: 'urn:d' versus 'urn:e'")
            else:
                self.fail("no ValueError")

    def test_cache_is_emptied_past_100_entries(self):
        for i in range(101):
            q._build_path_iterator("a%d" % i, None)
        self.assertEqual(len(q._cache), 101)
        q._build_path_iterator("a5", None)
        self.assertEqual(len(q._cache), 101, "a hit compiles nothing")
        q._build_path_iterator("new", None)
        self.assertEqual(list(q._cache), [("new",)])
        for i in range(100):
            q._build_path_iterator("b%d" % i, None)
        self.assertRaises(SyntaxError, q._build_path_iterator, "/b", None)
        self.assertEqual(q._cache, {}, "a refused path still empties a full cache")

    def test_step_compilers_come_from_ops(self):
        seen = []

        def prepare_named(next, token):
            seen.append(token)
            return lambda result: ["from " + token[1]]
        q.ops = {"": prepare_named}
        self.assertEqual(q.findall(self.root, "x/y"), ["from y"])
        self.assertEqual(seen, [("", "x"), ("", "y")])
        self.assertRaises(KeyError, q.findall, self.root, "*")

    def test_stop_iteration_from_a_step_is_invalid_path(self):
        def greedy(next, token):
            while True:
                next()
        q.ops = dict(q.ops, **{"*": greedy})
        self.assertRaises(SyntaxError, q.iterfind, self.root, "a/*")

    def test_module_names_are_read_at_each_call(self):
        class OneToken(object):
            def findall(self, pattern):
                return [("", "b")]
        q.xpath_tokenizer_re = OneToken()
        self.assertEqual(ids(q.findall(self.root, "whatever")), ["b4"])
        q._cache = {}
        q.xpath_tokenizer = lambda path, namespaces, with_prefixes: iter([("", "a")])
        self.assertEqual(ids(q.findall(self.root, "ignored")), ["a1", "a2"])
        q._build_path_iterator = lambda path, namespaces, with_prefixes: [lambda result: ["built"]]
        self.assertEqual(list(q.iterfind(self.root, "x")), ["built"])
        q.iterfind = lambda elem, path, namespaces, with_prefixes: iter(["found"])
        self.assertEqual((q.find(self.root, "x"), q.findall(self.root, "x")), ("found", ["found"]))
        q.find = lambda elem, path, namespaces, with_prefixes: self.root
        self.assertEqual(q.findtext(None, "x"), "")

    def test_numeric_test_uses_the_module_re(self):
        class NoNumbers(object):
            @staticmethod
            def match(pattern, text):
                return None
        root = Node("r", [Node("1")])
        self.assertEqual(ids(q.findall(root, "[1]")), [])
        q._cache = {}
        q.re = NoNumbers()
        self.assertEqual(ids(q.findall(root, "[1]")), ["r"], "[1] is now the child test for 1")


class StructuralStepsTest(FreshCache, unittest.TestCase):
    ROWS = [
        ("a", ["a1", "a2"]),
        ("./a", ["a1", "a2"]),
        ("*", ["a1", "a2", "b4", "n1"]),
        (".", ["root"]),
        ("a/b", ["b1", "b2"]),
        ("a/", ["b1", "b2", "c1", "a3"]),
        ("*a", ["a3"]),
        ("..", []),
        ("a/..", ["root", "root"]),
        ("*/..", ["root"] * 4),
        ("a/b/../..", ["root", "root"]),
        (".//b", ["b1", "b2", "b3", "b4"]),
        (".//a//b", ["b1", "b2", "b3", "b3"]),
        (".//*", ["a1", "b1", "b2", "a2", "c1", "a3", "b3", "b4", "c2", "n1"]),
        ("a//", ["b1", "b2", "c1", "a3", "b3"]),
        ("{urn:n}a", ["n1"]),
        ("a / b", []),
        (".// b", []),
        ("zz/a", []),
    ]

    def test_paths(self):
        for path, expected in self.ROWS:
            self.assertEqual(ids(q.findall(self.root, path)), expected, path)
            self.assertEqual(ids(q.iterfind(self.root, path)), expected, path)

    def test_element_method_arguments(self):
        for path, call in [("a", ("iterchildren", "root", "a")), ("*", ("iterchildren", "root", "*")),
                           (".//x", ("iterdescendants", "root", "x")), (".//*", ("iterdescendants", "root", "*")),
                           (".// x", ("iterdescendants", "root", "")), ("a / b", ("iterchildren", "a1", "")),
                           ("..", ("getparent", "root"))]:
            Node.calls[:] = []
            q.findall(self.root, path)
            self.assertIn(call, Node.calls, path)

    def test_find_findall_findtext(self):
        self.assertIs(q.find(self.root, "a"), self.root.children[0])
        self.assertIsNone(q.find(self.root, "zz"))
        self.assertEqual(q.findtext(self.root, "a/b"), "one")
        self.assertEqual(q.findtext(self.root, "a"), "", "a match without text gives ''")
        self.assertIsNone(q.findtext(self.root, "zz"))
        self.assertEqual(q.findtext(self.root, "zz", 7), 7)
        first, second = q.findall(self.root, "zz"), q.findall(self.root, "zz")
        self.assertEqual((first, type(first)), ([], list))
        self.assertIsNot(first, second)

    def test_nothing_runs_before_iteration(self):
        result = q.iterfind(self.root, ".//a/b[1]/..")
        self.assertEqual(Node.calls, [])
        next(result)
        self.assertTrue(Node.calls)

    def test_find_stops_at_the_first_match(self):
        class Bomb(Node):
            def iterchildren(self, tag=None):
                raise AssertionError("evaluated past the first match")
        root = Node("r", [Node("a", [Node("b", id="first")]), Bomb("a")])
        self.assertEqual(q.find(root, "a/b").attrib["id"], "first")
        self.assertEqual(q.findtext(root, "a/b"), "")
        self.assertRaises(AssertionError, q.findall, root, "a/b")

    def test_select_of_self_returns_its_argument(self):
        select = q.prepare_self(None, None)
        marker = iter([])
        self.assertIs(select(marker), marker)
        self.assertEqual(q.prepare_parent(None, None).__name__, "select")

    def test_interleaved_evaluations_are_independent(self):
        one, two = q.iterfind(self.root, ".//b"), q.iterfind(self.root, ".//b")
        pulled = []
        for pair in zip(one, two):
            pulled.append(pair)
        self.assertEqual([ids(p) for p in pulled], [["b1", "b1"], ["b2", "b2"], ["b3", "b3"], ["b4", "b4"]])

    def test_element_errors_surface_during_iteration(self):
        root = Node("r", [Node("a", id="ok"), Node("a", id="bad")])
        root.children[1].iterchildren = None
        result = q.iterfind(root, "a/*")
        self.assertRaises(TypeError, list, result)
        root = Node("r")
        root.children.append(object())
        result = q.iterfind(root, "*/x")
        self.assertRaises(AttributeError, next, result)
        self.assertEqual(list(result), [], "a failed generator is finished")

    def test_descendant_refusals(self):
        for path in (".//@x", ".//.", ".//..", ".//[1]", ".///", "a//'x'"):
            try:
                q._build_path_iterator(path, None)
            except SyntaxError as e:
                self.assertEqual(str(e), "invalid descendant", path)
            else:
                self.fail("no SyntaxError for %r" % path)


class PredicateTest(FreshCache, unittest.TestCase):
    ROWS = [
        ("a[@x]", ["a1", "a2"]),
        ("a[@x='']", ["a2"]),
        ("a[@x='1']", ["a1"]),
        ('a[@x="1"]', ["a1"]),
        ("a[ @x = '1' ]", ["a1"]),
        ("*[@y]", ["b4"]),
        ("a[b]", ["a1"]),
        ("a[c='one']", ["a2"]),
        ("a[b='two']", ["a1"]),
        ("a[b='TWO']", []),
        ("*[.='tail']", ["b4"]),
        ("*[.='t']", []),
        ("a[1]", ["a1"]),
        ("a[2]", ["a2"]),
        ("a[3]", []),
        ("b[1]", ["b4"]),
        ("*[1]", ["a1", "b4", "n1"]),
        ("*[2]", ["a2"]),
        ("a[last()]", ["a2"]),
        ("a[last()-0]", ["a2"]),
        ("a[last( )]", ["a2"]),
        ("a[last()-1]", ["a1"]),
        ("a[last()-9]", []),
        ("a[99999999999999999999999]", []),
        ("a[last]", []),
        ("a[+1]", []),
        ("a[@x][2]", ["a2"]),
        ("a[@x='1'][2]", []),
        ("a[@x][@id]", ["a1", "a2"]),
        ("b[@x][@y]", ["b4"]),
        (".//b[1]", ["b1", "b3", "b4"]),
        ("[1]", []),
        ("[@id]", ["root"]),
        ("a/b[.='two']/..", ["a1"]),
    ]

    def test_paths(self):
        for path, expected in self.ROWS:
            self.assertEqual(ids(q.findall(self.root, path)), expected, path)

    def test_last_plus_offset_selects_nothing(self):
        # last()+1 is the place after the last sibling: an empty place, not the first sibling.
        self.assertEqual(ids(q.findall(self.root, "a[last()+1]")), [])
        self.assertEqual(ids(q.findall(self.root, "a[last()+0]")), ["a2"])

    def test_quotes_inside_literals(self):
        root = Node("r", [Node("a", text="it's", id="single"), Node("a", text='say "x"', id="double")])
        self.assertEqual(ids(q.findall(root, "a[.=\"it's\"]")), ["single"])
        self.assertEqual(ids(q.findall(root, "a[.='say \"x\"']")), ["double"])

    def test_each_element_passes_once(self):
        root = Node("r", [Node("p", [Node("a"), Node("a"), Node("a")], id="p")])
        self.assertEqual(ids(q.findall(root, "p[a]")), ["p"])
        Node.calls[:] = []
        q.findall(root, "p[a='']")
        self.assertEqual([c for c in Node.calls if c[0] == "itertext"], [("itertext", "a")],
                         "the children are looked at up to the first match")

    def test_predicates_under_a_default_namespace(self):
        root = Node("r", [Node("{urn:d}a", [Node("{urn:d}1", id="named-1")], id="a")])
        self.assertEqual(ids(q.findall(root, "a[1]", {None: "urn:d"})), ["a"])
        self.assertRaises(SyntaxError, q.findall, root, "a[last()]", {None: "urn:d"})

    def test_positional_index_errors_are_no_match(self):
        class Lost(Node):
            def lost(self):
                raise IndexError("no tag")
            tag = property(lost, lambda self, value: None)
        root = Node("r", [Lost("a", id="lost")])
        self.assertEqual(q.findall(root, "*[1]"), [])
        root = Node("r", [Node("a")])
        root.children[0].getparent = lambda: (_ for _ in ()).throw(AttributeError("gone"))
        self.assertRaises(AttributeError, q.findall, root, "*[1]")

    def test_compile_errors(self):
        rows = [
            ("[]", "invalid predicate"), ("[ ]", "invalid predicate"), ("[*]", "invalid predicate"),
            ("[@*]", "invalid predicate"), ("[a/b]", "invalid predicate"), ("[@a=1]", "invalid predicate"),
            ("[1='x']", "invalid predicate"), ("[.=x]", "invalid predicate"), ("[a[b]]", "invalid predicate"),
            ("[0]", "indices in path predicates are 1-based, not 0-based"),
            ("[00]", "indices in path predicates are 1-based, not 0-based"),
            ("[-0]", "indices in path predicates are 1-based, not 0-based"),
            ("[-1]", "path index >= 1 expected"),
            ("[last()-x]", "unsupported expression"),
            ("[last( )-1]", "unsupported expression"),
            ("[first()]", "unsupported function"),
            ("[first()-1]", "unsupported function"),
            ("a[p:b]", "prefix 'p' not found in prefix map"),
        ]
        for path, message in rows:
            try:
                q.iterfind(self.root, path)
            except SyntaxError as e:
                self.assertEqual(str(e), message, path)
            else:
                self.fail("no SyntaxError for %r" % path)


class GeneratorProtocolTest(FreshCache, unittest.TestCase):
    def test_iteration_send_close(self):
        g = q.iterfind(self.root, "a")
        self.assertEqual((type(g).__name__, g.__name__, g.__qualname__),
                         ("generator", "select", "prepare_child.<locals>.select"))
        self.assertTrue(repr(g).startswith("<generator object prepare_child.<locals>.select at 0x"))
        self.assertIs(iter(g), g)
        self.assertRaises(TypeError, g.send, 1)
        self.assertEqual(ids([g.send(None), next(g)]), ["a1", "a2"])
        self.assertRaises(StopIteration, g.send, None)
        g = q.iterfind(self.root, "a")
        next(g)
        self.assertIsNone(g.close())
        self.assertRaises(StopIteration, next, g)
        self.assertIsNone(g.close())

    def test_throw(self):
        for thrown in (ValueError, ValueError("x")):
            g = q.iterfind(self.root, "a")
            next(g)
            self.assertRaises(ValueError, g.throw, thrown)
            self.assertEqual(list(g), [], "a thrown exception finishes the generator")
        g = q.iterfind(self.root, "a")
        self.assertRaises(TypeError, g.throw, 5)
        self.assertRaises(TypeError, g.throw, ValueError("x"), "separate value")
        self.assertEqual(ids(g), ["a1", "a2"], "a refused throw leaves the generator as it was")

    def test_reentry_is_refused(self):
        class Reentrant(Node):
            def iterchildren(self, tag=None):
                return iter([next(holder[0])])
        holder = []
        g = q.iterfind(Reentrant("r"), "a")
        holder.append(g)
        try:
            next(g)
        except ValueError as e:
            self.assertEqual(str(e), "generator already executing")
        else:
            self.fail("no ValueError")
        self.assertFalse(g.gi_running)

    def test_cycles_through_generators_are_collected(self):
        root = Node("r", [Node("a")])
        g = q.iterfind(root, "a/b")
        root.keep = g
        next(iter(q.iterfind(root, "a")))
        ref = weakref.ref(g)
        del g, root
        gc.collect()
        self.assertIsNone(ref())

    def test_reference_counts_are_exact(self):
        root = sample_tree()
        probe = root.children[0]
        namespaces = {"p": "u", None: "d"}

        def run():
            q.findall(root, ".//a[@x][1]/b/..")
            q.find(root, "a/b[.='two']")
            q.findtext(root, "*[last()]")
            list(q.xpath_tokenizer("p:a/b", namespaces))
            q.findall(root, "p:a[p:b='x']", namespaces)
            for path in ("a[0]", "/a", "p:a", "a/@b"):
                try:
                    q.iterfind(root, path)
                except (SyntaxError, KeyError):
                    pass
            g = q.iterfind(root, "a")
            next(g)
            g.close()
        run()
        before = [sys.getrefcount(o) for o in (root, probe, namespaces)]
        for i in range(50):
            run()
        self.assertEqual([sys.getrefcount(o) for o in (root, probe, namespaces)], before)

    def test_a_very_long_path_fails_without_crashing(self):
        path = "a/" * 100000 + "b"
        result = q.iterfind(Node("r", [Node("a")]), path)
        self.assertRaises(RuntimeError, list, result)  # RecursionError on Python 3
        del result
        q._cache.clear()


if __name__ == "__main__":
    unittest.main()
