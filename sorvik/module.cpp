// sorvik/module.cpp: the start-up of ostrel.sorvik for both interpreter builds.
#include "internal.h"

#include "ostrel/module.h"
#include "ostrel/state.h"

namespace sorvik {

// Builds the capsule table (capi.cpp).
ObjRef buildCapiTable() noexcept;

namespace {

constexpr const char* kVersion = "0.1.0";

// Readies every type in dependency order (bases before subclasses) and adds
// the module attributes.
int startUp(PyObject* module) noexcept {
    // The || chain stops at the first failing step, so later types are not readied on top of a
    // failed one.
    if (readyDocumentTypes(module) < 0 || readyElementTypes(module) < 0 || readyNodeTypes(module) < 0 ||
        readyTreeTypes(module) < 0 || readyLookupTypes(module) < 0 || readyIteratorTypes(module) < 0 ||
        readyAttributeTypes(module) < 0 || readyParserTypes(module) < 0 || readySerializerFunctions(module) < 0)
        return -1;
    if (ostrel::addObject(module, "__version__", ObjRef::steal(ostrel::compat::nativeString(kVersion))) < 0)
        return -1;
    // The capsule table is built last, once every type above is ready.
    return ostrel::addObject(module, OSTREL_SORVIK_CAPI_ATTRIBUTE, buildCapiTable());
}

// After this the global lookup state reads as empty, and lookups without a parser's own lookup
// give the library's classes.
void releaseState() noexcept { ostrel::StateList<ModuleState>::release(); }

constexpr ostrel::ModuleDescription kModule = {
    "sorvik",
    "ostrel.sorvik",
    nullptr,
    "Module 'sorvik' has already been imported. Re-initialisation is not supported.",
    "init ostrel.sorvik",
    startUp,
    releaseState,
};

}  // namespace

// The table must end with an entry whose ml_name is null and must outlive the functions, because
// PyCFunction_NewEx keeps a pointer to each entry and does not copy it.
int addModuleFunctions(PyObject* module, PyMethodDef* functions) noexcept {
    ObjRef moduleName = ObjRef::steal(ostrel::compat::nativeString(PyModule_GetName(module)));
    if (!moduleName) return -1;
    for (PyMethodDef* def = functions; def->ml_name; ++def) {
        // With a null self, the C functions receive null, not the module, as their first argument;
        // moduleName becomes their __module__.
        if (ostrel::addObject(module, def->ml_name, ObjRef::steal(PyCFunction_NewEx(def, nullptr, moduleName.get()))) < 0)
            return -1;
    }
    return 0;
}

}  // namespace sorvik

OSTREL_MODULE_ENTRY(sorvik, sorvik::kModule)
