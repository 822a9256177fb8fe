// zezozirov/binding.cpp: type fetch with size check and the binding of the tree library's native functions.
#include "binding.h"

#include "state.h"

namespace zezozirov {

SorvikFunctions tree;

namespace {

// The size that counts for the "smaller than expected" test: a variable-size
// type is charged at least one machine-independent item.
Py_ssize_t checkedInstanceSize(PyTypeObject* type) noexcept {
    Py_ssize_t size = type->tp_basicsize;
    if (type->tp_itemsize) size += type->tp_itemsize < 4 ? 4 : type->tp_itemsize;
    return size;
}

// What a wrongly-typed table entry carries in place of a signature text:
// its capsule name, or its type when it is no capsule at all.
ObjRef nameCarriedBy(PyObject* value) noexcept {
    if (PyCapsule_CheckExact(value)) {
        const char* name = PyCapsule_GetName(value);
        return ObjRef::steal(ostrel::compat::nativeString(name ? name : "NULL"));
    }
    return ObjRef::steal(ostrel::compat::nativeString(Py_TYPE(value)->tp_name));
}

// Looks one function up in the capsule table and returns its pointer.
void* importFunction(PyObject* treeModule, const char* name, const char* signature) noexcept {
    // The table is read anew for each function, so a table replaced between
    // two imports is seen whole.
    ObjRef table = ObjRef::steal(PyObject_GetAttrString(treeModule, OSTREL_SORVIK_CAPI_ATTRIBUTE));
    if (!table) return nullptr;
    const char* moduleName = PyModule_GetName(treeModule);
    if (!moduleName) return nullptr;
    ObjRef key = ObjRef::steal(ostrel::compat::nativeString(name));
    if (!key) return nullptr;
    ObjRef capsule = ObjRef::steal(PyObject_GetItem(table.get(), key.get()));
    if (!capsule) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "%.200s does not export expected C function %.200s", moduleName, name);
        return nullptr;
    }
    if (!PyCapsule_IsValid(capsule.get(), signature)) {
        ObjRef carried = nameCarriedBy(capsule.get());
        if (!carried) return nullptr;
        ObjRef carriedText = ObjRef::steal(PyObject_Str(carried.get()));
        if (!carriedText) return nullptr;
#if OSTREL_PY2
        const char* got = PyString_AsString(carriedText.get());
#else
        const char* got = PyUnicode_AsUTF8(carriedText.get());
#endif
        if (!got) return nullptr;
        PyErr_Format(PyExc_TypeError, "C function %.200s.%.200s has wrong signature (expected %.500s, got %.500s)",
                     moduleName, name, signature, got);
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule.get(), signature);
}

}  // namespace

Ref<PyTypeObject> fetchTreeType(PyObject* treeModule, const char* name, Py_ssize_t expectedSize) noexcept {
    ObjRef attribute = ObjRef::steal(PyObject_GetAttrString(treeModule, name));
    if (!attribute) return nullptr;
    if (!PyType_Check(attribute.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", kTreeModuleName, name);
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(attribute.get());
    Py_ssize_t actualSize = checkedInstanceSize(type);
    if (expectedSize > actualSize) {
        PyErr_Format(PyExc_ValueError,
                     "%.200s.%.200s size changed, may indicate binary incompatibility. "
                     "Expected %zd from C header, got %zd from PyObject",
                     kTreeModuleName, name, expectedSize, actualSize);
        return nullptr;
    }
    if (type->tp_basicsize > expectedSize) {
        char message[200];
        PyOS_snprintf(message, sizeof message,
                      "%s.%s size changed, may indicate binary incompatibility. "
                      "Expected %zd from C header, got %zd from PyObject",
                      kTreeModuleName, name, expectedSize, type->tp_basicsize);
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 0) < 0) return nullptr;
    }
    return ostrel::stealAs<PyTypeObject>(attribute.release());
}

int bindTreeFunctions() noexcept {
    ObjRef treeModule = ObjRef::steal(PyImport_ImportModule(kTreeModuleName));
    if (!treeModule) return -1;
    void* pointer = nullptr;
#define ZEZOZIROV_BIND_FUNCTION(name, ret, params, text)                         \
    pointer = importFunction(treeModule.get(), #name, text);                     \
    if (!pointer) return -1;                                                     \
    tree.name = reinterpret_cast<sorvik_##name##_t>(pointer);
    OSTREL_SORVIK_CAPI(ZEZOZIROV_BIND_FUNCTION)
#undef ZEZOZIROV_BIND_FUNCTION
    return 0;
}

}  // namespace zezozirov
