// quendle/internal.h: what the sources of ostrel._quendle share.
#pragma once

// Python.h comes first: it sets feature macros the standard headers read.
#include "ostrel/compat.h"

#include <new>
#include <utility>

namespace quendle {

using ostrel::ObjRef;

// ---- Names and constants (state.cpp) ----------------------------------------

// Interned names, constant texts and the builtin exceptions, made once per
// process at start-up.  They are kept for the life of the process: function
// objects and generators can outlive the module and still need them.
struct Constants {
    // Element methods and attributes.
    ObjRef iterchildren, iterdescendants, getparent, get, itertext, tag, text;
    // Methods of the objects the engine works with.
    ObjRef findall, match, join, split, clear, items, compile, register_, nextMethod, dunderNext;
    // Module globals that are read at each use.
    ObjRef reName, tokenizerRe, tokenizer, ops, cache, buildPathIterator, iterfind, find;
    // Keyword names.
    ObjRef withPrefixes;
    // Texts the algorithms compare with or build from.
    ObjRef empty, star, slash, at, closeBracket, singleQuote, doubleQuote, dash, colon, openBrace, last;
    ObjRef clarkFormat, whitespaceToken, numericPattern;
    ObjRef moduleName;
    // Default values of the public functions.
    ObjRef defaultsNoneTrue, defaultsTrue, defaultsNoneNoneTrue;
    // Builtin exceptions, taken from the builtins module at start-up.
    ObjRef KeyError, SyntaxError, ValueError, IndexError, AttributeError, StopIteration;
};

const Constants& constants() noexcept;
int createConstants() noexcept;
// The token pattern that the module body compiles into `xpath_tokenizer_re`.
const char* tokenPattern() noexcept;
int fetchBuiltins() noexcept;

// Raises `type` (a class from Constants) with a fixed message.
void raise(const ObjRef& type, const char* message) noexcept;

// ---- Function type (function.cpp) -------------------------------------------

struct Function;

// A native body: `args` holds one borrowed object per parameter, in order.
using FunctionBody = PyObject* (*)(Function* self, PyObject* const* args) noexcept;

constexpr int kMaxParameters = 5;

// What a function is: names, documentation, parameters and body.  Defaults
// belong to the last parameters, as in a Python signature.
struct FunctionSpec {
    const char* name;
    const char* qualname;
    const char* doc;  // null: no docstring
    const char* parameters[kMaxParameters];
    int parameterCount;
    FunctionBody body;
};

struct Function {
    PyObject_HEAD
    const FunctionSpec* spec;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* dict;
    PyObject* globals;   // the module namespace that global names resolve in
    PyObject* defaults;  // tuple, or null
    PyObject* captures;  // tuple of the values a select closes over, or null
    PyObject* weakrefs;
};

int readyFunctionType() noexcept;
// A new function object; `defaults` and `captures` may be null.
PyObject* newFunction(const FunctionSpec& spec, PyObject* globals, PyObject* defaults, PyObject* captures) noexcept;

// __name__ and __qualname__ of functions and generators take strings only.
int setNameAttribute(PyObject** slot, PyObject* value, const char* message) noexcept;
// "<kind qualname at address>", the repr of functions and generators.
PyObject* reprWithAddress(const char* kind, PyObject* qualname, PyObject* self) noexcept;

// A global of the function's module, falling back to the builtins; NameError
// when neither has it.
ObjRef lookupGlobal(Function* f, const ObjRef& name) noexcept;

// ---- Generator type (generator.cpp) -----------------------------------------

// The code of one generator: resume() runs to the next yield.  It returns a
// new reference to the yielded object, or null: with the error indicator set
// on failure, without it when the code has run to its end.
class GeneratorCode {
public:
    virtual ~GeneratorCode() = default;
    virtual PyObject* resume() noexcept = 0;
    virtual int traverse(visitproc visit, void* arg) noexcept = 0;
};

int readyGeneratorType() noexcept;
PyTypeObject* generatorType() noexcept;
// A generator named after `f` that runs `code`; it takes `code` over, also
// when it fails.
PyObject* newGenerator(Function* f, GeneratorCode* code) noexcept;

// Makes the code of a generator, or sets MemoryError.
template <class Code, class... Args>
PyObject* startGenerator(Function* f, Args&&... args) noexcept {
    GeneratorCode* code = new (std::nothrow) Code(std::forward<Args>(args)...);
    if (!code) return PyErr_NoMemory();
    return newGenerator(f, code);
}

inline int visitRef(const ObjRef& ref, visitproc visit, void* arg) noexcept {
    return ref ? visit(ref.obj(), arg) : 0;
}

// ---- Function specs of the module body --------------------------------------

extern const FunctionSpec kXpathTokenizer;   // tokenizer.cpp
extern const FunctionSpec kPrepareChild;     // steps.cpp
extern const FunctionSpec kPrepareStar;
extern const FunctionSpec kPrepareSelf;
extern const FunctionSpec kPrepareDescendant;
extern const FunctionSpec kPrepareParent;
extern const FunctionSpec kPreparePredicate;  // predicates.cpp
extern const FunctionSpec kBuildPathIterator;  // compile.cpp
extern const FunctionSpec kIterfind;
extern const FunctionSpec kFind;
extern const FunctionSpec kFindall;
extern const FunctionSpec kFindtext;

// ---- Small helpers shared by the steps ---------------------------------------

// Python truth of an object: 1, 0, or -1 with an error set.
inline int truth(const ObjRef& o) noexcept { return PyObject_IsTrue(o.get()); }

// a == b (or another rich comparison) as Python evaluates it: 1, 0 or -1.
inline int compare(PyObject* a, PyObject* b, int op = Py_EQ) noexcept { return PyObject_RichCompareBool(a, b, op); }

// obj.method(*args) with borrowed arguments.
template <class... Args>
ObjRef callMethod(PyObject* obj, const ObjRef& method, Args... args) noexcept {
    return ObjRef::steal(PyObject_CallMethodObjArgs(obj, method.get(), args..., nullptr));
}

}  // namespace quendle
