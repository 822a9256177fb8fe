// zezozirov/mutation.h: the write side of ObjectifiedElement, joined to the class in element.cpp.
#pragma once

#include <Python.h>

namespace zezozirov {

// The attribute write slot: text and pyval are refused, tail, tag and base
// are the element's own, every other name assigns (or, without a value,
// deletes) a child.
int setChildAttribute(PyObject* self, PyObject* name, PyObject* value) noexcept;

// The mapping assignment slot: a string key assigns a child, an index a
// same-named sibling, a slice a run of them; without a value, deletes.
int assignChildItem(PyObject* self, PyObject* key, PyObject* value) noexcept;

// ObjectifiedElement.addattr(tag, value).
extern PyMethodDef addattrDef;

}  // namespace zezozirov
