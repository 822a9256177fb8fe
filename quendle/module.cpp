// quendle/module.cpp: placeholder entry point of ostrel._quendle until the module lands.
#include "ostrel/compat.h"

#if OSTREL_PY2
PyMODINIT_FUNC init_quendle() { Py_InitModule4("_quendle", nullptr, nullptr, nullptr, PYTHON_API_VERSION); }
#else
static PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "_quendle", nullptr, 0, nullptr};
PyMODINIT_FUNC PyInit__quendle() { return PyModule_Create(&moduleDef); }
#endif
