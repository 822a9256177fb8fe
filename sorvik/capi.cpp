// sorvik/capi.cpp: the capsule table through which other extension modules call the library.
//
// One capsule per exported function, named by its signature text exactly as
// the public header spells it, so an importer can check each name byte for
// byte before it calls through the pointer.
#include "internal.h"

#include <type_traits>

namespace sorvik {

namespace {

// The table's functions hand out raw pointers, as the public header says;
// an implementation that returns an owning handle is exported through a
// wrapper that passes its reference on.
template <class T>
T* rawResult(Ref<T> result) noexcept {
    return result.release();
}
template <class R>
R rawResult(R result) noexcept {
    return result;
}

template <auto Function, class Exported>
struct Export;
template <auto Function, class R, class... A>
struct Export<Function, R (*)(A...)> {
    static R call(A... args) noexcept {
        if constexpr (std::is_void<R>::value) Function(args...);
        else return rawResult(Function(args...));
    }
};

}  // namespace

ObjRef buildCapiTable() noexcept {
    ObjRef table = ObjRef::steal(PyDict_New());
    if (!table) return ObjRef();
#define OSTREL_SORVIK_ADD_CAPSULE(name, ret, params, text)                                                 \
    {                                                                                                      \
        sorvik_##name##_t function = &Export<&sorvik::name, sorvik_##name##_t>::call;                     \
        ObjRef capsule = ObjRef::steal(PyCapsule_New(reinterpret_cast<void*>(function), text, nullptr));   \
        if (!capsule || PyDict_SetItemString(table.get(), #name, capsule.get()) < 0) return ObjRef();        \
    }
    OSTREL_SORVIK_CAPI(OSTREL_SORVIK_ADD_CAPSULE)
#undef OSTREL_SORVIK_ADD_CAPSULE
    return table;
}

}  // namespace sorvik
