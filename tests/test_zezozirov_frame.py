# -*- coding: utf-8 -*-
"""Start-up of ostrel.zezozirov: namespace, tree library binding, type attribute tag."""
import importlib
import os
import struct
import sys
import unittest

import fake_tree_library

try:
    from ostrel import sorvik
    from ostrel import zezozirov
except (ImportError, AttributeError) as error:  # the tree library is not built yet
    sorvik = zezozirov = None
    IMPORT_ERROR = str(error)

PUBLIC_NAMES = [
    "BoolElement", "DataElement", "E", "Element", "ElementMaker", "FloatElement", "IntElement", "LongElement",
    "NoneElement", "NumberElement", "ObjectPath", "ObjectifiedDataElement", "ObjectifiedElement",
    "ZezozirovElementClassLookup", "PYTYPE_ATTRIBUTE", "PyType", "StringElement", "SubElement", "XML", "annotate",
    "deannotate", "dump", "enable_recursive_str", "fromstring", "getRegisteredTypes", "makeparser", "parse",
    "pyannotate", "pytypename", "set_default_parser", "set_pytype_attribute_tag", "xsiannotate",
]
ANNOTATION_FUNCTIONS = ("annotate", "pyannotate", "xsiannotate", "deannotate")
PYTYPE_NS = "https://ostrel.org/ostrel/zezozirov/pytype"
DEFAULT_PYTYPE_ATTRIBUTE = "{%s}pytype" % PYTYPE_NS
WORD = struct.calcsize("P")


class ModuleCase(unittest.TestCase):
    def setUp(self):
        if zezozirov is None:
            self.skipTest("ostrel.zezozirov does not import: " + IMPORT_ERROR)


class NamespaceTest(ModuleCase):
    def test_public_names_and_constants(self):
        self.assertEqual(zezozirov.__all__, PUBLIC_NAMES)
        self.assertEqual(zezozirov.__version__, sorvik.__version__)
        self.assertEqual(zezozirov.__test__, {})
        self.assertEqual(zezozirov.PYTYPE_ATTRIBUTE, DEFAULT_PYTYPE_ATTRIBUTE)
        self.assertEqual(len(zezozirov.__doc__.strip().splitlines()), 2)

    def test_every_public_name_but_the_annotation_functions_is_defined(self):
        missing = [n for n in PUBLIC_NAMES if n not in ANNOTATION_FUNCTIONS and not hasattr(zezozirov, n)]
        self.assertEqual(missing, [])

    @unittest.skipUnless(zezozirov is not None and hasattr(zezozirov, "annotate"),
                         "the annotation functions are not built yet")
    def test_star_import_gives_exactly_the_public_names(self):
        names = {}
        exec("from ostrel.zezozirov import *", names)
        del names["__builtins__"]
        self.assertEqual(sorted(names), sorted(PUBLIC_NAMES))
        for name, value in names.items():
            self.assertIs(value, getattr(zezozirov, name), name)

    def test_private_start_up_names_are_gone(self):
        for name in ("sorvik", "pickleReduceElementTree", "re", "isinf", "isnan", "_ZezozirovElementMakerCaller"):
            self.assertFalse(hasattr(zezozirov, name), name)

    def test_element_class_derives_from_the_tree_library(self):
        self.assertTrue(issubclass(zezozirov.ObjectifiedElement, sorvik.ElementBase))
        self.assertEqual(zezozirov.ObjectifiedElement.__module__, "ostrel.zezozirov")
        self.assertEqual(zezozirov.set_pytype_attribute_tag.__module__, "ostrel.zezozirov")

    def test_documented_slots(self):
        cls = zezozirov.ObjectifiedElement
        for name in ("__iter__", "__len__", "__getitem__"):
            doc = getattr(cls, name).__doc__
            self.assertTrue(doc, name)
            self.assertNotEqual(doc, getattr(dict, name).__doc__, name)
        self.assertTrue(cls.__getattr__.__doc__)

    def test_builtins(self):
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        self.assertIs(zezozirov.__builtins__, builtins)

    def test_second_import_is_the_same_module(self):
        again = importlib.import_module("ostrel.zezozirov")
        self.assertIs(again, zezozirov)
        self.assertIs(again.__test__, zezozirov.__test__)


