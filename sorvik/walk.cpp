// sorvik/walk.cpp: walking children and siblings, tag matching.
#include "internal.h"

namespace sorvik {

int hasChild(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
xmlNode* findChild(xmlNode*, Py_ssize_t) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
xmlNode* findChildForwards(xmlNode*, Py_ssize_t) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
xmlNode* findChildBackwards(xmlNode*, Py_ssize_t) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
xmlNode* nextElement(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
xmlNode* previousElement(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
int tagMatches(xmlNode*, const xmlChar*, const xmlChar*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
Py_ssize_t countChildren(xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }

}  // namespace sorvik
