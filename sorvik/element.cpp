// sorvik/element.cpp: the _Element and ElementBase proxy types.
#include "internal.h"

namespace sorvik {

PyTypeObject ElementType;
PyTypeObject ElementBaseType;

int readyElementTypes(PyObject* module) {
    ElementType.tp_name = "ostrel.sorvik._Element";
    ElementType.tp_basicsize = sizeof(OstrelElement);
    ElementType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    if (PyType_Ready(&ElementType) < 0) return -1;
    ElementBaseType.tp_name = "ostrel.sorvik.ElementBase";
    ElementBaseType.tp_basicsize = sizeof(OstrelElement);
    ElementBaseType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    ElementBaseType.tp_base = &ElementType;
    if (PyType_Ready(&ElementBaseType) < 0) return -1;
    (void)module;
    return 0;
}

}  // namespace sorvik
