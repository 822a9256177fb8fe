"""A failed start-up of the Python 2 build of the tree library leaves nothing
behind: the import fails, no half-made module stays importable, and a later
import starts afresh and works to the end of the process."""
import os
import subprocess
import sys
import unittest

import ostrel

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))

# The start-up registers its release with atexit; a refusing atexit makes the
# last step of the start-up fail, after every type and attribute was added.
CHILD = r'''
import sys, types
import ostrel
real_atexit = __import__("atexit")
refusing = types.ModuleType("atexit")
refusing._exithandlers = None
def register(*args):
    raise RuntimeError("no exit handlers today")
refusing.register = register
sys.modules["atexit"] = refusing
try:
    import ostrel.sorvik
    print("first: imported")
except RuntimeError as error:
    print("first: %s" % error)
print("left in sys.modules: %s" % ("ostrel.sorvik" in sys.modules))
print("left on the package: %s" % hasattr(ostrel, "sorvik"))
sys.modules["atexit"] = real_atexit
from ostrel import sorvik
root = sorvik.fromstring("<r><a>5</a></r>")
child = root[0]
sorvik.SubElement(child, "b").text = "x"
print("retry: %s" % sorvik.tostring(root))
'''


def run_child(code):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    proc = subprocess.Popen([sys.executable, "-c", code], cwd=PACKAGE_ROOT, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0].decode("utf-8", "replace")
    return proc.returncode, out


class FailedStartUpTest(unittest.TestCase):
    def test_failed_start_up_is_forgotten_and_the_retry_works(self):
        code, out = run_child(CHILD)
        self.assertEqual(code, 0, out)
        self.assertEqual(out.splitlines(), [
            "first: no exit handlers today",
            "left in sys.modules: False",
            "left on the package: False",
            "retry: <r><a>5<b>x</b></a></r>",
        ], out)


if __name__ == "__main__":
    unittest.main()
