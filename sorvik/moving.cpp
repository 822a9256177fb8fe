// sorvik/moving.cpp: moving subtrees between documents and namespace reconciliation.
#include "internal.h"

namespace sorvik {

int moveNodeToDocument(OstrelDocument*, xmlDoc*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
xmlNs* findOrBuildNodeNsPrefix(OstrelDocument*, xmlNode*, const xmlChar*, const xmlChar*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
xmlNs* findOrBuildNodeNsForAttribute(OstrelDocument*, xmlNode*, const xmlChar*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
int declareNamespaces(OstrelDocument*, xmlNode*, PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }
int setNodeNamespace(OstrelDocument*, xmlNode*, const xmlChar*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }

}  // namespace sorvik
