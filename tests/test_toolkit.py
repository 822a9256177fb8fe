"""The shared toolkit of common/ostrel, reached directly through the
_toolkit_probe module: argument signatures, types made from a description,
module state handles and the module start-up frame."""
import os
import struct
import subprocess
import sys
import textwrap
import unittest

from ostrel import _toolkit_probe as probe

PY2 = sys.version_info[0] == 2
NULL = "<null>"  # what the probe returns for a null output or slot


def both(message):
    return (message, message)


# (function, args, kwargs, (Python 3 message, Python 2 message)); each is the
# interpreter's own message, or the one Python 3 gives for keyword-only
# parameters, which Python 2's parser does not know.
REFUSED = [
    ("required", (1, 2, 3), {}, both("required() takes at most 2 arguments (3 given)")),
    ("required", (1,), {}, ("required() missing required argument 'b' (pos 2)",
                            "Required argument 'b' (pos 2) not found")),
    ("required", (), {}, ("required() missing required argument 'a' (pos 1)",
                          "Required argument 'a' (pos 1) not found")),
    ("keyword_only", (1,), {"a": 2}, ("argument for keyword_only() given by name ('a') and position (1)",
                                      "Argument given by name ('a') and position (1)")),
    ("required", (1, 2), {"c": 3}, both("required() takes at most 2 arguments (3 given)")),
    ("keyword_only", (1,), {"z": 2}, ("keyword_only() got an unexpected keyword argument 'z'",
                                      "'z' is an invalid keyword argument for this function")),
    ("keyword_only", (1, 2), {}, both("keyword_only() takes at most 1 positional argument (2 given)")),
    ("keyword_only", (1, 2, 3), {}, both("keyword_only() takes at most 1 positional argument (3 given)")),
    ("keyword_only", (1, 2), {"k": 3}, both("keyword_only() takes at most 1 positional argument (2 given)")),
    ("only_keywords", (1,), {}, both("only_keywords() takes no positional arguments")),
    ("only_keywords", (1, 2), {}, both("only_keywords() takes at most 1 argument (2 given)")),
    ("optional_then_keyword", (1, 2, 3), {},
     both("optional_then_keyword() takes at most 2 positional arguments (3 given)")),
    ("optional_then_keyword", (1, 2, 3, 4), {}, both("optional_then_keyword() takes at most 3 arguments (4 given)")),
    ("var_args", (), {"k": 1}, ("var_args() missing required argument 'a' (pos 1)",
                                "Required argument 'a' (pos 1) not found")),
    ("var_args", (1,), {"z": 1}, ("var_args() got an unexpected keyword argument 'z'",
                                  "'z' is an invalid keyword argument for this function")),
    # A key of **kwargs that names a parameter is that parameter.
    ("var_keywords", (1,), {"a": 5}, ("argument for var_keywords() given by name ('a') and position (1)",
                                      "Argument given by name ('a') and position (1)")),
    ("var_keywords", (1, 2), {"b": 3}, both("var_keywords() takes at most 2 arguments (3 given)")),
]

# (function, args, kwargs, parsed outputs in order)
PARSED = [
    ("required", (1, 2), {}, (1, 2)),
    ("required", (1,), {"b": 2}, (1, 2)),
    ("required", (), {"b": 2, "a": 1}, (1, 2)),
    # None/True/False/integers are filled; other shown defaults stay null.
    ("defaults", (), {}, (None, True, False, 0, 7, NULL, 8, -1)),
    ("defaults", (1, 2, 3, 4, 5, 6, 7, 8), {}, (1, 2, 3, 4, 5, 6, 7, 8)),
    ("defaults", (), {"f": "y", "h": 1}, (None, True, False, 0, 7, "y", 8, 1)),
    ("keyword_only", (1,), {}, (1, None, 3)),
    ("keyword_only", (), {"a": 1, "m": 4, "k": 2}, (1, 2, 4)),
    ("only_keywords", (), {"k": 5}, (5,)),
    ("optional_then_keyword", (1, 2), {"k": 3}, (1, 2, 3)),
    ("optional_then_keyword", (1,), {}, (1, 1, None)),
    ("var_args", (1,), {}, (1, (), None)),
    ("var_args", (1, 2, 3), {"k": 4}, (1, (2, 3), 4)),
    ("var_keywords", (1,), {}, (1, None, {})),
    # A keyword that names a parameter fills it and stays out of **extra.
    ("var_keywords", (1,), {"b": 2, "c": 3}, (1, 2, {"c": 3})),
    ("var_keywords", (), {"a": 1, "extra": 3}, (1, None, {"extra": 3})),
    ("everything", (1,), {}, (1, 2, (), True, {})),
    ("everything", (1, 2, 3, 4), {"k": 5, "z": 6}, (1, 2, (3, 4), 5, {"z": 6})),
]

