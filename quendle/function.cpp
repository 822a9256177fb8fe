// quendle/function.cpp: the module's function type, native bodies that behave as Python functions.
#include "quendle/internal.h"

#include "ostrel/types.h"

#include <structmember.h>

#include <cstddef>
#include <string>

namespace quendle {

namespace {

// Implements the callable Python type whose instances pair a static FunctionSpec with the Python
// objects a function carries. A call enters at functionCall, where bindArguments turns the
// positional and keyword arguments into an array of borrowed slots, and the spec's body then runs
// on that array. The same spec supplies the parameter names, the defaults tuple and the wording of
// argument errors, so these cannot drift apart. readyFunctionType must succeed before newFunction
// allocates instances, because this type object starts out empty and is filled from kFunctionType.
PyTypeObject FunctionType = {PyVarObject_HEAD_INIT(nullptr, 0)};

using ostrel::compat::nativeText;

// Error messages take the name from the spec, so assigning to __qualname__ changes the repr but
// not these texts.
std::string callName(const Function* f) { return std::string(f->spec->qualname) + "()"; }

// The Python wording: 'a', 'a' and 'b', 'a', 'b' and 'c'.
std::string listNames(const std::string* names, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // The last separator depends on the count: with two names, i = 1 is already the last and
        // gets " and "; with three, i = 1 gets ", " and i = 2 gets ", and ".
        if (i > 0) text += (i == count - 1) ? (count > 2 ? ", and " : " and ") : ", ";
        text += "'" + names[i] + "'";
    }
    return text;
}

int tooManyPositional(const Function* f, Py_ssize_t given, size_t required) noexcept {
    const size_t total = f->spec->parameterCount;
    // With one required parameter out of two and three arguments given, this yields "takes from 1
    // to 2 positional arguments but 3 were given". The plural follows the total, not the required
    // count.
    std::string takes = required == total ? std::to_string(total)
                                          : "from " + std::to_string(required) + " to " + std::to_string(total);
    PyErr_Format(PyExc_TypeError, "%s takes %s positional argument%s but %zd %s given", callName(f).c_str(),
                 takes.c_str(), total == 1 ? "" : "s", given, given == 1 ? "was" : "were");
    return -1;
}

int missingArguments(const Function* f, PyObject** slots) noexcept {
    // One entry per possible parameter is enough: functionSpec rejects at compile time a spec with
    // more than kMaxParameters.
    std::string missing[kMaxParameters];
    int count = 0;
    for (size_t i = 0; i < f->spec->parameterCount; ++i) {
        // Runs after the defaults were filled in, so a slot that is still null belongs to a
        // required parameter. The whole list is gathered, since the message names every missing
        // argument at once.
        if (!slots[i]) missing[count++] = f->spec->parameters[i].name;
    }
    PyErr_Format(PyExc_TypeError, "%s missing %d required positional argument%s: %s", callName(f).c_str(), count,
                 count == 1 ? "" : "s", listNames(missing, count).c_str());
    return -1;
}

int bindKeyword(const Function* f, PyObject* key, PyObject* value, PyObject** slots) noexcept {
    // A call such as f(**{1: 2}) can bring a key that is not a string, and this has to be settled
    // before the key is compared with parameter names.
    if (!ostrel::compat::isText(key)) {
        PyErr_Format(PyExc_TypeError, "%s keywords must be strings", callName(f).c_str());
        return -1;
    }
    for (size_t i = 0; i < f->spec->parameterCount; ++i) {
        const char* name = f->spec->parameters[i].name;
        if (!ostrel::compat::keywordIs(key, name)) continue;
        // A filled slot means that a positional argument already took this parameter, as in f(1,
        // a=2) where a is the first one.
        if (slots[i]) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", callName(f).c_str(), name);
            return -1;
        }
        // Stored without a new reference: the keyword dictionary keeps the value alive.
        slots[i] = value;
        return 0;
    }
    // Reached when no parameter has this name. If the key cannot be turned into text, the error
    // from that attempt is left standing instead of the TypeError below.
    ObjRef text = ObjRef::steal(PyObject_Str(key));
    const char* keyText = text ? nativeText(text.get()) : nullptr;
    if (!keyText) return -1;
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", callName(f).c_str(), keyText);
    return -1;
}

