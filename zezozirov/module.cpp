// zezozirov/module.cpp: placeholder entry point of ostrel.zezozirov until the module lands.
#include "ostrel/compat.h"

#if OSTREL_PY2
PyMODINIT_FUNC initzezozirov() { Py_InitModule4("zezozirov", nullptr, nullptr, nullptr, PYTHON_API_VERSION); }
#else
static PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "zezozirov", nullptr, 0, nullptr};
PyMODINIT_FUNC PyInit_zezozirov() { return PyModule_Create(&moduleDef); }
#endif