# (function, signature line, line without the keyword-only marker, docstring)
LINES = [
    ("required", "required(a, b)", "required(a, b)", "required(a, b)"),
    ("defaults", "defaults(a=None, b=True, c=False, d=0, e=7, f='x', g=8, h=-1)",
     "defaults(a=None, b=True, c=False, d=0, e=7, f='x', g=8, h=-1)",
     "defaults(a=None, b=True, c=False, d=0, e=7, f='x', g=8, h=-1)\n\nEvery kind of default."),
    ("keyword_only", "keyword_only(a, *, k=None, m=3)", "keyword_only(a, k=None, m=3)",
     "keyword_only(a, k=None, m=3)"),
    ("only_keywords", "only_keywords(*, k=None)", "only_keywords(k=None)", "only_keywords(*, k=None)"),
    ("optional_then_keyword", "optional_then_keyword(a, b=1, *, k=None)", "optional_then_keyword(a, b=1, k=None)",
     "optional_then_keyword(a, b=1, *, k=None)"),
    ("var_args", "var_args(a, *rest, k=None)", "var_args(a, *rest, k=None)", "var_args(a, *rest, k=None)"),
    ("var_keywords", "var_keywords(a, b=None, **extra)", "var_keywords(a, b=None, **extra)",
     "var_keywords(a, b=None, **extra)"),
    ("everything", "everything(self, a, b=2, *rest, k=True, **extra)",
     "everything(self, a, b=2, *rest, k=True, **extra)",
     "everything(self, a, b=2, *rest, k=True, **extra)\n\nAll at once."),
]


class SignatureTest(unittest.TestCase):
    def test_refusals_use_the_interpreters_words(self):
        for name, args, kwargs, messages in REFUSED:
            expected = messages[1] if PY2 else messages[0]
            try:
                getattr(probe, name)(*args, **kwargs)
            except TypeError as e:
                self.assertEqual(str(e), expected, (name, args, kwargs))
            else:
                self.fail("no TypeError: %r" % ((name, args, kwargs),))

    def test_parsed_values_and_defaults(self):
        for name, args, kwargs, expected in PARSED:
            self.assertEqual(getattr(probe, name)(*args, **kwargs), expected, (name, args, kwargs))

    def test_signature_lines_and_docstrings(self):
        lines = dict((row[0], row[1:]) for row in probe.signature_lines())
        for name, line, unmarked, doc in LINES:
            self.assertEqual(lines[name], (line, unmarked), name)
            self.assertEqual(getattr(probe, name).__doc__, doc, name)

    def test_parsing_keeps_reference_counts(self):
        a, b, c = object(), object(), object()
        calls = [
            (probe.required, (a, b), {}),
            (probe.required, (a,), {"b": b}),
            (probe.keyword_only, (a,), {"k": b, "m": c}),
            (probe.var_args, (a, b, c), {"k": b}),
            (probe.var_keywords, (a,), {"b": b, "c": c}),
            (probe.everything, (a, b, c), {"k": a, "z": c}),
        ]
        refused = [
            (probe.required, (a, b, c), {}),
            (probe.keyword_only, (a, b), {}),
            (probe.var_keywords, (a,), {"a": b, "c": c}),
            (probe.everything, (), {"z": c}),
        ]
        before = [sys.getrefcount(o) for o in (a, b, c)]
        for function, args, kwargs in calls:
            result = function(*args, **kwargs)
            del result
            self.assertEqual([sys.getrefcount(o) for o in (a, b, c)], before, (function, args, kwargs))
        for function, args, kwargs in refused:
            self.assertRaises(TypeError, function, *args, **kwargs)
            self.assertEqual([sys.getrefcount(o) for o in (a, b, c)], before, (function, args, kwargs))

    def test_extra_arguments_are_owned_by_the_result_alone(self):
        # The result tuple holds the only reference to *rest and **extra.
        for result, rest, extra in [(probe.everything(1, 2, 3, z=4), 2, 4),
                                    (probe.everything(1, 2, 3), 2, 4),
                                    (probe.var_args(1, 2), 1, None),
                                    (probe.var_keywords(1, z=2), None, 2)]:
            if rest is not None:
                self.assertEqual(sys.getrefcount(result[rest]), 2, result)
            if extra is not None:
                self.assertEqual(sys.getrefcount(result[extra]), 2, result)


