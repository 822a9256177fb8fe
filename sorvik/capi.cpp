// sorvik/capi.cpp: the capsule table through which other extension modules call the library.
//
// One capsule per exported function, named by its signature text exactly as
// the public header spells it, so an importer can check each name byte for
// byte before it calls through the pointer.
#include "internal.h"

namespace sorvik {

PyObject* buildCapiTable() noexcept {
    ObjRef table = ObjRef::steal(PyDict_New());
    if (!table) return nullptr;
#define OSTREL_SORVIK_ADD_CAPSULE(name, ret, params, text)                                                 \
    {                                                                                                      \
        sorvik_##name##_t function = &sorvik::name;                                                        \
        ObjRef capsule = ObjRef::steal(PyCapsule_New(reinterpret_cast<void*>(function), text, nullptr));   \
        if (!capsule || PyDict_SetItemString(table.get(), #name, capsule.get()) < 0) return nullptr;       \
    }
    OSTREL_SORVIK_CAPI(OSTREL_SORVIK_ADD_CAPSULE)
#undef OSTREL_SORVIK_ADD_CAPSULE
    return table.release();
}

}  // namespace sorvik