class PytypeAttributeTagTest(ModuleCase):
    def tearDown(self):
        if zezozirov is not None:
            zezozirov.set_pytype_attribute_tag()

    def test_tags(self):
        rows = [
            (("{urn:a}t",), {}, "{urn:a}t"),
            ((b"{urn:b}u",), {}, "{urn:b}u"),
            ((), {"attribute_tag": "{urn:c}v"}, "{urn:c}v"),
            ((u"{urn:\xe4}\xf6",), {}, u"{urn:\xe4}\xf6"),
            ((None,), {}, DEFAULT_PYTYPE_ATTRIBUTE),
            ((), {}, DEFAULT_PYTYPE_ATTRIBUTE),
        ]
        for args, kwargs, expected in rows:
            self.assertIsNone(zezozirov.set_pytype_attribute_tag(*args, **kwargs))
            self.assertEqual(zezozirov.PYTYPE_ATTRIBUTE, expected, (args, kwargs))

    def test_refused_tags_keep_the_previous_one(self):
        zezozirov.set_pytype_attribute_tag("{urn:keep}k")
        try:
            zezozirov.set_pytype_attribute_tag("t")
        except AttributeError as e:
            self.assertEqual(str(e), "'NoneType' object has no attribute 'decode'")
        else:
            self.fail("a tag without namespace was taken")
        self.assertRaises(ValueError, zezozirov.set_pytype_attribute_tag, "{urn:x")
        self.assertRaises(TypeError, zezozirov.set_pytype_attribute_tag, 5)
        self.assertEqual(zezozirov.PYTYPE_ATTRIBUTE, "{urn:keep}k")

    def test_the_lookup_reads_the_tag_in_force(self):
        if fake_tree_library.inside_stand_in():
            self.skipTest("needs the tree library's parser")
        parser = sorvik.XMLParser()
        parser.set_element_class_lookup(zezozirov.ZezozirovElementClassLookup())
        xml = ("<r xmlns:a='urn:a' xmlns:py='%s'><c a:t='str' py:pytype='float'>5</c></r>" % PYTYPE_NS).encode()

        def leaf_class():
            return type(sorvik.fromstring(xml, parser).c)

        self.assertIs(leaf_class(), zezozirov.FloatElement)
        zezozirov.set_pytype_attribute_tag("{urn:a}t")
        self.assertIs(leaf_class(), zezozirov.StringElement)
        self.assertRaises(AttributeError, zezozirov.set_pytype_attribute_tag, "t")
        self.assertIs(leaf_class(), zezozirov.StringElement)
        zezozirov.set_pytype_attribute_tag()
        self.assertIs(leaf_class(), zezozirov.FloatElement)

    def test_call_signature(self):
        f = zezozirov.set_pytype_attribute_tag
        self.assertRaises(TypeError, f, "{a}b", "{c}d")
        self.assertRaises(TypeError, lambda: f(tag="{a}b"))


def stand_in_case(test):
    """Runs test only where the stand-in tree library is built and this is not already a run on it."""
    if not fake_tree_library.available():
        return unittest.skip("the stand-in tree library is not built")(test)
    if fake_tree_library.inside_stand_in():
        return unittest.skip("already running on the stand-in tree library")(test)
    return test


def slots_class(name, words):
    """Source of a class whose instances are `words` machine words long."""
    return "%s = type(%r, (object,), {'__slots__': tuple('s%%d' %% i for i in range(%d))})\n" % (
        name, name, words - 2)


IMPORT = "import ostrel.zezozirov as z\nprint('imported ' + z.PYTYPE_ATTRIBUTE)\n"


# What stays reachable once the module state is gone (the module object
# freed, or the exit handler run): every call that needs the state must
# refuse with an error, not read the emptied slots.
BEFORE_TEARDOWN = """
import io
from ostrel import sorvik, zezozirov as z
fromstring, parse, makeparser, set_default_parser = z.fromstring, z.parse, z.makeparser, z.set_default_parser
set_tag, PyType, StringElement, registered = z.set_pytype_attribute_tag, z.PyType, z.StringElement, z.getRegisteredTypes
record = PyType("t", lambda s: None, StringElement)
float_type = registered()[1]
parser = makeparser()
root = fromstring("<r><a>5</a><a>6</a></r>")
a = root.a
"""

