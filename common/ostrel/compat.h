// common/ostrel/compat.h: the differences between the Python 2.7 and 3.13 builds.
//
// Feature files call these helpers and read the same for both builds; only
// module initialisation and the few operations that exist on one interpreter
// alone are written twice, behind OSTREL_PY2.
#pragma once

#include <Python.h>

#include <cstring>

#include <frameobject.h>
#if PY_MAJOR_VERSION < 3
#include <code.h>
#endif

#include "ostrel/pyref.h"

#if PY_MAJOR_VERSION < 3
#define OSTREL_PY2 1
#else
#define OSTREL_PY2 0
#endif

#if OSTREL_PY2
// Python 2 needs CHECKTYPES for number slots that accept mixed operand types,
// and HAVE_VERSION_TAG for the interpreter's attribute cache, which extension
// types (and every class derived from one) otherwise go without: each lookup
// would then walk the dictionaries of the whole MRO.  Class dictionaries are
// written only through calls that tell the cache (PyType_Modified).
#define OSTREL_TPFLAGS_DEFAULT (Py_TPFLAGS_DEFAULT | Py_TPFLAGS_CHECKTYPES | Py_TPFLAGS_HAVE_VERSION_TAG)
#else
#define OSTREL_TPFLAGS_DEFAULT Py_TPFLAGS_DEFAULT
#endif

// Deallocators of objects that can chain into long runs of their own kind
// defer the deeper levels, so that a long chain cannot exhaust the C stack.
#if OSTREL_PY2
#define OSTREL_TRASHCAN_BEGIN(op, dealloc) Py_TRASHCAN_SAFE_BEGIN(op)
#define OSTREL_TRASHCAN_END(op) Py_TRASHCAN_SAFE_END(op)
#else
#define OSTREL_TRASHCAN_BEGIN(op, dealloc) Py_TRASHCAN_BEGIN(op, dealloc)
#define OSTREL_TRASHCAN_END(op) Py_TRASHCAN_END
#endif