class BoxTypeTest(unittest.TestCase):
    def test_slots_by_name(self):
        box = probe.Box()
        rows = [
            ("repr", repr(box), "<box>"),
            ("nb_bool", bool(box), True),
            ("nb_add", box + 1, "added"),
            ("mp_length", len(box), 3),
            ("mp_subscript", box["key"], "key"),
            ("sq_contains", (None in box, 1 in box), (True, False)),
        ]
        for slot, got, expected in rows:
            self.assertEqual(got, expected, slot)
        box.resize(0)
        self.assertFalse(box)

    def test_methods_getset_members_and_docs(self):
        box = probe.Box()
        box.resize(size=4)
        rows = [
            ("doubled", box.doubled, 8),
            ("size", box.size, 4),
            ("type doc", probe.Box.__doc__, "A box."),
            ("method doc", probe.Box.resize.__doc__, "resize(self, size)\n\nSets the size."),
            ("second doc of the signature", probe.resize.__doc__,
             "resize(self, size)\n\nSets the size of a box given as self."),
            ("getset doc", probe.Box.doubled.__doc__, "Twice the size."),
            ("member doc", probe.Box.size.__doc__, "The size."),
            ("__len__ doc", probe.Box.__len__.__doc__, "Number of items."),
            ("__getitem__ doc", probe.Box.__getitem__.__doc__, "The key itself."),
            ("undocumented wrapper", probe.Box.__repr__.__doc__, object.__repr__.__doc__),
            ("name", (probe.Box.__module__, probe.Box.__name__), ("ostrel._toolkit_probe", "Box")),
        ]
        for what, got, expected in rows:
            self.assertEqual(got, expected, what)
        self.assertRaises((AttributeError, TypeError), setattr, box, "size", 1)
        self.assertRaises(TypeError, box.resize, 1, 2)

    def test_weak_references_and_instance_dict(self):
        import weakref
        box = probe.Box()
        ref = weakref.ref(box)
        box.note = "kept"
        self.assertEqual((box.note, ref() is box), ("kept", True))
        del box
        self.assertIsNone(ref())
        # Box: the object header (two words), the weak list, the dict, a long.
        word = struct.calcsize("P")
        self.assertEqual(probe.box_offsets(), (2 * word, 3 * word, 4 * word + struct.calcsize("l")))

    def test_readied_once(self):
        probe.ready_box_again(False)
        self.assertEqual(probe.Box().size, 3)
        try:
            probe.ready_box_again(True)
        except ImportError as e:
            self.assertEqual(str(e), "ostrel._toolkit_probe.Box was readied on another base class than "
                             + ("long" if PY2 else "int"))
        else:
            self.fail("no ImportError")
        self.assertEqual(probe.Box.__bases__, (object,))


