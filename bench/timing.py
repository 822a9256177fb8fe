"""Per-operation timings that read the same on Python 2 and 3.

A statement runs in a compiled loop whose names are locals, as in timeit,
with the collector off; the best of several repeats counts.  The loop's own
cost is included, for ours and the anchor alike.
"""
import gc
import itertools
import timeit


def _compile_loop(statement, names):
    lines = ["def loop(_count, _names, _repeat, _timer):"]
    lines.extend("    %s = _names[%r]" % (name, name) for name in sorted(names))
    lines.append("    _start = _timer()")
    lines.append("    for _ in _repeat(None, _count):")
    lines.extend("        " + line for line in statement.splitlines())
    lines.append("    return _timer() - _start")
    namespace = {}
    exec(compile("\n".join(lines) + "\n", "<bench>", "exec"), namespace)
    return namespace["loop"]


def per_operation(statement, names, loops, operations_per_loop=1, repeat=5):
    """Best seconds per operation of `statement`, run `loops` times per repeat."""
    loop = _compile_loop(statement, names)
    enabled = gc.isenabled()
    gc.disable()
    try:
        best = min(loop(loops, names, itertools.repeat, timeit.default_timer) for _ in range(repeat))
    finally:
        if enabled:
            gc.enable()
    return best / (loops * operations_per_loop)
