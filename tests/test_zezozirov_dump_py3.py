"""Pickles of object trees move between the Python 3 and Python 2 builds."""
import os
import pickle
import subprocess
import unittest

from ostrel import zezozirov as Z

DOC = b"<r><a>5</a><b>x</b></r>"
PY2 = os.environ.get("PY2")
PY2_PACKAGE = os.path.join(os.environ.get("OSTREL_BUILD", ""), "py2")


@unittest.skipUnless(PY2 and os.path.isdir(PY2_PACKAGE) and os.environ.get("OSTREL_BUILD_LABEL") != "py3-sanitized",
                     "needs the Python 2 build beside this one")
class CrossBuildPickleTest(unittest.TestCase):
    def python2(self, code, data=b""):
        env = dict(os.environ, PYTHONPATH=PY2_PACKAGE)
        for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC"):
            env.pop(name, None)
        child = subprocess.Popen([PY2, "-c", code], env=env, cwd=PY2_PACKAGE, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        out, _ = child.communicate(data)
        self.assertEqual(child.returncode, 0)
        return out

    def test_a_python2_pickle_loads_here(self):
        data = self.python2("import pickle, sys; from ostrel import zezozirov as Z; "
                            "sys.stdout.write(pickle.dumps(Z.fromstring(%r), 2))" % DOC)
        root = pickle.loads(data)
        self.assertEqual((root.a + 1, root.b.text), (6, "x"))

    def test_a_pickle_made_here_loads_in_python2(self):
        data = pickle.dumps(Z.fromstring(DOC), 2)
        out = self.python2("import pickle, sys; from ostrel import zezozirov as Z; "
                           "root = pickle.loads(sys.stdin.read()); sys.stdout.write(str(root.a + 1) + root.b.text)",
                           data)
        self.assertEqual(out, b"6x")


if __name__ == "__main__":
    unittest.main()
