"""ostrel._quendle on Python 2: the exit handler and the generator rules of Python 2."""
import textwrap
import unittest

import ostrel._quendle as q
from test_quendle import Node, run_fresh, sample_tree


class ExitHandlerTest(unittest.TestCase):
    def test_cleanup_runs_last_and_leaves_functions_working(self):
        out = run_fresh(textwrap.dedent("""
            import atexit
            import ostrel._quendle as q
            handler, args, kwargs = atexit._exithandlers[0]
            print("%s %r %r" % (handler.__name__, args, kwargs))
            handler()
            print(q.findall(None, "."))
            """)).splitlines()
        self.assertEqual(out, ["__cleanup () {}", "[None]"])


class AbcRegistrationTest(unittest.TestCase):
    # (what breaks the registration, the warning it gives)
    BROKEN = [
        ("import collections\n"
         "class Generator(object):\n"
         "    @staticmethod\n"
         "    def register(cls):\n"
         "        raise TypeError('refused')\n"
         "collections.Generator = Generator\n",
         "ostrel._quendle failed to patch the collections module"),
        ("sys.modules['collections'] = None\n",
         "ostrel._quendle failed to register with the collections module"),
    ]

    def test_failed_registration_warns_and_start_up_goes_on(self):
        for breakage, warning in self.BROKEN:
            out = run_fresh("import sys, warnings\n" + breakage + textwrap.dedent("""
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    import ostrel._quendle as q
                print([str(w.message) for w in caught])
                print(q.findall(None, "."))
                """)).splitlines()
            self.assertEqual(out[-2:], [repr([warning]), "[None]"], breakage)

    def test_failed_start_up_can_be_retried(self):
        breakage = self.BROKEN[0][0]
        out = run_fresh("import sys, warnings\n" + breakage + textwrap.dedent("""
            warnings.simplefilter("error")
            try:
                import ostrel._quendle
            except RuntimeWarning:
                print("failed")
            print("ostrel._quendle" in sys.modules)
            warnings.simplefilter("ignore")
            import ostrel._quendle as q
            print(q.findall(None, "."))
            # Alive until the process exits, which must be clean.
            tokens = q.xpath_tokenizer("a/b")
            next(tokens)
            select = q.prepare_child(None, ("", "a"))
            """)).splitlines()
        self.assertEqual(out[-3:], ["failed", "False", "[None]"])


class ReImportTest(unittest.TestCase):
    def test_re_is_imported_through_the_builtin_import(self):
        out = run_fresh(textwrap.dedent("""
            import __builtin__
            seen = []
            original = __builtin__.__import__
            def hook(name, *args, **kwargs):
                seen.append(name)
                return original(name, *args, **kwargs)
            __builtin__.__import__ = hook
            import ostrel._quendle
            __builtin__.__import__ = original
            print("re" in seen)
            """)).splitlines()
        self.assertEqual(out[-1:], ["True"])


class GeneratorRulesTest(unittest.TestCase):
    def test_stop_iteration_from_an_element_ends_the_generator(self):
        class Stopping(Node):
            def get(self, key, default=None):
                raise StopIteration
        g = q.iterfind(Node("r", [Stopping("a"), Node("a", x="1")]), "a[@x]")
        self.assertEqual(list(g), [])

    def test_thrown_stop_iteration_is_raised_as_is(self):
        g = q.iterfind(sample_tree(), "a")
        next(g)
        self.assertRaises(StopIteration, g.throw, StopIteration)

    def test_text_results_keep_their_string_type(self):
        root = Node("r", [Node("a", text=u"\u00e9t\u00e9", id="u")])
        self.assertEqual(q.findall(root, u"a[.='\u00e9t\u00e9']"), root.children)
        self.assertEqual(q.findtext(root, u"a"), u"\u00e9t\u00e9")


if __name__ == "__main__":
    unittest.main()
