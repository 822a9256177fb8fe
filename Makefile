# Builds every module for Python 3.13, Python 2.7 and a sanitized 3.13, and
# runs the demo or every test suite.  PY3 and PY2 choose the interpreters.
PYENV_ROOT ?= $(HOME)/.pyenv
PY3 ?= $(shell (pyenv prefix 3.13.0 2>/dev/null || echo $(PYENV_ROOT)/versions/3.13.0) | head -1)/bin/python3.13
PY2 ?= $(shell (pyenv prefix 2.7.18 2>/dev/null || echo $(PYENV_ROOT)/versions/2.7.18) | head -1)/bin/python2.7
JOBS ?= $(shell nproc)
GENERATOR := $(if $(shell command -v ninja),-G Ninja,)
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=RelWithDebInfo $(GENERATOR)

.PHONY: all build demo test clean py3 py2 asan

all: build

build: py3 py2 asan

py3:
	cmake -S . -B build/cmake-py3 $(CMAKE_COMMON) -DOSTREL_PYTHON=$(PY3) -DOSTREL_OUT=$(CURDIR)/build/py3 -DOSTREL_NATIVE_TESTS=ON >/dev/null
	cmake --build build/cmake-py3 -j $(JOBS)

py2:
	cmake -S . -B build/cmake-py2 $(CMAKE_COMMON) -DOSTREL_PYTHON=$(PY2) -DOSTREL_OUT=$(CURDIR)/build/py2 >/dev/null
	cmake --build build/cmake-py2 -j $(JOBS)

asan:
	cmake -S . -B build/cmake-asan $(CMAKE_COMMON) -DOSTREL_PYTHON=$(PY3) -DOSTREL_OUT=$(CURDIR)/build/asan -DOSTREL_SANITIZE=ON >/dev/null
	cmake --build build/cmake-asan -j $(JOBS)

demo: py3
	PYTHONPATH=$(CURDIR)/build/py3 $(PY3) demo/demo.py

test: build
	PY3=$(PY3) PY2=$(PY2) $(PY3) tools/run_tests.py

clean:
	rm -rf build
