"""ostrel._quendle on Python 3: ordered namespace, abstract collections,
one interpreter per process, and the generator rules of Python 3."""
import collections.abc
import importlib
import subprocess
import sys
import textwrap
import unittest

import ostrel._quendle as q
from test_quendle import Node, run_fresh, sample_tree


class ModuleFrameTest(unittest.TestCase):
    def test_namespace_and_ops_keep_their_order(self):
        out = run_fresh("import ostrel._quendle as q\nprint(list(vars(q)))\nprint(list(q.ops))\n").splitlines()
        names = eval(out[0])
        self.assertEqual(names[names.index("__builtins__"):],
                         ["__builtins__", "re", "xpath_tokenizer_re", "xpath_tokenizer", "prepare_child",
                          "prepare_star", "prepare_self", "prepare_descendant", "prepare_parent",
                          "prepare_predicate", "ops", "_cache", "_build_path_iterator", "iterfind", "find",
                          "findall", "findtext", "__test__"])
        self.assertEqual(eval(out[1]), ["", "*", ".", "..", "//", "["])

    def test_reimport_after_removal_gives_the_same_module(self):
        saved = sys.modules.pop("ostrel._quendle")
        try:
            again = importlib.import_module("ostrel._quendle")
            self.assertIs(again, q)
            self.assertEqual(again.find(sample_tree(), "a").attrib["id"], "a1")
        finally:
            sys.modules["ostrel._quendle"] = saved

    def test_generators_are_abstract_generators(self):
        for g in (q.xpath_tokenizer("a"), q.iterfind(sample_tree(), "a[1]")):
            self.assertIsInstance(g, collections.abc.Generator)
            self.assertIsInstance(g, collections.abc.Iterator)

    def test_second_interpreter_is_refused(self):
        code = textwrap.dedent("""
            import ostrel._quendle
            try:
                import _interpreters
            except ImportError:
                print("SKIP")
                raise SystemExit
            interp = _interpreters.create("legacy")
            script = (
                "try:\\n"
                "    import ostrel._quendle\\n"
                "    result = 'imported'\\n"
                "except ImportError as e:\\n"
                "    result = str(e)\\n"
                "open(%r, 'w').write(result)\\n")
            import os, tempfile
            fd, path = tempfile.mkstemp()
            os.close(fd)
            try:
                _interpreters.run_string(interp, script % path)
                print(open(path).read())
            finally:
                os.unlink(path)
                _interpreters.destroy(interp)
            """)
        out = run_fresh(code).strip()
        if out == "SKIP":
            self.skipTest("no subinterpreter support")
        self.assertEqual(out, "Interpreter change detected - this module can only be loaded into one "
                              "interpreter per process.")


class AbcRegistrationTest(unittest.TestCase):
    BROKEN_ABC = textwrap.dedent("""
        import sys, types
        class Generator(object):
            @staticmethod
            def register(cls):
                raise TypeError("refused")
        broken = types.ModuleType("collections.abc")
        broken.Generator = Generator
        sys.modules["collections.abc"] = broken
        """)

    def test_failed_registration_warns(self):
        out = run_fresh(self.BROKEN_ABC + textwrap.dedent("""
            import warnings
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import ostrel._quendle as q
            print([str(w.message) for w in caught])
            print(q.findall(None, "."))
            """)).splitlines()
        self.assertIn("['ostrel._quendle failed to patch the collections.abc module']", out)
        self.assertEqual(out[-1], "[None]")

    # Run last in the child: functions and a suspended generator of the
    # module that started on the retry stay alive until the process exits,
    # which must be clean.
    ALIVE_AT_EXIT = textwrap.dedent("""
        tokens = q.xpath_tokenizer("a/b")
        next(tokens)
        select = q.prepare_child(None, ("", "a"))
        """)

    def test_warning_made_error_fails_start_up_once(self):
        out = run_fresh(self.BROKEN_ABC + textwrap.dedent("""
            import traceback, warnings
            warnings.simplefilter("error")
            try:
                import ostrel._quendle
            except RuntimeWarning as e:
                print("failed:", "init ostrel._quendle" in "".join(traceback.format_tb(e.__traceback__)))
            import ostrel._quendle as q
            print(q.findall(None, "."))
            """) + self.ALIVE_AT_EXIT).splitlines()
        self.assertEqual(out[-2:], ["failed: True", "[None]"])

    def test_failed_start_up_under_another_name_leaves_no_module(self):
        out = run_fresh(self.BROKEN_ABC + textwrap.dedent("""
            import importlib.util, os, warnings
            import ostrel
            path = [os.path.join(ostrel.__path__[0], f) for f in os.listdir(ostrel.__path__[0])
                    if f.startswith("_quendle.")][0]
            spec = importlib.util.spec_from_file_location("_quendle", path)
            warnings.simplefilter("error")
            try:
                spec.loader.exec_module(importlib.util.module_from_spec(spec))
            except RuntimeWarning:
                print("failed")
            print("ostrel._quendle" in sys.modules)
            warnings.simplefilter("ignore")
            import ostrel._quendle as q
            print(q.__name__, q.findall(None, "."))
            """) + self.ALIVE_AT_EXIT).splitlines()
        self.assertEqual(out[-3:], ["failed", "False", "ostrel._quendle [None]"])


class GeneratorRulesTest(unittest.TestCase):
    def test_stop_iteration_from_an_element_is_an_error(self):
        class Stopping(Node):
            def get(self, key, default=None):
                raise StopIteration
        g = q.iterfind(Node("r", [Stopping("a")]), "a[@x]")
        with self.assertRaises(RuntimeError) as caught:
            next(g)
        self.assertEqual(str(caught.exception), "generator raised StopIteration")
        self.assertIsInstance(caught.exception.__cause__, StopIteration)

    def test_thrown_stop_iteration(self):
        g = q.iterfind(sample_tree(), "a")
        self.assertRaises(StopIteration, g.throw, StopIteration)  # not started: raised as is
        g = q.iterfind(sample_tree(), "a")
        next(g)
        self.assertRaises(RuntimeError, g.throw, StopIteration)  # suspended: it escapes the body
        with self.assertWarns(DeprecationWarning):
            self.assertRaises(ValueError, q.iterfind(sample_tree(), "a").throw, ValueError, None, None)


if __name__ == "__main__":
    unittest.main()
