// sorvik/tree.cpp: _ElementTree, a document seen from one of its elements.
#include "internal.h"

namespace sorvik {

PyTypeObject ElementTreeType;

namespace {
OstrelElementTree* notYet() noexcept {
    PyErr_SetString(PyExc_NotImplementedError, "element trees");
    return nullptr;
}
}  // namespace

OstrelElementTree* elementTreeFactory(OstrelElement*) noexcept { return notYet(); }
OstrelElementTree* newElementTree(OstrelElement*, PyObject*) noexcept { return notYet(); }
OstrelElementTree* adoptExternalDocument(xmlDoc*, PyObject*, int) noexcept { return notYet(); }
OstrelElement* rootNodeOrRaise(PyObject*) noexcept { return notYet() ? nullptr : nullptr; }

int readyTreeTypes(PyObject* module) {
    ElementTreeType.tp_name = "ostrel.sorvik._ElementTree";
    ElementTreeType.tp_basicsize = sizeof(OstrelElementTree);
    ElementTreeType.tp_flags = Py_TPFLAGS_DEFAULT;
    if (PyType_Ready(&ElementTreeType) < 0) return -1;
    (void)module;
    return 0;
}

}  // namespace sorvik