class StateTest(unittest.TestCase):
    def tearDown(self):
        probe.scratch_release()

    def test_reset_to_none_sets_objects_to_none_and_types_to_null(self):
        first, second = object(), object()
        probe.scratch_set(first, second, dict)
        self.assertEqual(probe.scratch_values(), (first, second, dict))
        probe.scratch_reset()
        self.assertEqual(probe.scratch_values(), (None, None, NULL))

    def test_release_drops_each_reference_once(self):
        first, second = object(), object()
        class Kind(object):
            pass
        before = [sys.getrefcount(o) for o in (first, second, Kind)]
        probe.scratch_set(first, second, Kind)
        probe.scratch_set(first, second, Kind)  # replacing drops the old value
        self.assertEqual([sys.getrefcount(o) for o in (first, second, Kind)], [n + 1 for n in before])
        probe.scratch_release()
        self.assertEqual(probe.scratch_values(), (NULL, NULL, NULL))
        self.assertEqual([sys.getrefcount(o) for o in (first, second, Kind)], before)
        probe.scratch_release()
        self.assertEqual([sys.getrefcount(o) for o in (first, second, Kind)], before)

    def test_release_empties_handles_that_a_dropped_value_fills_again(self):
        # A destructor run by the release stores into handles already emptied.
        marker = object()
        class Late(object):
            def __del__(self):
                probe.scratch_set(marker, marker, dict)
        before = sys.getrefcount(marker)
        probe.scratch_set(1, Late(), int)
        probe.scratch_release()
        self.assertEqual(probe.scratch_values(), (NULL, NULL, NULL))
        self.assertEqual(sys.getrefcount(marker), before)


FAILED_START_UP = """
import gc, sys, weakref
class Held(object):
    pass
held = Held()
gone = weakref.ref(Held())
sys.toolkit_probe_held = gone()
sys.toolkit_probe_fail = True
try:
    import ostrel._toolkit_probe
except ImportError as e:
    assert str(e) == "toolkit probe told to fail", e
else:
    raise AssertionError("start-up did not fail")
assert not [k for k in sys.modules if "toolkit" in k], sys.modules
del sys.toolkit_probe_held
gc.collect()
assert gone() is None, "the state kept the held object"
sys.toolkit_probe_held = held
before = sys.getrefcount(held)
sys.toolkit_probe_fail = False
import ostrel._toolkit_probe as probe
assert probe.held() is held
assert sys.getrefcount(held) == before + 1
assert probe.Box().size == 3
box = probe.Box()  # alive at exit
"""

SECOND_MODULE_OBJECT = """
import importlib.util, sys
spec = importlib.util.find_spec("ostrel._toolkit_probe")
first = importlib.util.module_from_spec(spec)
second = importlib.util.module_from_spec(spec)
sys.toolkit_probe_held = held = object()
spec.loader.exec_module(first)
try:
    spec.loader.exec_module(second)
except RuntimeError as e:
    assert str(e) == ("Module '_toolkit_probe' has already been imported. "
                      "Re-initialisation is not supported."), e
else:
    raise AssertionError("second module object accepted")
del second  # freeing the refused module leaves the state alone
import gc; gc.collect()
assert first.held() is held
assert first.Box().size == 3
"""


def run_child(source):
    # Run beside the built package, so that no source tree shadows it.
    import ostrel
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))
    env = dict(os.environ)
    env["PYTHONPATH"] = package_root
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(source)], env=env, cwd=package_root,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0]
    return proc.returncode, out.decode("utf-8", "replace")


class ModuleFrameTest(unittest.TestCase):
    def test_failed_start_up_leaves_nothing_and_a_retry_succeeds(self):
        rc, out = run_child(FAILED_START_UP)
        self.assertEqual((rc, out), (0, ""), out)

    @unittest.skipIf(PY2, "Python 3 makes module objects from a definition")
    def test_second_module_object_is_refused(self):
        rc, out = run_child(SECOND_MODULE_OBJECT)
        self.assertEqual((rc, out), (0, ""), out)


if __name__ == "__main__":
    unittest.main()
