// zezozirov/data_elements.cpp: readies the data element classes in base-first order.
#include "data_elements.h"

namespace zezozirov {

int readyDataElementClasses(PyObject* module) noexcept {
    if (readyObjectifiedDataElement(module) < 0) return -1;
    if (readyNumberElementClasses(module) < 0) return -1;
    return readyStringNoneBoolElementClasses(module);
}

}  // namespace zezozirov
