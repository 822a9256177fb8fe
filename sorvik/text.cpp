// sorvik/text.cpp: text and tail of elements.
#include "internal.h"

namespace sorvik {

int hasText(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
int hasTail(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
PyObject* textOf(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* tailOf(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
int setNodeText(xmlNode*, PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
int setTailText(xmlNode*, PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
void removeTail(xmlNode*) noexcept {}
void moveTail(xmlNode*, xmlNode*) noexcept {}

}  // namespace sorvik
