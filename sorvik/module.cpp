// sorvik/module.cpp: initialisation of ostrel.sorvik for both interpreter builds.
#include "internal.h"

namespace sorvik {

// Builds the capsule table (capi.cpp).
PyObject* buildCapiTable() noexcept;

namespace {

constexpr const char* kVersion = "0.1.0";

PyMethodDef moduleFunctions[] = {
    {nullptr, nullptr, 0, nullptr},
};

// Readies every type in dependency order (bases before subclasses) and adds
// the module attributes.
int populateModule(PyObject* module) noexcept {
    if (readyDocumentTypes(module) < 0 || readyElementTypes(module) < 0 || readyNodeTypes(module) < 0 ||
        readyTreeTypes(module) < 0 || readyLookupTypes(module) < 0 || readyIteratorTypes(module) < 0 ||
        readyAttributeTypes(module) < 0 || readyParserTypes(module) < 0 || readySerializerFunctions(module) < 0)
        return -1;
    ObjRef version = ObjRef::steal(ostrel::compat::nativeString(kVersion));
    if (!version || PyModule_AddObject(module, "__version__", version.get()) < 0) return -1;
    version.release();
    ObjRef capi = ObjRef::steal(buildCapiTable());
    if (!capi || PyModule_AddObject(module, OSTREL_SORVIK_CAPI_ATTRIBUTE, capi.get()) < 0) return -1;
    capi.release();
    return 0;
}

}  // namespace

int addModuleFunctions(PyObject* module, PyMethodDef* functions) noexcept {
    ObjRef moduleName = ObjRef::steal(ostrel::compat::nativeString(PyModule_GetName(module)));
    if (!moduleName) return -1;
    for (PyMethodDef* def = functions; def->ml_name; ++def) {
        ObjRef function = ObjRef::steal(PyCFunction_NewEx(def, nullptr, moduleName.get()));
        if (!function || PyModule_AddObject(module, def->ml_name, function.get()) < 0) return -1;
        function.release();
    }
    return 0;
}

}  // namespace sorvik

#if OSTREL_PY2
PyMODINIT_FUNC initsorvik() {
    PyObject* module = Py_InitModule4("sorvik", sorvik::moduleFunctions, nullptr, nullptr, PYTHON_API_VERSION);
    if (module) sorvik::populateModule(module);
}
#else
static PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "sorvik", nullptr, -1, sorvik::moduleFunctions};
PyMODINIT_FUNC PyInit_sorvik() {
    ostrel::ObjRef module = ostrel::ObjRef::steal(PyModule_Create(&moduleDef));
    if (!module || sorvik::populateModule(module.get()) < 0) return nullptr;
    return module.release();
}
#endif
