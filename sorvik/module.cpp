// sorvik/module.cpp: placeholder entry point of ostrel.sorvik until the module lands.
#include "ostrel/compat.h"

#if OSTREL_PY2
PyMODINIT_FUNC initsorvik() { Py_InitModule4("sorvik", nullptr, nullptr, nullptr, PYTHON_API_VERSION); }
#else
static PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "sorvik", nullptr, 0, nullptr};
PyMODINIT_FUNC PyInit_sorvik() { return PyModule_Create(&moduleDef); }
#endif
