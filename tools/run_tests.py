"""Runs every test suite of every build and prints one summary line.

Suites: the GoogleTest binary of the Python 3 tree, the unittest suites
under Python 3.13, Python 2.7 and the sanitized Python 3.13 build.  A suite
that crashes or reports a sanitizer error counts as one failure even when
no test had failed yet.  The last line reads `N passed, N failed, N skipped`.
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("OSTREL_BUILD") or os.path.join(ROOT, "build")


def sanitizer_env():
    def runtime(name):
        out = subprocess.check_output(["g++", "-print-file-name=" + name]).decode().strip()
        return out if os.path.isabs(out) else name
    return {
        "LD_PRELOAD": ":".join([runtime("libasan.so"), runtime("libubsan.so")]),
        # Leaks are checked by the reference-count tests; the interpreter
        # itself keeps memory until exit.
        "ASAN_OPTIONS": "detect_leaks=0:halt_on_error=1:exitcode=99",
        "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1:exitcode=98",
        "PYTHONMALLOC": "malloc",
    }


def run_unittests(label, python, pkgdir, extra_env=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = pkgdir
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["OSTREL_BUILD_LABEL"] = label
    if extra_env:
        env.update(extra_env)
    print("== %s: %s" % (label, python))
    sys.stdout.flush()
    proc = subprocess.Popen([python, os.path.join(ROOT, "tests", "runner.py")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    counts = None
    for raw in proc.stdout:
        line = raw.decode("utf-8", "replace")
        if line.startswith("RESULT "):
            counts = [int(x) for x in line.split()[1:4]]
        else:
            sys.stdout.write(line)
    rc = proc.wait()
    if counts is None:
        print("%s: suite did not finish (exit %d)" % (label, rc))
        return [0, 1, 0]
    if rc != 0 and counts[1] == 0:
        print("%s: suite exited %d after its tests (crash or sanitizer report)" % (label, rc))
        counts[1] += 1
    print("%s: %d passed, %d failed, %d skipped" % (label, counts[0], counts[1], counts[2]))
    return counts


def run_native():
    binary = os.path.join(BUILD, "cmake-py3", "tests", "native_tests")
    if not os.path.exists(binary):
        return [0, 0, 0]
    print("== native: %s" % binary)
    sys.stdout.flush()
    fd, report = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        rc = subprocess.call([binary, "--gtest_brief=1", "--gtest_output=json:" + report])
        with open(report) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return [0, 1, 0]
    finally:
        os.unlink(report)
    total, failed = data.get("tests", 0), data.get("failures", 0)
    skipped = sum(1 for s in data.get("testsuites", []) for t in s.get("testsuite", [])
                  if t.get("result") == "SKIPPED")
    counts = [total - failed - skipped, failed, skipped]
    if rc != 0 and failed == 0:
        counts[1] += 1
    print("native: %d passed, %d failed, %d skipped" % tuple(counts))
    return counts


def main():
    py3 = os.environ.get("PY3", sys.executable)
    py2 = os.environ["PY2"]
    results = [
        run_native(),
        run_unittests("py3", py3, os.path.join(BUILD, "py3")),
        run_unittests("py2", py2, os.path.join(BUILD, "py2")),
        run_unittests("py3-sanitized", py3, os.path.join(BUILD, "asan"), sanitizer_env()),
    ]
    passed, failed, skipped = [sum(r[i] for r in results) for i in range(3)]
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