namespace ostrel {
namespace compat {

// The interpreter's native string type (str on both): attribute names,
// messages, identifiers.
inline PyObject* nativeString(const char* s) noexcept {
#if OSTREL_PY2
    return PyString_FromString(s);
#else
    return PyUnicode_FromString(s);
#endif
}

inline PyObject* internedString(const char* s) noexcept {
#if OSTREL_PY2
    return PyString_InternFromString(s);
#else
    return PyUnicode_InternFromString(s);
#endif
}

inline bool isNativeString(PyObject* o) noexcept {
#if OSTREL_PY2
    return PyString_Check(o);
#else
    return PyUnicode_Check(o);
#endif
}

// Text as users of each build expect it: str on Python 3.  On Python 2 plain
// ASCII comes back as a byte string (str) and anything else as unicode, so
// that ordinary documents give ordinary strings.
inline PyObject* textFromUtf8(const char* s, Py_ssize_t len) noexcept {
#if OSTREL_PY2
    for (Py_ssize_t i = 0; i < len; ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) return PyUnicode_DecodeUTF8(s, len, "strict");
    }
    return PyString_FromStringAndSize(s, len);
#else
    return PyUnicode_DecodeUTF8(s, len, "strict");
#endif
}

inline PyObject* textFromUtf8(const char* s) noexcept {
    return textFromUtf8(s, static_cast<Py_ssize_t>(std::strlen(s)));
}

// Is this a text string of the build (str; on Python 2 also unicode)?
inline bool isText(PyObject* o) noexcept {
#if OSTREL_PY2
    return PyString_Check(o) || PyUnicode_Check(o);
#else
    return PyUnicode_Check(o);
#endif
}

inline bool isUnicode(PyObject* o) noexcept { return PyUnicode_Check(o); }

// UTF-8 bytes of a text (Python 2: a str is taken as already encoded) or of a
// bytes object (returned as is).  Anything else: TypeError.
inline PyObject* utf8BytesOf(PyObject* o) noexcept {
    if (PyBytes_Check(o)) {
        Py_INCREF(o);
        return o;
    }
    if (PyUnicode_Check(o)) return PyUnicode_AsUTF8String(o);
    PyErr_Format(PyExc_TypeError, "expected text or bytes, got '%.200s'", Py_TYPE(o)->tp_name);
    return nullptr;
}

inline bool isInteger(PyObject* o) noexcept {
#if OSTREL_PY2
    return PyInt_Check(o) || PyLong_Check(o);
#else
    return PyLong_Check(o);
#endif
}

inline PyObject* intFromSsize(Py_ssize_t v) noexcept {
#if OSTREL_PY2
    return PyInt_FromSsize_t(v);
#else
    return PyLong_FromSsize_t(v);
#endif
}

inline PyObject* intFromLong(long v) noexcept {
#if OSTREL_PY2
    return PyInt_FromLong(v);
#else
    return PyLong_FromLong(v);
#endif
}

// The file system path that a path-like object (os.PathLike, Python 3 only)
// stands for, as a new reference; null without an error when o is not one.
inline PyObject* pathOf(PyObject* o) noexcept {
#if OSTREL_PY2
    (void)o;
    return nullptr;
#else
    if (!PyObject_HasAttrString(o, "__fspath__")) return nullptr;
    return PyOS_FSPath(o);
#endif
}

// Name of the builtins module of the build.
constexpr const char* kBuiltinsModule =
#if OSTREL_PY2
    "__builtin__";
#else
    "builtins";
#endif

// Where the abstract collection classes live (Python 2: in collections).
constexpr const char* kCollectionsAbcModule =
#if OSTREL_PY2
    "collections";
#else
    "collections.abc";
#endif

// Python 2's copy_reg was renamed copyreg.
constexpr const char* kCopyregModule =
#if OSTREL_PY2
    "copy_reg";
#else
    "copyreg";
#endif

// Warns when the running interpreter is not the one the module was built for.
inline int warnOnVersionMismatch(const char* module) noexcept {
    PyObject* info = PySys_GetObject(const_cast<char*>("version_info"));  // borrowed
    if (!info) return 0;
    ObjRef major = ObjRef::steal(PySequence_GetItem(info, 0));
    ObjRef minor = ObjRef::steal(PySequence_GetItem(info, 1));
    if (!major || !minor) return -1;
    long runMajor = PyLong_AsLong(major.get());
    long runMinor = PyLong_AsLong(minor.get());
    if (PyErr_Occurred()) return -1;
    if (runMajor == PY_MAJOR_VERSION && runMinor == PY_MINOR_VERSION) return 0;
    char message[200];
    PyOS_snprintf(message, sizeof message, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, module, "does not match", static_cast<int>(runMajor),
                  static_cast<int>(runMinor));
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

// Registers a no-argument cleanup function to run at interpreter exit, first
// among the handlers when atexit keeps them in a list (Python 2 builds).
inline int registerExitHandler(PyObject* cleanup) noexcept {
    ObjRef atexit = ObjRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    ObjRef handlers = ObjRef::steal(PyObject_GetAttrString(atexit.get(), "_exithandlers"));
    if (handlers && PyList_Check(handlers.get())) {
        ObjRef args = ObjRef::steal(PyTuple_New(0));
        ObjRef kwargs = ObjRef::steal(PyDict_New());
        if (!args || !kwargs) return -1;
        ObjRef entry = ObjRef::steal(PyTuple_Pack(3, cleanup, args.get(), kwargs.get()));
        if (!entry) return -1;
        return PyList_Insert(handlers.get(), 0, entry.get());
    }
    PyErr_Clear();
    ObjRef result = ObjRef::steal(PyObject_CallMethod(atexit.get(), const_cast<char*>("register"),
                                                      const_cast<char*>("O"), cleanup));
    return result ? 0 : -1;
}

// The UTF-8 text of a native string (str on both builds), owned by it.
inline const char* nativeText(PyObject* s) noexcept {
#if OSTREL_PY2
    return PyString_AsString(s);
#else
    return PyUnicode_AsUTF8(s);
#endif
}

// d[key] of a dict as a borrowed reference; null when absent, with an error
// set only when the lookup itself failed (a key whose __hash__ or __eq__
// raised).  PyDict_GetItem would swallow such errors on both interpreters;
// Python 2 exports the error-reporting lookup under its private name.
inline PyObject* dictLookup(PyObject* d, PyObject* key) noexcept {
#if OSTREL_PY2
    return _PyDict_GetItemWithError(d, key);
#else
    return PyDict_GetItemWithError(d, key);
#endif
}

// The same with an ASCII key, as the native string type.
inline PyObject* dictLookupString(PyObject* d, const char* key) noexcept {
#if OSTREL_PY2
    ObjRef name = ObjRef::steal(PyString_FromString(key));
#else
    ObjRef name = ObjRef::steal(PyUnicode_FromString(key));
#endif
    return name ? dictLookup(d, name.get()) : nullptr;
}

// Does a keyword argument's name equal the ASCII text `name`?  Python 2
// accepts str and unicode keyword names.
inline bool keywordIs(PyObject* key, const char* name) noexcept {
#if OSTREL_PY2
    if (PyString_Check(key)) return std::strcmp(PyString_AS_STRING(key), name) == 0;
    if (PyUnicode_Check(key)) {
        ObjRef ascii = ObjRef::steal(PyUnicode_AsASCIIString(key));
        if (!ascii) {
            PyErr_Clear();
            return false;
        }
        return std::strcmp(PyString_AS_STRING(ascii.get()), name) == 0;
    }
    return false;
#else
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
#endif
}

// int(text), as the builtin type of the build converts a string: int() of
// one argument is PyNumber_Int/PyNumber_Long, which reads an exact str as
// decimal text once it found no __trunc__ (an exact str never has one).
inline PyObject* intOfText(PyObject* text) noexcept {
#if OSTREL_PY2
    return PyNumber_Int(text);
#else
    if (PyUnicode_CheckExact(text)) return PyLong_FromUnicodeObject(text, 10);
    return PyNumber_Long(text);
#endif
}

// int(text) for the text of ASCII chars[0, length) held in place: int() of
// such a text is the interpreter's digit reader over exactly these chars,
// which must take them all.  Null with no error set when they are no number,
// so that the caller converts the text object and raises as int() does.
inline PyObject* intOfAsciiOrNull(const char* chars, Py_ssize_t length) noexcept {
    char* end = nullptr;
#if OSTREL_PY2
    PyObject* value = PyInt_FromString(const_cast<char*>(chars), &end, 10);
#else
    PyObject* value = PyLong_FromString(chars, &end, 10);
#endif
    if (value && end == chars + length) return value;
    Py_XDECREF(value);
    PyErr_Clear();
    return nullptr;
}

// A function object bound to `self`, as attribute access on an instance
// makes it (Python 2 methods also record the class).
inline PyObject* boundMethod(PyObject* func, PyObject* self, PyObject* type) noexcept {
#if OSTREL_PY2
    return PyMethod_New(func, self, type);
#else
    (void)type;
    return PyMethod_New(func, self);
#endif
}

// Python 3 generators turn a StopIteration raised in their code into RuntimeError.
constexpr bool kGeneratorStopIsError = !OSTREL_PY2;

// A StopIteration that escapes a generator's own code: Python 3 turns it into
// RuntimeError (so that it cannot end an enclosing loop silently) and returns
// -1; Python 2 takes it as the generator's end and returns 0.
inline int reraiseEscapedStopIteration() noexcept {
#if OSTREL_PY2
    PyErr_Clear();
    return 0;
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    ObjRef cause = ObjRef::steal(value);
    ObjRef error = ObjRef::steal(PyObject_CallFunction(PyExc_RuntimeError, "s", "generator raised StopIteration"));
    if (!error) return -1;
    PyException_SetCause(error.get(), ObjRef(cause).release());
    PyException_SetContext(error.get(), cause.release());
    PyErr_SetObject(PyExc_RuntimeError, error.get());
    return -1;
#endif
}

// Python 3 deprecates throw(type, value, traceback) in favour of throw(exc).
inline int warnThrowSignature() noexcept {
#if OSTREL_PY2
    return 0;
#else
    return PyErr_WarnEx(PyExc_DeprecationWarning,
                        "the (type, exc, tb) signature of throw() is deprecated, use the single-arg signature instead.",
                        1);
#endif
}

// Adds a traceback entry for native code (a function name and file, no
// source line) to the pending exception.
inline void addTraceback(const char* funcname, const char* filename) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    ObjRef code = stealAs<PyObject>(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename, funcname, 0)));
    ObjRef globals = ObjRef::steal(PyDict_New());
    ObjRef frame;
    if (code && globals) {
        frame = stealAs<PyObject>(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace compat
}  // namespace ostrel

namespace ostrel {
namespace compat {

// The generic attribute lookup (instance dict, then class attributes) with a
// missing attribute answered by null and no error set, so that callers with
// a fallback do not pay for building an AttributeError.  Other errors stay
// set.  New reference.
#if OSTREL_PY2
namespace detail {

// A descriptor's value; an AttributeError that its getter raised counts as
// missing, as for the lookup as a whole.
inline PyObject* descriptorValueOrNull(descrgetfunc get, PyObject* descriptor, PyObject* obj,
                                       PyObject* owner) noexcept {
    PyObject* value = get(descriptor, obj, owner);
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return value;
}

// Python 2's PyObject_GenericGetAttr step by step, minus its AttributeError:
// a data descriptor of the class, the instance dict, another class attribute.
inline PyObject* genericGetAttrWithoutError(PyObject* obj, PyObject* name) noexcept {
    PyTypeObject* type = Py_TYPE(obj);
    if (!type->tp_dict && PyType_Ready(type) < 0) return nullptr;
    PyObject* owner = reinterpret_cast<PyObject*>(type);
    ObjRef descriptor = ObjRef::borrow(_PyType_Lookup(type, name));
    descrgetfunc get = nullptr;
    if (descriptor && PyType_HasFeature(Py_TYPE(descriptor.get()), Py_TPFLAGS_HAVE_CLASS)) {
        get = Py_TYPE(descriptor.get())->tp_descr_get;
        if (get && PyDescr_IsData(descriptor.get())) return descriptorValueOrNull(get, descriptor.get(), obj, owner);
    }
    PyObject** dictSlot = _PyObject_GetDictPtr(obj);
    if (dictSlot && *dictSlot) {
        ObjRef dict = ObjRef::borrow(*dictSlot);
        if (PyObject* found = dictLookup(dict.get(), name)) return ObjRef::borrow(found).release();
        if (PyErr_Occurred()) return nullptr;
    }
    if (get) return descriptorValueOrNull(get, descriptor.get(), obj, owner);
    return descriptor.release();
}

}  // namespace detail
#endif

inline PyObject* genericGetAttrOrNull(PyObject* obj, PyObject* name) noexcept {
#if OSTREL_PY2
    // Names of other kinds take the interpreter's own path, conversions and all.
    if (PyString_CheckExact(name)) return detail::genericGetAttrWithoutError(obj, name);
    PyObject* result = PyObject_GenericGetAttr(obj, name);
    if (!result && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return result;
#else
    return _PyObject_GenericGetAttrWithDict(obj, name, nullptr, 1);
#endif
}

// getattr(obj, name) with a missing attribute answered by null and no error
// set; any other error stays set.  Python 3 asks the type not to make the
// AttributeError at all; Python 2 can only spare it for generic lookups.
inline PyObject* attrOrNull(PyObject* obj, PyObject* name) noexcept {
#if OSTREL_PY2
    if (Py_TYPE(obj)->tp_getattro == PyObject_GenericGetAttr) return genericGetAttrOrNull(obj, name);
    PyObject* result = PyObject_GetAttr(obj, name);
    if (!result && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return result;
#else
    PyObject* result = nullptr;
    PyObject_GetOptionalAttr(obj, name, &result);
    return result;
#endif
}

// The UTF-8 characters of an exact native string (str on both builds),
// read in place: the string keeps them.  False, with no error set, for any
// other object and for a string without UTF-8 form (lone surrogates).
inline bool nativeStringChars(PyObject* o, const char** chars, Py_ssize_t* size) noexcept {
#if OSTREL_PY2
    if (!PyString_CheckExact(o)) return false;
    *chars = PyString_AS_STRING(o);
    *size = PyString_GET_SIZE(o);
    return true;
#else
    if (!PyUnicode_CheckExact(o)) return false;
    *chars = PyUnicode_AsUTF8AndSize(o, size);
    if (*chars) return true;
    PyErr_Clear();
    return false;
#endif
}

// The native string of UTF-8 chars[0, size), as nativeStringChars reads it.
inline PyObject* nativeStringFromChars(const char* chars, Py_ssize_t size) noexcept {
#if OSTREL_PY2
    return PyString_FromStringAndSize(chars, size);
#else
    return PyUnicode_DecodeUTF8(chars, size, "strict");
#endif
}

// Is o exactly one of the interpreter's number types (no subclass)?  Their
// attributes are fixed, so asking them for anything of ours is answered
// without a lookup.
inline bool isExactBuiltinNumber(PyObject* o) noexcept {
#if OSTREL_PY2
    if (PyInt_CheckExact(o)) return true;
#endif
    return PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o) || PyComplex_CheckExact(o);
}

// The type of the descriptors of methods defined in C (list.append's):
// Python 2 does not export it.
inline PyTypeObject* methodDescriptorType() noexcept {
#if OSTREL_PY2
    static PyTypeObject* type = [] {
        ObjRef append = ObjRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyList_Type), "append"));
        PyErr_Clear();
        return append ? Py_TYPE(append.get()) : nullptr;
    }();
    return type;
#else
    return &PyMethodDescr_Type;
#endif
}

// f(arg) without an argument tuple where the interpreter can call so.
inline PyObject* callOneArg(PyObject* f, PyObject* arg) noexcept {
#if OSTREL_PY2
    return PyObject_CallFunctionObjArgs(f, arg, nullptr);
#else
    return PyObject_CallOneArg(f, arg);
#endif
}

// obj.name() without an argument tuple or a bound method where the
// interpreter can call so.
inline PyObject* callMethodNoArgs(PyObject* obj, PyObject* name) noexcept {
#if OSTREL_PY2
    ObjRef method = ObjRef::steal(PyObject_GetAttr(obj, name));
    if (!method) return nullptr;
    // A built-in method without parameters is called as the interpreter's
    // own call does it: its function with no argument.
    const int flags = PyCFunction_Check(method.get()) ? PyCFunction_GET_FLAGS(method.get()) : 0;
    if ((flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) == METH_NOARGS)
        return PyCFunction_GET_FUNCTION(method.get())(PyCFunction_GET_SELF(method.get()), nullptr);
    return PyObject_CallObject(method.get(), nullptr);
#else
    return PyObject_CallMethodNoArgs(obj, name);
#endif
}

}  // namespace compat
}  // namespace ostrel

