"""The package imports under every build, with all three modules."""
import unittest


class PackageTest(unittest.TestCase):
    def test_modules_import(self):
        import ostrel.sorvik
        import ostrel.zezozirov
        import ostrel._quendle
        for module in (ostrel.sorvik, ostrel.zezozirov, ostrel._quendle):
            self.assertTrue(module.__name__.startswith("ostrel."), module)


if __name__ == "__main__":
    unittest.main()
