"""Runs the unittest suites of tests/ under the interpreter that runs it.

Files named test_*_py2.py run only on Python 2, test_*_py3.py only on
Python 3.  The last line printed is `RESULT passed failed skipped`, which
tools/run_tests.py sums over all builds.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def wanted(name):
    if not (name.startswith("test_") and name.endswith(".py")):
        return False
    if name.endswith("_py2.py"):
        return sys.version_info[0] == 2
    if name.endswith("_py3.py"):
        return sys.version_info[0] >= 3
    return True


def main(argv):
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    names = sorted(n for n in os.listdir(HERE) if wanted(n))
    if len(argv) > 1:
        names = [n for n in names if any(a in n for a in argv[1:])]
    for name in names:
        suite.addTests(loader.loadTestsFromName(name[:-3]))
    result = unittest.TextTestRunner(verbosity=1, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors) + len(getattr(result, "unexpectedSuccesses", ()))
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    sys.stdout.write("RESULT %d %d %d\n" % (passed, failed, skipped))
    sys.stdout.flush()
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