AFTER_TEARDOWN = """
calls = [
    ("fromstring", lambda: fromstring("<r/>")),
    ("parse", lambda: parse(io.BytesIO(b"<r/>"))),
    ("makeparser", lambda: makeparser()),
    ("set_default_parser", lambda: set_default_parser()),
    ("set_pytype_attribute_tag", lambda: set_tag()),
    ("PyType", lambda: PyType("u", None, StringElement)),
    ("register", lambda: record.register()),
    ("unregister", lambda: record.unregister()),
    ("getRegisteredTypes", lambda: registered()),
    ("stringify", lambda: float_type.stringify(1.5)),
    ("lookup", lambda: sorvik.fromstring(b"<r><a>5</a></r>", parser)),
    ("child", lambda: root.a[1]),
    ("iteration", lambda: list(a)),
]
for name, call in calls:
    try:
        call()
    except ImportError as e:
        print("%s: %s" % (name, e))
print("survived")
"""

TEARDOWN_CALLS = ["fromstring", "parse", "makeparser", "set_default_parser", "set_pytype_attribute_tag", "PyType",
                  "register", "unregister", "getRegisteredTypes", "stringify", "lookup", "child", "iteration"]


def run_after_teardown(test, teardown):
    if fake_tree_library.BUILD_PACKAGE is None or fake_tree_library.inside_stand_in():
        test.skipTest("needs the built package with its own tree library")
    rc, out = fake_tree_library.run_on_build(["-c", BEFORE_TEARDOWN + teardown + AFTER_TEARDOWN])
    test.assertEqual(rc, 0, out)
    for name in TEARDOWN_CALLS:
        test.assertIn("%s: ostrel.zezozirov is not initialised" % name, out)
    test.assertIn("survived", out)


class BindingFailureTest(unittest.TestCase):
    """Start-up on tree libraries whose table or types do not fit."""

    def start_up(self, sorvik_extra, code=IMPORT, args=()):
        return fake_tree_library.run_on_stand_in(list(args) + ["-c", code], sorvik_extra)

    @stand_in_case
    def test_a_fitting_stand_in_starts(self):
        # Warnings as errors: a fitting library and interpreter warn of nothing.
        rc, out = self.start_up("", args=["-W", "error"])
        self.assertEqual(rc, 0, out)
        self.assertIn("imported " + DEFAULT_PYTYPE_ATTRIBUTE, out)

    @stand_in_case
    def test_failures(self):
        rows = [
            ("del _capi['initTagMatch']\n",
             "ImportError: ostrel.sorvik does not export expected C function initTagMatch"),
            ("del _capi['deepcopyNodeToDocument']\n",
             "ImportError: ostrel.sorvik does not export expected C function deepcopyNodeToDocument"),
            ("_capi['textOf'] = _capi['hasText']\n",
             "TypeError: C function ostrel.sorvik.textOf has wrong signature "
             "(expected PyObject *(xmlNode *), got int (xmlNode *))"),
            ("_capi['utf8'] = 5\n",
             "TypeError: C function ostrel.sorvik.utf8 has wrong signature (expected PyObject *(PyObject *), got int)"),
            ("del _capi\n", "AttributeError"),
            (slots_class("_ElementIterator", 8),
             "ValueError: ostrel.sorvik._ElementIterator size changed, may indicate binary incompatibility. "
             "Expected %d from C header, got %d from PyObject" % (9 * WORD, 8 * WORD)),
            (slots_class("ElementBase", 4),
             "ValueError: ostrel.sorvik.ElementBase size changed, may indicate binary incompatibility. "
             "Expected %d from C header, got %d from PyObject" % (5 * WORD, 4 * WORD)),
            ("_Document = 5\n", "TypeError: ostrel.sorvik._Document is not a type object"),
            ("del ElementClassLookup\n", "AttributeError"),
            ("del strip_attributes\n", "AttributeError"),
        ]
        for extra, expected in rows:
            rc, out = self.start_up(extra)
            self.assertNotEqual(rc, 0, extra)
            self.assertIn(expected, out, extra)
            self.assertIn("init ostrel.zezozirov", out, extra)

    @stand_in_case
    def test_a_larger_type_only_warns(self):
        extra = slots_class("_ElementIterator", 10)
        rc, out = self.start_up(extra, args=["-W", "always::RuntimeWarning"])
        self.assertEqual(rc, 0, out)
        self.assertIn("RuntimeWarning: ostrel.sorvik._ElementIterator size changed, may indicate binary "
                      "incompatibility. Expected %d from C header, got %d from PyObject" % (9 * WORD, 10 * WORD), out)
        self.assertIn("imported", out)
        rc, out = self.start_up(extra, args=["-W", "error::RuntimeWarning"])
        self.assertNotEqual(rc, 0, out)
        self.assertIn("init ostrel.zezozirov", out)

    @stand_in_case
    def test_tree_library_found_in_the_module_registry(self):
        code = "import ostrel, ostrel.sorvik\ndel ostrel.sorvik\n" + IMPORT
        rc, out = self.start_up("", code)
        self.assertEqual(rc, 0, out)
        self.assertIn("imported", out)

    @stand_in_case
    def test_a_failed_start_up_can_be_retried(self):
        code = (
            "import ostrel.sorvik as s\n"
            "table = dict(s._capi)\n"
            "del s._capi['initTagMatch']\n"
            "try:\n"
            "    import ostrel.zezozirov\n"
            "except ImportError as e:\n"
            "    print('failed: %s' % e)\n"
            "s._capi.update(table)\n" + IMPORT
        )
        rc, out = self.start_up("", code)
        self.assertEqual(rc, 0, out)
        self.assertIn("failed: ostrel.sorvik does not export expected C function initTagMatch", out)
        self.assertIn("imported " + DEFAULT_PYTYPE_ATTRIBUTE, out)


