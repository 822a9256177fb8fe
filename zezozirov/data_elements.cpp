// zezozirov/data_elements.cpp: readies the data element classes in base-first order.
#include "data_elements.h"

namespace zezozirov {

int addClassToModule(PyObject* module, PyTypeObject* type, const char* name) noexcept {
    return PyDict_SetItemString(PyModule_GetDict(module), name, reinterpret_cast<PyObject*>(type));
}

int readyDataElementClasses(PyObject* module) noexcept {
    if (readyObjectifiedDataElement(module) < 0) return -1;
    if (readyNumberElementClasses(module) < 0) return -1;
    return readyStringNoneBoolElementClasses(module);
}

int addDataElementMethods() noexcept {
    if (addObjectifiedDataElementMethods() < 0) return -1;
    if (addNumberElementMethods() < 0) return -1;
    return addStringBoolElementMethods();
}

}  // namespace zezozirov
