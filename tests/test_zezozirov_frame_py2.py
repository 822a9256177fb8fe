"""Python 2 start-up of ostrel.zezozirov: one-call initialisation and the exit handler."""
import unittest

import fake_tree_library
from test_zezozirov_frame import run_after_teardown, stand_in_case

EXIT_HANDLER = """
import atexit
before = len(atexit._exithandlers)
import ostrel.zezozirov
function, args, kwargs = atexit._exithandlers[0]
print("handlers: %d" % (len(atexit._exithandlers) - before))
print("first: %s %r %r" % (function.__name__, args, kwargs))
"""


class ExitHandlerTest(unittest.TestCase):
    @stand_in_case
    def test_cleanup_is_the_first_exit_handler_and_runs(self):
        rc, out = fake_tree_library.run_on_stand_in(["-c", EXIT_HANDLER])
        # The exit code also tells that the cleanup ran at exit without harm.
        self.assertEqual(rc, 0, out)
        self.assertIn("handlers: 1", out)
        self.assertIn("first: __cleanup () {}", out)

    def test_calls_after_the_cleanup_refuse(self):
        # Code that runs after the exit handler (a __del__ at shutdown).
        run_after_teardown(self, "import atexit\natexit._exithandlers[0][0]()\n")


if __name__ == "__main__":
    unittest.main()
