// zezozirov/data_elements.cpp: readies the data element classes in base-first order.
#include "data_elements.h"

namespace zezozirov {

int readyDataElementClasses(PyObject* /*module*/) noexcept { return 0; }

}  // namespace zezozirov
