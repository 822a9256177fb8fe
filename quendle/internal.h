// quendle/internal.h: what the sources of ostrel._quendle share.
#pragma once

// Python.h comes first: it sets feature macros the standard headers read.
#include "ostrel/compat.h"
#include "ostrel/args.h"
#include "ostrel/state.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace quendle {

using ostrel::ObjRef;

// ---- Names and constants (state.cpp) ----------------------------------------

// The tag of the module's state handles.
struct State;

// The interned names and constant texts: each handle in `Constants` with the
// text it holds, named once here.
#define QUENDLE_TEXTS(X)                                                                                   \
    /* Element methods and attributes. */                                                                  \
    X(iterchildren, "iterchildren") X(iterdescendants, "iterdescendants") X(getparent, "getparent")        \
    X(get, "get") X(itertext, "itertext") X(tag, "tag") X(text, "text")                                    \
    /* Methods of the objects the engine works with. */                                                    \
    X(findall, "findall") X(match, "match") X(join, "join") X(split, "split") X(clear, "clear")            \
    X(items, "items") X(compile, "compile") X(register_, "register") X(nextMethod, "next")                 \
    X(dunderNext, "__next__")                                                                              \
    /* Module globals that are read at each use. */                                                        \
    X(reName, "re") X(tokenizerRe, "xpath_tokenizer_re") X(tokenizer, "xpath_tokenizer") X(ops, "ops")     \
    X(cache, "_cache") X(buildPathIterator, "_build_path_iterator") X(iterfind, "iterfind") X(find, "find") \
    /* Keyword names. */                                                                                   \
    X(withPrefixes, "with_prefixes")                                                                       \
    /* Texts the algorithms compare with or build from. */                                                 \
    X(empty, "") X(star, "*") X(slash, "/") X(at, "@") X(closeBracket, "]") X(singleQuote, "'")            \
    X(doubleQuote, "\"") X(dash, "-") X(colon, ":") X(openBrace, "{") X(last, "last")                      \
    X(clarkFormat, "{%s}%s") X(moduleName, "ostrel._quendle")                                              \
    /* A positional predicate's text is a number when it is an optional minus */                           \
    /* sign and decimal digits, nothing more. */                                                           \
    X(numericPattern, "-?\\d+$")

// The builtin exceptions the engine raises or catches, taken from the
// builtins module at each start-up.
#define QUENDLE_BUILTINS(X) \
    X(KeyError) X(SyntaxError) X(ValueError) X(IndexError) X(AttributeError) X(StopIteration)

// Made once per process at start-up and kept for the life of the process:
// function objects and generators can outlive the module and still need them.
struct Constants {
#define QUENDLE_HANDLE(field, ...) ostrel::StateRef<State> field;
    QUENDLE_TEXTS(QUENDLE_HANDLE)
    QUENDLE_BUILTINS(QUENDLE_HANDLE)
#undef QUENDLE_HANDLE
    // ("", ""), the token of a run of whitespace.
    ostrel::StateRef<State> whitespaceToken;
};

const Constants& constants() noexcept;
int createConstants() noexcept;
// The token pattern that the module body compiles into `xpath_tokenizer_re`.
const char* tokenPattern() noexcept;
int fetchBuiltins() noexcept;

// Raises `type` (a class from Constants) with a fixed message.
void raise(PyObject* type, const char* message) noexcept;

// ---- Function type (function.cpp) -------------------------------------------

struct Function;

// A native body as the function type calls it: `args` holds one borrowed
// object per parameter, in order.
using FunctionBody = ObjRef (*)(Function* self, PyObject* const* args) noexcept;

constexpr size_t kMaxParameters = 5;

// What a function is: names, documentation, parameters and body.  The
// parameters are the one description of its signature: calls are bound,
// __defaults__ is made and argument errors are worded from them.  Defaults
// (None, True or False) belong to the last parameters, as in a Python
// signature.
struct FunctionSpec {
    const char* name;
    const char* qualname;
    const char* doc;  // null: no docstring
    ostrel::Param parameters[kMaxParameters];
    size_t parameterCount;
    FunctionBody body;
};

