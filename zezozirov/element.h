// zezozirov/element.h: readying ObjectifiedElement and attaching its later methods.
#pragma once

#include <Python.h>

namespace zezozirov {

// Readies ObjectifiedElementType on treeTypes.ElementBase and puts it into the
// module namespace.  0 or -1.
int readyObjectifiedElement(PyObject* module) noexcept;

// Puts __reduce__, the child-listing methods (countchildren, getchildren)
// and addattr into the class dictionary; called by the module body at its
// place.  0 or -1.
int addChildListingMethods() noexcept;

// Puts a native method into a readied class's dictionary and refreshes the
// class's attribute cache.  0 or -1.
int addClassMethod(PyTypeObject* type, PyMethodDef* def) noexcept;

// Gives a slot wrapper of the class's own dictionary (such as __iter__) a
// documentation string of our own.  A name the class does not define itself
// is left alone.  0 or -1.
int setSlotDoc(PyTypeObject* type, const char* slotName, const char* doc) noexcept;

}  // namespace zezozirov