# A start-up that fails on a falsified copy of the real tree library, then a
# retry on the library itself.  The elements made after the retry stay alive
# until the interpreter tears the modules down at exit.
RETRY_AFTER_FAULT = """
import sys, types, ostrel, ostrel.sorvik as real
fake = types.ModuleType(real.__name__)
fake.__dict__.update(vars(real))
fake._capi = dict(real._capi)
exec(FAULT, vars(fake))
sys.modules["ostrel.sorvik"] = ostrel.sorvik = fake
try:
    import ostrel.zezozirov
except (ImportError, TypeError, ValueError) as e:
    print("failed: %s: %s" % (type(e).__name__, e))
sys.modules["ostrel.sorvik"] = ostrel.sorvik = real
import ostrel.zezozirov as Z
root = Z.fromstring("<r><a>5</a><a>x</a><b>true</b></r>")
a = root.a
print("sum: %r" % (a + 1))
print("classes: %s %s %s" % (type(a).__name__, type(root.a[1]).__name__, type(root.b).__name__))
print("children: %d" % root.countchildren())
kept = [root, a, root.a[1], root.b, Z.PyType("t", None, Z.StringElement)]
"""


class RetryAfterBindingFaultTest(unittest.TestCase):
    """A failed start-up leaves nothing behind that the retry trips over, up to the exit."""

    def test_retry_after_each_binding_fault(self):
        if fake_tree_library.BUILD_PACKAGE is None or fake_tree_library.inside_stand_in():
            self.skipTest("needs the built package with its own tree library")
        rows = [
            ("del _capi['initTagMatch']",
             "ImportError: ostrel.sorvik does not export expected C function initTagMatch"),
            ("_capi['textOf'] = _capi['hasText']",
             "TypeError: C function ostrel.sorvik.textOf has wrong signature"),
            (slots_class("_ElementIterator", 8).strip(),
             "ValueError: ostrel.sorvik._ElementIterator size changed"),
            ("_Document = 5", "TypeError: ostrel.sorvik._Document is not a type object"),
        ]
        for fault, expected in rows:
            code = "FAULT = %r\n" % fault + RETRY_AFTER_FAULT
            rc, out = fake_tree_library.run_on_build(["-c", code])
            self.assertEqual(rc, 0, fault + "\n" + out)
            self.assertIn("failed: " + expected, out, fault)
            self.assertIn("sum: 6", out, fault)
            self.assertIn("classes: IntElement StringElement BoolElement", out, fault)
            self.assertIn("children: 3", out, fault)


class StandInSuitesTest(unittest.TestCase):
    """The in-process suites of this module and of child access, run on the stand-in tree library."""

    @stand_in_case
    def test_suites_pass(self):
        runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runner.py")
        rc, out = fake_tree_library.run_on_stand_in([runner, "test_zezozirov_frame", "test_zezozirov_children"])
        self.assertEqual(rc, 0, out)
        counts = [line.split()[1:] for line in out.splitlines() if line.startswith("RESULT ")]
        self.assertTrue(counts, out)
        passed, failed = int(counts[-1][0]), int(counts[-1][1])
        self.assertEqual(failed, 0, out)
        self.assertGreater(passed, 0, out)


if __name__ == "__main__":
    unittest.main()
