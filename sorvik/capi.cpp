// sorvik/capi.cpp: the capsule table of the native functions.
#include "internal.h"

namespace sorvik {
PyObject* buildCapiTable() noexcept { return PyDict_New(); }
}  // namespace sorvik
