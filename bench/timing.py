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


def best_per_operation(cases, names, repeat=5):
    """Best seconds per operation of each (statement, loops, operations per loop).

    The cases take turns within each repeat, so that a machine that speeds
    up or slows down meanwhile affects them alike.
    """
    loops = [_compile_loop(statement, names) for statement, _, _ in cases]
    best = [None] * len(cases)
    enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeat):
            for i, (loop, (_, count, _)) in enumerate(zip(loops, cases)):
                seconds = loop(count, names, itertools.repeat, timeit.default_timer)
                best[i] = seconds if best[i] is None else min(best[i], seconds)
    finally:
        if enabled:
            gc.enable()
    return [seconds / (count * per) for seconds, (_, count, per) in zip(best, cases)]


def per_operation(statement, names, loops, operations_per_loop=1, repeat=5):
    """Best seconds per operation of `statement`, run `loops` times per repeat."""
    return best_per_operation([(statement, loops, operations_per_loop)], names, repeat)[0]
