// zezozirov/binding.h: fetching the tree library's types and binding its native functions.
#pragma once

#include <Python.h>

#include "ostrel/pyref.h"

namespace zezozirov {

// The full name of the tree library module, as start-up imports it and as
// the type-check messages name it.
constexpr const char* kTreeModuleName = "ostrel.sorvik";

// Fetches the type `name` from the tree library module and checks its
// instance size against the record size this module was built for.  A
// smaller type fails (ValueError), a larger one only warns.  New reference,
// or null with an error set.
ostrel::Ref<PyTypeObject> fetchTreeType(PyObject* treeModule, const char* name, Py_ssize_t expectedSize) noexcept;

// Binds every native function of the tree library's capsule table into
// `tree`, in table order, checking each capsule's signature text.  The first
// failure stops the binding.  0 or -1.
int bindTreeFunctions() noexcept;

}  // namespace zezozirov
