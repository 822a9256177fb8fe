"""The tree library's state is released when the interpreter exits (or its
module goes), while elements, trees, parsers and lookups may still be alive
and code run during the teardown may still parse: the process exits
cleanly."""
import os
import subprocess
import sys
import unittest

import ostrel

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))

CHILD = r'''
from ostrel import sorvik

class Item(sorvik.ElementBase):
    pass

parser = sorvik.XMLParser()
parser.set_element_class_lookup(sorvik.DefaultElementClassLookup(element=Item))
root = sorvik.fromstring(u"<r><a>1</a>t<!--c--></r>", parser)
kept = [root[0], root[1], sorvik.fromstring(u"<s/>"), sorvik.ElementTree(root), parser,
        sorvik.FallbackElementClassLookup(sorvik.DefaultElementClassLookup())]
cycle = [kept]
cycle.append(cycle)

class ParsesLate(object):
    def __del__(self):
        sorvik.tostring(sorvik.SubElement(sorvik.fromstring(u"<late/>"), u"x"))

late = ParsesLate()
late.cycle = late
print(sorvik.tostring(root, encoding=u"unicode"))
'''


class ExitTest(unittest.TestCase):
    def test_exit_with_everything_alive(self):
        env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
        proc = subprocess.Popen([sys.executable, "-c", CHILD], cwd=PACKAGE_ROOT, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = proc.communicate()[0].decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, out)
        self.assertEqual(out.strip(), u"<r><a>1</a>t<!--c--></r>")


if __name__ == "__main__":
    unittest.main()
