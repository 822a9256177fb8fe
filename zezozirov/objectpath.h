// zezozirov/objectpath.h: ObjectPath, compiled dotted paths through object trees, and descendant paths.
#pragma once

#include <Python.h>

namespace zezozirov {

// Class readying: ObjectPath, put into the namespace.  0 or -1.
int readyObjectPathClass(PyObject* module) noexcept;

// ObjectifiedElement.descendantpaths(self, prefix=None).
extern PyMethodDef descendantpathsDef;

}  // namespace zezozirov
