"""Python 3 start-up of ostrel.zezozirov: create and execute steps, one interpreter per process."""
import ctypes
import importlib
import importlib.util
import os
import sys
import types
import unittest

import fake_tree_library
from test_zezozirov_frame import ModuleCase, run_after_teardown, stand_in_case, zezozirov


class CreateAndExecuteTest(ModuleCase):
    def test_spec_attributes(self):
        spec = importlib.util.find_spec("ostrel.zezozirov")
        self.assertEqual(zezozirov.__name__, "ostrel.zezozirov")
        self.assertEqual(zezozirov.__file__, spec.origin)
        self.assertEqual(zezozirov.__package__, "ostrel")
        self.assertIs(type(zezozirov.__loader__), type(spec.loader))
        self.assertFalse(hasattr(zezozirov, "__path__"))

    def test_create_gives_the_recorded_module(self):
        spec = importlib.util.find_spec("ostrel.zezozirov")
        self.assertIs(importlib.util.module_from_spec(spec), zezozirov)

    def test_reload_runs_no_body(self):
        marker = zezozirov.__test__
        self.assertIs(importlib.reload(zezozirov), zezozirov)
        self.assertIs(zezozirov.__test__, marker)

    def test_execute_on_another_module_is_refused(self):
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_ExecDef.restype = ctypes.c_int
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        definition = api.PyModule_GetDef(zezozirov)
        other = types.ModuleType("ostrel.zezozirov")
        with self.assertRaises(RuntimeError) as caught:
            api.PyModule_ExecDef(other, definition)
        self.assertEqual(str(caught.exception),
                         "Module 'zezozirov' has already been imported. Re-initialisation is not supported.")
        self.assertEqual(vars(other).get("__all__"), None)
        # The recorded module is untouched, and so is its state.
        self.assertEqual(zezozirov.PYTYPE_ATTRIBUTE[0], "{")
        self.assertIs(importlib.import_module("ostrel.zezozirov"), zezozirov)


SUBINTERPRETER = """
import os, sys, _testcapi
import ostrel.zezozirov
path = os.path.join(os.getcwd(), "subinterpreter.txt")
code = '''
try:
    import ostrel.zezozirov
except ImportError as e:
    result = "ImportError: " + str(e)
else:
    result = "imported"
with open(%r, "w") as f:
    f.write(result)
''' % path
print("run: %d" % _testcapi.run_in_subinterp(code))
with open(path) as f:
    print(f.read())
"""


EARLY_MODULE = """
import gc, importlib.util
early = importlib.util.module_from_spec(importlib.util.find_spec("ostrel.zezozirov"))
import ostrel.zezozirov as z
print("distinct: %s" % (early is not z))
del early
gc.collect()
z.set_pytype_attribute_tag("{urn:a}t")
print("state kept: " + z.PYTYPE_ATTRIBUTE)
"""


class TeardownTest(unittest.TestCase):
    @stand_in_case
    def test_freeing_an_unexecuted_module_keeps_the_state(self):
        rc, out = fake_tree_library.run_on_stand_in(["-c", EARLY_MODULE])
        self.assertEqual(rc, 0, out)
        self.assertIn("distinct: True", out)
        self.assertIn("state kept: {urn:a}t", out)


    def test_calls_after_the_module_was_freed_refuse(self):
        # A purge of sys.modules frees the module while its functions,
        # classes, parsers and elements live on.
        run_after_teardown(self, "import gc, sys, ostrel\n"
                                 "del sys.modules['ostrel.zezozirov'], ostrel.zezozirov, z\n"
                                 "gc.collect()\n")


class InterpreterChangeTest(unittest.TestCase):
    @stand_in_case
    def test_a_second_interpreter_is_refused(self):
        try:
            import _testcapi  # noqa: F401
        except ImportError:
            self.skipTest("the interpreter has no _testcapi")
        rc, out = fake_tree_library.run_on_stand_in(["-c", SUBINTERPRETER])
        self.assertEqual(rc, 0, out)
        self.assertIn("ImportError: Interpreter change detected - this module can only be loaded into one "
                      "interpreter per process.", out)


if __name__ == "__main__":
    unittest.main()
