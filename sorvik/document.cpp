// sorvik/document.cpp: _Document and the shared name dictionary.
#include "internal.h"

namespace sorvik {

xmlDict* sharedDict() noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
xmlDoc* newBlankDoc() noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
OstrelDocument* newDocument(xmlDoc*, PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
OstrelDocument* documentOrRaise(PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
PyObject* documentParser(OstrelDocument*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }

}  // namespace sorvik
namespace sorvik {
PyTypeObject DocumentType;
int readyDocumentTypes(PyObject*) {
    DocumentType.tp_name = "ostrel.sorvik._Document";
    DocumentType.tp_basicsize = sizeof(OstrelDocument);
    DocumentType.tp_flags = Py_TPFLAGS_DEFAULT;
    return PyType_Ready(&DocumentType);
}
}  // namespace sorvik