// Fills one borrowed slot per parameter from the call's arguments, as a
// Python function binds positional-or-keyword parameters with defaults.
int bindArguments(Function* f, PyObject* args, PyObject* kwargs, PyObject** slots) noexcept {
    const size_t total = f->spec->parameterCount;
    // Defaults belong to the last parameters, so the tuple's length gives the number of required
    // ones: three parameters with a defaults tuple of one leave two required.
    const size_t required = total - (f->defaults ? static_cast<size_t>(PyTuple_GET_SIZE(f->defaults)) : 0);
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    // Must precede the copy below, which would otherwise write past the slots that belong to
    // parameters.
    if (given > static_cast<Py_ssize_t>(total)) return tooManyPositional(f, given, required);
    // Positional arguments go in before keywords, so that bindKeyword can recognise a parameter
    // that is given twice.
    for (Py_ssize_t i = 0; i < given; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (bindKeyword(f, key, value, slots) < 0) return -1;
        }
    }
    for (size_t i = required; i < total; ++i) {
        // The defaults tuple starts at the first optional parameter, hence the shift: with two
        // required parameters, slot 2 takes item 0. The reference is borrowed from the tuple.
        if (!slots[i]) slots[i] = PyTuple_GET_ITEM(f->defaults, i - required);
    }
    // Checked last, so an unexpected or repeated keyword is reported in preference to a missing
    // argument.
    for (size_t i = 0; i < required; ++i) {
        if (!slots[i]) return missingArguments(f, slots);
    }
    return 0;
}

PyObject* functionCall(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    Function* f = reinterpret_cast<Function*>(self);
    // All slots start as null, which is how the binding code tells an unbound parameter from a
    // bound one.
    PyObject* slots[kMaxParameters] = {};
    if (bindArguments(f, args, kwargs, slots) < 0) return nullptr;
    // The body's reference passes to the caller; a null result carries the body's exception out
    // unchanged.
    return f->spec->body(f, slots).release();
}

// Functions become methods when read from an instance, as Python's do.
PyObject* functionGet(PyObject* self, PyObject* obj, PyObject* type) noexcept {
    // A read from the class passes no instance, and the function itself is returned with a new
    // reference.
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return ostrel::compat::boundMethod(self, obj, type);
}

PyObject* functionRepr(PyObject* self) noexcept {
    return reprWithAddress("function", reinterpret_cast<Function*>(self)->qualname, self).release();
}

// Visits each object reference the struct owns, except the weak reference list, which is not an
// owned reference. A field added to Function has to appear here and in functionClear, or cycles
// through it cannot be collected.
int functionTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Function* f = reinterpret_cast<Function*>(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->dict);
    Py_VISIT(f->globals);
    Py_VISIT(f->defaults);
    Py_VISIT(f->captures);
    return 0;
}

// Serves both the cycle collector and functionDealloc, so it may run twice on one object and meet
// slots that are already empty.
int functionClear(PyObject* self) noexcept {
    Function* f = reinterpret_cast<Function*>(self);
    for (PyObject** slot : {&f->name, &f->qualname, &f->module, &f->doc, &f->dict, &f->globals, &f->defaults,
                            &f->captures}) {
        ostrel::clearSlot(slot);
    }
    return 0;
}

