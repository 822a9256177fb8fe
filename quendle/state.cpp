// quendle/state.cpp: the interned names, constants and builtin exceptions of the module.
#include "quendle/internal.h"

namespace quendle {

namespace {

// The handles drop nothing when the process ends: C++ static destructors run
// after the interpreter is gone.
Constants theConstants;
bool constantsMade = false;

// The single-line pattern of the path language's tokens: group 1 is an
// operator or quoted literal, group 2 a name, neither a run of whitespace.
constexpr const char* kTokenPattern =
    "('[^']*'|\"[^\"]*\"|::|//?|\\.\\.|\\(\\)|[/.*:\\[\\]\\(\\)@=])|((?:\\{[^}]+\\})?[^/\\[\\]\\(\\)@=\\s]+)|\\s+";

// A builtin that is missing fails as its name would in the module body.
int fetchBuiltin(PyObject* builtins, ostrel::StateRef<State>& slot, const char* name) noexcept {
    ObjRef value = ObjRef::steal(PyObject_GetAttrString(builtins, name));
    if (value) return slot.set(std::move(value)) ? 0 : -1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return -1;
}

}  // namespace

// The token pattern is not an interned name; it is compiled by the module body.
const char* tokenPattern() noexcept { return kTokenPattern; }

const Constants& constants() noexcept { return theConstants; }

int createConstants() noexcept {
    if (constantsMade) return 0;
    Constants& c = theConstants;
#define QUENDLE_INTERN(field, text) \
    if (!c.field.set(ObjRef::steal(ostrel::compat::internedString(text)))) return -1;
    QUENDLE_TEXTS(QUENDLE_INTERN)
#undef QUENDLE_INTERN
    if (!c.whitespaceToken.set(ObjRef::steal(PyTuple_Pack(2, c.empty.get(), c.empty.get())))) return -1;
    constantsMade = true;
    return 0;
}

int fetchBuiltins() noexcept {
    ObjRef builtins = ObjRef::steal(PyImport_ImportModule(ostrel::compat::kBuiltinsModule));
    if (!builtins) return -1;
#define QUENDLE_FETCH(field) \
    if (fetchBuiltin(builtins.get(), theConstants.field, #field) < 0) return -1;
    QUENDLE_BUILTINS(QUENDLE_FETCH)
#undef QUENDLE_FETCH
    return 0;
}

void raise(PyObject* type, const char* message) noexcept { PyErr_SetString(type, message); }

}  // namespace quendle
