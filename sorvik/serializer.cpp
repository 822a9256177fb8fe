// sorvik/serializer.cpp: tostring and writing trees to files.
#include "internal.h"

namespace sorvik {
int readySerializerFunctions(PyObject*) { return 0; }
}  // namespace sorvik
