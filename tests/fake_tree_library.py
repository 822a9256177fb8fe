"""Package directories whose ostrel.sorvik is the stand-in tree library.

The stand-in (tests/fake_sorvik, built as _test_support/_fake_sorvik beside
the package) exports the records, types and capsule table that zezozirov
binds to, and just enough of a tree library for read-only trees.  A
FakePackage lays out ostrel/ with the built zezozirov module and a
sorvik.py that re-exports the stand-in, followed by code of the test's own
that trims or falsifies what zezozirov will find.  Code then runs in a
fresh interpreter on that package.
"""
import os
import shutil
import subprocess
import sys
import tempfile



def is_built_module(name):
    return name.startswith("zezozirov.") and not name.endswith(".py")


def built_package():
    """The first ostrel package directory on the path that holds a built zezozirov."""
    for entry in sys.path:
        candidate = os.path.join(os.path.abspath(entry or os.curdir), "ostrel")
        if os.path.isdir(candidate) and any(is_built_module(n) for n in os.listdir(candidate)):
            return candidate
    return None


BUILD_PACKAGE = built_package()
SUPPORT_DIR = os.path.join(os.path.dirname(BUILD_PACKAGE or os.curdir), "_test_support")

# Set in the interpreters that FakePackage starts, so that suites run there
# do not start packages of their own again.
STAND_IN_ENV = "OSTREL_STAND_IN_TREE_LIBRARY"

WRAPPER = """import _fake_sorvik as _stand_in
globals().update((k, v) for k, v in vars(_stand_in).items() if not k.startswith("__"))
__version__ = _stand_in.__version__
_capi = dict(_stand_in._capi)


# Holds what start-up gives a parser; the stand-in parses without one.
class XMLParser(object):
    def __init__(self, **options):
        self.options = options
        self.lookup = None

    def set_element_class_lookup(self, lookup=None):
        self.lookup = lookup


def _not_in_stand_in(*args, **kwargs):
    raise NotImplementedError("not in the stand-in tree library")


SubElement = parse = tostring = ElementTree = _not_in_stand_in
"""


def available():
    return BUILD_PACKAGE is not None and os.path.isdir(SUPPORT_DIR) and any(n.startswith("_fake_sorvik") for n in os.listdir(SUPPORT_DIR))


def inside_stand_in():
    return bool(os.environ.get(STAND_IN_ENV))


class FakePackage(object):
    def __init__(self, sorvik_extra=""):
        self.root = tempfile.mkdtemp(prefix="ostrel-stand-in-")
        package = os.path.join(self.root, "ostrel")
        os.mkdir(package)
        shutil.copy(os.path.join(BUILD_PACKAGE, "__init__.py"), package)
        for name in os.listdir(BUILD_PACKAGE):
            if is_built_module(name):
                os.symlink(os.path.join(BUILD_PACKAGE, name), os.path.join(package, name))
        with open(os.path.join(package, "sorvik.py"), "w") as f:
            f.write(WRAPPER + sorvik_extra)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def environment(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([self.root, SUPPORT_DIR])
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env[STAND_IN_ENV] = "1"
        return env

    def run(self, args):
        """Runs the interpreter with args; returns (exit code, output text)."""
        # Run from the package root, so that no ostrel of the current directory shadows it.
        proc = subprocess.Popen([sys.executable] + list(args), env=self.environment(), cwd=self.root,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = proc.communicate()[0]
        return proc.returncode, out.decode("utf-8", "replace")


def run_on_stand_in(args, sorvik_extra=""):
    """Runs the interpreter with args on a fresh FakePackage; (exit code, output)."""
    package = FakePackage(sorvik_extra)
    try:
        return package.run(args)
    finally:
        package.close()


def run_on_build(args):
    """Runs the interpreter with args on the built package itself; (exit code, output)."""
    # From the directory that holds the package, so that no ostrel of the
    # current directory shadows it.
    proc = subprocess.Popen([sys.executable] + list(args), cwd=os.path.dirname(BUILD_PACKAGE),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0]
    return proc.returncode, out.decode("utf-8", "replace")
