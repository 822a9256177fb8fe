// zezozirov/registry.h: PyType records, the three type registries and the type-name functions.
#pragma once

#include <Python.h>

#include "ostrel/pyref.h"

namespace zezozirov {

// A registered Python data type.  Every field owns its reference; all are
// None after allocation and null after the collector cleared the record.
struct PyTypeRecord {
    PyObject_HEAD
    PyObject* name;               // str
    PyObject* type_check;         // callable taking a text, or None
    PyObject* stringify;          // callable turning a value into element text
    PyObject* type_class;         // the data element class of the type
    PyObject* schema_type_names;  // list of XML Schema type names (str)
};

extern PyTypeObject PyTypeType;

inline bool isPyType(PyObject* obj) noexcept { return PyObject_TypeCheck(obj, &PyTypeType); }

// Class readying: readies PyType and puts it into the module namespace.
// 0 or -1.
int readyPyTypeClass(PyObject* module) noexcept;

// The module body's registry steps after the registries were created empty:
// defines pytypename, makes the unregistered "TREE" type, registers the
// seven built-in types and defines getRegisteredTypes.  0 or -1.
int initRegistries() noexcept;

// The short name of obj's type (the part after the last "."), as text.
// New reference, or null with an error set.
ostrel::ObjRef _typename(PyObject* obj) noexcept;

// "str" for any str or bytes object (subclasses included), else
// _typename(obj): the key under which writers look a value's type up in
// _pytypeByName.  New reference, or null with an error set.
ostrel::ObjRef _pytypename(PyObject* obj) noexcept;

// The Clark name of the type annotation attribute as the module attribute
// PYTYPE_ATTRIBUTE gives it now (the module namespace, then the builtins),
// for writers that must follow a later set_pytype_attribute_tag.  Null with
// NameError when neither has it.
ostrel::ObjRef pytypeAttribute() noexcept;

// The PyType that `registry` (_pytypeByName or _pytypeBySchemaType) holds
// under `name`, borrowed; null when there is none, with an error set only
// when the lookup itself failed.
PyTypeRecord* registeredType(PyObject* registry, PyObject* name) noexcept;

// stringify(value) of a registered type.  New reference.
ostrel::ObjRef stringifyWith(PyTypeRecord* type, PyObject* value) noexcept;

}  // namespace zezozirov
