// zezozirov/data_elements.h: the data (leaf) element classes and the text checks they rely on.
#pragma once

#include <Python.h>

namespace zezozirov {

// The leaf element classes, readied by readyDataElementClasses.
extern PyTypeObject ObjectifiedDataElementType;
extern PyTypeObject NumberElementType;
extern PyTypeObject IntElementType;
extern PyTypeObject LongElementType;
extern PyTypeObject FloatElementType;
extern PyTypeObject StringElementType;
extern PyTypeObject NoneElementType;
extern PyTypeObject BoolElementType;

// Readies the data element classes in base-first order (ObjectifiedElementType
// must be ready) and puts each into the module namespace.  0 or -1.
int readyDataElementClasses(PyObject* module) noexcept;

// The text checks and stringify functions as Python callables of one
// positional argument, for the built-in type records.  Each returns a new
// reference, or null with an error set.
PyObject* newCheckIntCallable() noexcept;
PyObject* newCheckFloatCallable() noexcept;
PyObject* newCheckBoolCallable() noexcept;
PyObject* newParseBoolCallable() noexcept;
PyObject* newXmlBoolCallable() noexcept;
PyObject* newXmlFloatCallable() noexcept;

// The checks themselves, for native callers: None on acceptance (a new
// reference), null with ValueError/TypeError set on rejection.
PyObject* _checkNumber(PyObject* text, bool allowFloat) noexcept;
PyObject* _checkInt(PyObject* text) noexcept;
PyObject* _checkFloat(PyObject* text) noexcept;
PyObject* _checkBool(PyObject* text) noexcept;
// True or False (new reference), or null with ValueError set.
PyObject* _parseBool(PyObject* text) noexcept;
PyObject* _xml_bool(PyObject* value) noexcept;
PyObject* _xml_float(PyObject* value) noexcept;

// Value functions shared with the other element code.
PyObject* _parseNumber(PyObject* element) noexcept;
PyObject* _numericValueOf(PyObject* obj) noexcept;
PyObject* _richcmpPyvals(PyObject* left, PyObject* right, int op) noexcept;
PyObject* _strValueOf(PyObject* obj) noexcept;

}  // namespace zezozirov
