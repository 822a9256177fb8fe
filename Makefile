# Builds every module for Python 3.13, Python 2.7 and a sanitized 3.13, and
# runs the demo or every test suite.  PY3 and PY2 choose the interpreters.
PYENV_ROOT ?= $(HOME)/.pyenv
PY3 ?= $(shell (pyenv prefix 3.13.0 2>/dev/null || echo $(PYENV_ROOT)/versions/3.13.0) | head -1)/bin/python3.13
PY2 ?= $(shell (pyenv prefix 2.7.18 2>/dev/null || echo $(PYENV_ROOT)/versions/2.7.18) | head -1)/bin/python2.7
JOBS ?= $(shell nproc)
GENERATOR := $(if $(shell command -v ninja),-G Ninja,)
# BUILD: where build trees and packages go; TARGETS: build only these modules.
BUILD ?= build
TARGETS ?=
BUILD_FLAGS = -j $(JOBS) $(if $(TARGETS),--target $(TARGETS),)
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=RelWithDebInfo $(GENERATOR)

.PHONY: all build demo test bench clean py3 py2 asan

all: build

build: py3 py2 asan

py3:
	cmake -S . -B $(BUILD)/cmake-py3 $(CMAKE_COMMON) -DOSTREL_PYTHON=$(PY3) -DOSTREL_OUT=$(abspath $(BUILD))/py3 -DOSTREL_NATIVE_TESTS=ON >/dev/null
	cmake --build $(BUILD)/cmake-py3 $(BUILD_FLAGS)

py2:
	cmake -S . -B $(BUILD)/cmake-py2 $(CMAKE_COMMON) -DOSTREL_PYTHON=$(PY2) -DOSTREL_OUT=$(abspath $(BUILD))/py2 >/dev/null
	cmake --build $(BUILD)/cmake-py2 $(BUILD_FLAGS)

asan:
	cmake -S . -B $(BUILD)/cmake-asan $(CMAKE_COMMON) -DOSTREL_PYTHON=$(PY3) -DOSTREL_OUT=$(abspath $(BUILD))/asan -DOSTREL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/cmake-asan $(BUILD_FLAGS)

demo: py3
	PYTHONPATH=$(abspath $(BUILD))/py3 $(PY3) demo/demo.py

test: build
	OSTREL_BUILD=$(abspath $(BUILD)) PY3=$(PY3) PY2=$(PY2) $(PY3) tools/run_tests.py

# Every benchmark on both builds, one process per script and build.
bench: py3 py2
	for b in bench/*_bench.py; do \
	  echo "== $$b (py3)"; PYTHONPATH=$(abspath $(BUILD))/py3 $(PY3) $$b || exit 1; \
	  echo "== $$b (py2)"; PYTHONPATH=$(abspath $(BUILD))/py2 $(PY2) $$b || exit 1; \
	done

clean:
	rm -rf $(BUILD)
