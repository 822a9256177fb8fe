// sorvik/factories.cpp: making elements and copying subtrees.
#include "internal.h"

namespace sorvik {

OstrelElement* makeElement(PyObject*, OstrelDocument*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
OstrelElement* makeSubElement(OstrelElement*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
OstrelElement* deepcopyNodeToDocument(OstrelDocument*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }

}  // namespace sorvik