void functionDealloc(PyObject* self) noexcept {
    // Untracking comes first, so that a collection started by the teardown does not traverse a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    // Weak reference callbacks can run Python code, so they are dealt with while the other fields
    // are still intact.
    if (reinterpret_cast<Function*>(self)->weakrefs) PyObject_ClearWeakRefs(self);
    functionClear(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject* getName(PyObject* self, void*) noexcept {
    PyObject* name = reinterpret_cast<Function*>(self)->name;
    Py_INCREF(name);
    return name;
}

int setName(PyObject* self, PyObject* value, void*) noexcept {
    return setNameAttribute(&reinterpret_cast<Function*>(self)->name, value, "__name__ must be set to a string object");
}

PyObject* getQualname(PyObject* self, void*) noexcept {
    PyObject* qualname = reinterpret_cast<Function*>(self)->qualname;
    Py_INCREF(qualname);
    return qualname;
}

int setQualname(PyObject* self, PyObject* value, void*) noexcept {
    return setNameAttribute(&reinterpret_cast<Function*>(self)->qualname, value,
                       "__qualname__ must be set to a string object");
}

PyObject* getDict(PyObject* self, void*) noexcept {
    Function* f = reinterpret_cast<Function*>(self);
    // The dictionary is made on first use; many functions never need one. If creation fails, the
    // slot stays null and a later read tries again.
    if (!f->dict && !(f->dict = PyDict_New())) return nullptr;
    Py_INCREF(f->dict);
    return f->dict;
}

int setDict(PyObject* self, PyObject* value, void*) noexcept {
    // A null value means that the attribute is being deleted, which is refused like a wrong type.
    if (!value || !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__dict__ must be set to a dictionary");
        return -1;
    }
    // replaceSlot takes over a reference, while a setter only borrows its value, so one is added
    // first.
    Py_INCREF(value);
    ostrel::replaceSlot(&reinterpret_cast<Function*>(self)->dict, value);
    return 0;
}

PyObject* getDefaults(PyObject* self, void*) noexcept {
    PyObject* defaults = reinterpret_cast<Function*>(self)->defaults;
    // An absent tuple is shown as None, as for Python functions without defaults.
    if (!defaults) defaults = Py_None;
    Py_INCREF(defaults);
    return defaults;
}

// Like Python's functions, these are copied and pickled as references to the
// name they are found under: a string result of __reduce__ means just that.
PyObject* functionReduce(PyObject* self, PyObject*) noexcept { return getQualname(self, nullptr); }

PyMethodDef functionMethods[] = {
    {"__reduce__", functionReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef functionGetset[] = {
    {const_cast<char*>("__name__"), getName, setName, nullptr, nullptr},
    {const_cast<char*>("__qualname__"), getQualname, setQualname, nullptr, nullptr},
    {const_cast<char*>("__dict__"), getDict, setDict, nullptr, nullptr},
    {const_cast<char*>("__defaults__"), getDefaults, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// T_OBJECT reads a null slot as None, and the zero flags leave both attributes writable.
PyMemberDef functionMembers[] = {
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(Function, module), 0, nullptr},
    {const_cast<char*>("__doc__"), T_OBJECT, offsetof(Function, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

using ostrel::Slot;

// The two offsets at the end point at the struct's own weakrefs and dict fields, so generic
// attribute access and getDict share one dictionary.
const ostrel::TypeSpec kFunctionType = {
    "ostrel._quendle.function", nullptr, Py_TPFLAGS_HAVE_GC, nullptr, sizeof(Function),
    {
        {Slot::tp_dealloc, functionDealloc},
        {Slot::tp_repr, functionRepr},
        {Slot::tp_call, functionCall},
        {Slot::tp_traverse, functionTraverse},
        {Slot::tp_clear, functionClear},
        {Slot::tp_descr_get, functionGet},
        {Slot::tp_getattro, PyObject_GenericGetAttr},
        {Slot::tp_setattro, PyObject_GenericSetAttr},
    },
    functionMethods, functionGetset, functionMembers, {}, 0, offsetof(Function, weakrefs), offsetof(Function, dict),
};

// A spec the function type cannot bind calls by: a fault of the module itself.
int refuseParameter(const FunctionSpec& spec, const ostrel::Param& p, const char* fault) noexcept {
    PyErr_Format(PyExc_SystemError, "%s(): parameter %s %s", spec.qualname, p.name, fault);
    return -1;
}

// __defaults__ from the parameters: the values of the trailing defaults, or
// null when no parameter has one.  Calls are bound as Python binds
// positional-or-keyword parameters, so no other kind is accepted.
int makeDefaults(const FunctionSpec& spec, ObjRef& defaults) noexcept {
    // Walks back over the trailing defaults. For (a, b=None, c=True) it goes from 3 to 1, so the
    // tuple gets two items, for b and c.
    size_t first = spec.parameterCount;
    while (first > 0 && spec.parameters[first - 1].shownDefault) --first;
    for (size_t i = 0; i < spec.parameterCount; ++i) {
        const ostrel::Param& p = spec.parameters[i];
        if (p.kind != ostrel::Param::positional) return refuseParameter(spec, p, "is not positional-or-keyword");
        // For (a=None, b) the walk stops at once with first = 2, and the default of a at index 0
        // is caught here.
        if (i < first && p.shownDefault) return refuseParameter(spec, p, "has a default before a required one");
    }
    // Leaves `defaults` null, which bindArguments reads as every parameter being required.
    if (first == spec.parameterCount) return 0;
    defaults = ObjRef::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.parameterCount - first)));
    if (!defaults) return -1;
    for (size_t i = first; i < spec.parameterCount; ++i) {
        PyObject* value = ostrel::constantDefault(spec.parameters[i]);
        if (!value) return refuseParameter(spec, spec.parameters[i], "has a default other than None, True or False");
        // PyTuple_SET_ITEM steals a reference, so the constant gets one of its own before it goes
        // in.
        PyTuple_SET_ITEM(defaults.get(), i - first, ObjRef::borrow(value).release());
    }
    return 0;
}

}  // namespace

// Shared by the function and generator types. A null value, meaning deletion, is refused, so the
// slot keeps a string that the getters can return.
int setNameAttribute(PyObject** slot, PyObject* value, const char* message) noexcept {
    if (!value || !ostrel::compat::isNativeString(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_INCREF(value);
    ostrel::replaceSlot(slot, value);
    return 0;
}

ObjRef reprWithAddress(const char* kind, PyObject* qualname, PyObject* self) noexcept {
    const char* text = nativeText(qualname);
    if (!text) return nullptr;
    char address[32];
    PyOS_snprintf(address, sizeof address, "%p", static_cast<void*>(self));
    std::string repr = std::string("<") + kind + " " + text + " at " + address + ">";
    return ObjRef::steal(ostrel::compat::nativeString(repr.c_str()));
}

// Has to run before the first newFunction call.
int readyFunctionType() noexcept { return ostrel::readyType(FunctionType, kFunctionType); }

// Keeps a pointer to `spec` rather than a copy, so the spec must outlive the function object.
ObjRef newFunction(const FunctionSpec& spec, PyObject* globals, PyObject* captures) noexcept {
    const Constants& c = constants();
    ObjRef name = ObjRef::steal(ostrel::compat::internedString(spec.name));
    ObjRef qualname = ObjRef::steal(ostrel::compat::internedString(spec.qualname));
    ObjRef doc = spec.doc ? ObjRef::steal(ostrel::compat::nativeString(spec.doc)) : ObjRef::borrow(Py_None);
    ObjRef defaults;
    // Everything that can fail, apart from the allocation, is done before the object exists; the
    // ObjRefs release what was made when one step fails.
    if (!name || !qualname || !doc || makeDefaults(spec, defaults) < 0) return nullptr;
    Function* f = PyObject_GC_New(Function, &FunctionType);
    if (!f) return nullptr;
    f->spec = &spec;
    f->name = name.release();
    f->qualname = qualname.release();
    f->module = ObjRef::borrow(c.moduleName).release();
    f->doc = doc.release();
    f->dict = nullptr;
    f->globals = ObjRef::borrow(globals).release();
    f->defaults = defaults.release();
    f->captures = ObjRef::borrow(captures).release();
    f->weakrefs = nullptr;
    // Tracking waits until every field is set, because the collector may traverse the object from
    // here on.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return ObjRef::steal(reinterpret_cast<PyObject*>(f));
}

ObjRef lookupGlobal(Function* f, PyObject* name) noexcept {
    PyObject* value = ostrel::compat::dictLookup(f->globals, name);
    // Null without an error means that the name is absent. A lookup that failed with an exception
    // must not fall through to the builtins and hide it.
    if (!value && !PyErr_Occurred()) {
        PyObject* builtins = PyEval_GetBuiltins();
        if (builtins) value = ostrel::compat::dictLookup(builtins, name);
    }
    if (!value && !PyErr_Occurred()) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", nativeText(name));
    }
    // The dictionary's reference is borrowed, so the caller gets its own and the value survives a
    // rebinding of the global.
    return ObjRef::borrow(value);
}

}  // namespace quendle