namespace ostrel {
namespace compat {

// Calls f(units, length) with the code units of a text string read in place,
// without copying: Python 3 hands the string's own 1-, 2- or 4-byte array,
// Python 2 its Py_UNICODE buffer.  Returns what f returns.
template <class F>
inline auto withTextUnits(PyObject* text, F f) noexcept {
#if OSTREL_PY2
    return f(PyUnicode_AS_UNICODE(text), PyUnicode_GET_SIZE(text));
#else
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return f(static_cast<const Py_UCS1*>(data), length);
        case PyUnicode_2BYTE_KIND:
            return f(static_cast<const Py_UCS2*>(data), length);
        default:
            return f(static_cast<const Py_UCS4*>(data), length);
    }
#endif
}

// Is this a byte string that the build treats as text (Python 2 str,
// subclasses included)?  Python 3 bytes are never text.
inline bool isByteText(PyObject* o) noexcept {
#if OSTREL_PY2
    return PyString_Check(o);
#else
    (void)o;
    return false;
#endif
}

// The build's int type and int(): Python 2 int gives a long beyond the
// machine integer.
inline PyTypeObject* intType() noexcept {
#if OSTREL_PY2
    return &PyInt_Type;
#else
    return &PyLong_Type;
#endif
}

inline PyObject* toInt(PyObject* o) noexcept {
#if OSTREL_PY2
    return PyNumber_Int(o);
#else
    return PyNumber_Long(o);
#endif
}

// The error of a too deep recursion: Python 2 has no class of its own for
// it and raises RuntimeError.
inline PyObject* recursionError() noexcept {
#if OSTREL_PY2
    return PyExc_RuntimeError;
#else
    return PyExc_RecursionError;
#endif
}

// Result type of tp_hash.
#if OSTREL_PY2
typedef long HashValue;
#else
typedef Py_hash_t HashValue;
#endif

// The truth slot of the number protocol (nb_nonzero on Python 2).
inline void setTruthSlot(PyNumberMethods& methods, inquiry truth) noexcept {
#if OSTREL_PY2
    methods.nb_nonzero = truth;
#else
    methods.nb_bool = truth;
#endif
}

// Does textFromUtf8 give a byte string for plain ASCII text (Python 2)?
// Code that reads UTF-8 text in place asks it to treat the text as the
// object made from it would be treated.
constexpr bool kAsciiTextIsByteString = OSTREL_PY2 != 0;

}  // namespace compat
}  // namespace ostrel
