// sorvik/names.cpp: tags, Clark names and validation of names and text.
#include "internal.h"

namespace sorvik {

PyObject* pyunicode(const xmlChar*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* utf8(PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* getNsTag(PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* getNsTagWithEmptyNs(PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* namespacedName(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* namespacedNameFromNsName(const xmlChar*, const xmlChar*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
int parseTagForWrite(PyObject*, ObjRef*, ObjRef*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
int parseAttributeNameForWrite(PyObject*, ObjRef*, ObjRef*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
PyObject* utf8TextOrRaise(PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }

}  // namespace sorvik
