// zezozirov/dump.h: the indented text dump of a tree, the recursive string form and pickling.
#pragma once

#include <Python.h>

#include "ostrel/pyref.h"

namespace zezozirov {

// The dump text of `element` and its subtree, its first line at `level`
// (four spaces per level).  From level 0 the final line end is dropped.
ostrel::ObjRef _dump(PyObject* element, Py_ssize_t level) noexcept;

// ObjectifiedElement's string slot and its __reduce__ method.
PyObject* objectifiedElementStr(PyObject* self) noexcept;
PyObject* objectifiedElementReduce(PyObject* self, PyObject*) noexcept;
constexpr const char* kObjectifiedElementReduceDocBody = "\n\nPickles as the serialised XML.";

// The module body's steps: defines enable_recursive_str and dump; and
// (_setupPickle) defines the tree reducer and __unpickleElementTree, puts them
// into the copy registry for the tree library's tree type and deletes the
// reducer's name again.  0 or -1.
int defineDumpFunctions() noexcept;
int _setupPickle() noexcept;

}  // namespace zezozirov
