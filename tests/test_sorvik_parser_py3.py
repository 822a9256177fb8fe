"""Parsing sources that only Python 3 has."""
import os
import pathlib
import shutil
import tempfile
import unittest

from ostrel import sorvik


class PathSourceTest(unittest.TestCase):
    def test_path_objects_are_file_names(self):
        folder = tempfile.mkdtemp()
        try:
            path = pathlib.Path(folder) / "doc.xml"
            path.write_bytes(b"<a><b/></a>")
            tree = sorvik.parse(path)
            self.assertEqual([child.tag for child in tree.getroot()], ["b"])
            self.assertEqual(tree.getroot().base, os.fspath(path))
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
