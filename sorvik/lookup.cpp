// sorvik/lookup.cpp: element class lookups.
#include "internal.h"

namespace sorvik {

PyObject* lookupElementClass(OstrelDocument*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
void setElementClassLookupFunction(_element_class_lookup_function, PyObject*) noexcept {}
PyObject* lookupDefaultElementClass(PyObject*, PyObject*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* lookupNamespaceElementClass(PyObject*, PyObject*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* callLookupFallback(OstrelFallbackElementClassLookup*, OstrelDocument*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }

}  // namespace sorvik
namespace sorvik {
PyTypeObject ElementClassLookupType;
PyTypeObject FallbackElementClassLookupType;
PyTypeObject DefaultElementClassLookupType;
int readyLookupTypes(PyObject*) { return 0; }
}  // namespace sorvik
