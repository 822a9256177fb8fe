// zezozirov/element.h: readying ObjectifiedElement.
#pragma once

#include <Python.h>

namespace zezozirov {

// Readies ObjectifiedElementType on treeTypes.ElementBase and puts it into the
// module namespace.  0 or -1.
int readyObjectifiedElement(PyObject* module) noexcept;

}  // namespace zezozirov