namespace detail {

// Calls a body written with one PyObject* parameter per Python parameter.
template <auto Body>
struct NamedArguments;

template <class... Params, ObjRef (*Body)(Function*, Params...) noexcept>
struct NamedArguments<Body> {
    static_assert((std::is_same<Params, PyObject*>::value && ...), "a body takes its arguments as PyObject*");
    static constexpr size_t count = sizeof...(Params);

    static ObjRef call(Function* self, PyObject* const* args) noexcept {
        return callWith(self, args, std::index_sequence_for<Params...>());
    }

    template <size_t... I>
    static ObjRef callWith(Function* self, PyObject* const* args, std::index_sequence<I...>) noexcept {
        return Body(self, args[I]...);
    }
};

}  // namespace detail

// The spec of a function whose body takes its arguments in the order of
// `parameters`, one PyObject* each.
template <auto Body, size_t N>
constexpr FunctionSpec functionSpec(const char* name, const char* qualname, const char* doc,
                                    const ostrel::Param (&parameters)[N]) noexcept {
    static_assert(N == detail::NamedArguments<Body>::count, "the body takes one argument per parameter");
    static_assert(N <= kMaxParameters, "too many parameters");
    FunctionSpec spec{name, qualname, doc, {}, N, detail::NamedArguments<Body>::call};
    for (size_t i = 0; i < N; ++i) spec.parameters[i] = parameters[i];
    return spec;
}

// A function of the module namespace, named as it is found there.
template <auto Body, size_t N>
constexpr FunctionSpec moduleFunction(const char* name, const ostrel::Param (&parameters)[N],
                                      const char* doc = nullptr) noexcept {
    return functionSpec<Body>(name, name, doc, parameters);
}

// The select(result) that a step compiler (named in `qualname`) returns.
template <auto Body>
constexpr FunctionSpec selectFunction(const char* qualname) noexcept {
    return functionSpec<Body>("select", qualname, nullptr, {ostrel::arg("result")});
}

// The step compilers' parameters: prepare_...(next, token).
inline constexpr ostrel::Param kStepParameters[] = {ostrel::arg("next"), ostrel::arg("token")};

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
// A new function object; `captures` may be null.
ObjRef newFunction(const FunctionSpec& spec, PyObject* globals, PyObject* captures = nullptr) noexcept;

// __name__ and __qualname__ of functions and generators take strings only.
int setNameAttribute(PyObject** slot, PyObject* value, const char* message) noexcept;
// "<kind qualname at address>", the repr of functions and generators.
ObjRef reprWithAddress(const char* kind, PyObject* qualname, PyObject* self) noexcept;

// A global of the function's module, falling back to the builtins; NameError
// when neither has it.
ObjRef lookupGlobal(Function* f, PyObject* name) noexcept;

// ---- Generator type (generator.cpp) -----------------------------------------

// The code of one generator: resume() runs to the next yield.  It returns
// the yielded object, or null: with the error indicator set on failure,
// without it when the code has run to its end.
class GeneratorCode {
public:
    virtual ~GeneratorCode() = default;
    virtual ObjRef resume() noexcept = 0;
    virtual int traverse(visitproc visit, void* arg) noexcept = 0;
};

int readyGeneratorType() noexcept;
PyTypeObject* generatorType() noexcept;
// A generator named after `f` that runs `code`; it takes `code` over, also
// when it fails.
ObjRef newGenerator(Function* f, GeneratorCode* code) noexcept;

// Makes the code of a generator, or sets MemoryError.
template <class Code, class... Args>
ObjRef startGenerator(Function* f, Args&&... args) noexcept {
    GeneratorCode* code = new (std::nothrow) Code(std::forward<Args>(args)...);
    if (!code) return ObjRef::steal(PyErr_NoMemory());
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
ObjRef callMethod(PyObject* obj, PyObject* method, Args... args) noexcept {
    return ObjRef::steal(PyObject_CallMethodObjArgs(obj, method, args..., nullptr));
}

}  // namespace quendle
