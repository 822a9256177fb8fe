// tests/toolkit_probe/probe.cpp: the shared toolkit's helpers, each reached directly from Python.
//
// Signatures of every parameter shape parse into tuples, a type made from a
// description shows its slots, and a start-up that a flag on sys can make
// fail shows what a failed start-up leaves behind.
#include <Python.h>
#include <structmember.h>

#include "ostrel/args.h"
#include "ostrel/compat.h"
#include "ostrel/module.h"
#include "ostrel/pyref.h"
#include "ostrel/state.h"
#include "ostrel/types.h"

namespace toolkit_probe {
namespace {

using ostrel::arg;
using ostrel::keywordOnly;
using ostrel::ObjRef;
using ostrel::Signature;
using ostrel::varArgs;
using ostrel::varKeywords;

// ------------------------------------------------------------ state

struct ModuleTag {};
// The object the start-up takes from sys.toolkit_probe_held.
ostrel::StateRef<ModuleTag> held;

// A tag separate from ModuleTag, so that resetting or releasing the scratch references leaves held
// alone.
struct ScratchTag {};
ostrel::StateRef<ScratchTag> scratchFirst;
ostrel::StateRef<ScratchTag> scratchSecond;
ostrel::StateRef<ScratchTag, PyTypeObject> scratchType;

// Stands for a null slot or an omitted parameter without a value.
ObjRef nullMarker() noexcept { return ObjRef::steal(ostrel::compat::nativeString("<null>")); }

// Returns a new reference in either case. Null comes back only when the marker string cannot be
// made, so callers can treat null as an error.
PyObject* orMarker(PyObject* o) noexcept {
    if (o) return ObjRef::borrow(o).release();
    return nullMarker().release();
}

// ------------------------------------------------------------ signatures

const Signature kRequired{"required", {arg("a"), arg("b")}};
// Defaults are written as Python source text, which is why the string default carries its own
// quotes.
const Signature kDefaults{"defaults", {arg("a", "None"), arg("b", "True"), arg("c", "False"), arg("d", "0"),
                                       arg("e", "7"), arg("f", "'x'"), arg("g", "8"), arg("h", "-1")}};
const Signature kKeywordOnly{"keyword_only", {arg("a"), keywordOnly("k", "None"), keywordOnly("m", "3")}};
const Signature kOnlyKeywords{"only_keywords", {keywordOnly("k", "None")}};
const Signature kOptionalThenKeyword{"optional_then_keyword", {arg("a"), arg("b", "1"), keywordOnly("k", "None")}};
const Signature kVarArgs{"var_args", {arg("a"), varArgs("rest"), keywordOnly("k", "None")}};
const Signature kVarKeywords{"var_keywords", {arg("a"), arg("b", "None"), varKeywords("extra")}};
// Combines the parameter shapes in one signature. The variables given to parse follow the
// declaration order, so rest comes before k and extra comes last.
const Signature kEverything{"everything",
                            {arg("a"), arg("b", "2"), varArgs("rest"), keywordOnly("k", "True"), varKeywords("extra")},
                            Signature::withSelf};

// Borrows its items and returns a new tuple holding references of its own. Null items are allowed
// and appear as the marker, so a test can see from Python what a parse or a state slot left empty.
PyObject* tupleOf(std::initializer_list<PyObject*> items) noexcept {
    ObjRef result = ObjRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!result) return nullptr;
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        PyObject* value = orMarker(item);
        // On this early return the ObjRef drops the partly filled tuple. Slots not yet set are
        // null, which tuple deallocation accepts.
        if (!value) return nullptr;
        // PyTuple_SET_ITEM takes over the reference that orMarker returned, so value must not be
        // released here.
        PyTuple_SET_ITEM(result.get(), i++, value);
    }
    return result.release();
}

// The pattern of all the parse functions: the variables hold nothing usable until parse has
// succeeded, and the pointers in them are not owned here. tupleOf takes its own references before
// returning.
PyObject* parseRequired(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *b;
    if (!kRequired.parse(args, kwargs, a, b)) return nullptr;
    return tupleOf({a, b});
}

PyObject* parseDefaults(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *b, *c, *d, *e, *f, *g, *h;
    if (!kDefaults.parse(args, kwargs, a, b, c, d, e, f, g, h)) return nullptr;
    return tupleOf({a, b, c, d, e, f, g, h});
}

PyObject* parseKeywordOnly(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *k, *m;
    if (!kKeywordOnly.parse(args, kwargs, a, k, m)) return nullptr;
    return tupleOf({a, k, m});
}

PyObject* parseOnlyKeywords(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* k;
    if (!kOnlyKeywords.parse(args, kwargs, k)) return nullptr;
    return tupleOf({k});
}

PyObject* parseOptionalThenKeyword(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *b, *k;
    if (!kOptionalThenKeyword.parse(args, kwargs, a, b, k)) return nullptr;
    return tupleOf({a, b, k});
}

PyObject* parseVarArgs(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *k;
    // The tuple of surplus arguments is held by an ObjRef, unlike the plain parameters. It has to
    // stay alive until tupleOf has taken its reference, and it is dropped on every way out.
    ObjRef rest;
    if (!kVarArgs.parse(args, kwargs, a, rest, k)) return nullptr;
    return tupleOf({a, rest.get(), k});
}

PyObject* parseVarKeywords(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *b;
    ObjRef extra;
    if (!kVarKeywords.parse(args, kwargs, a, b, extra)) return nullptr;
    return tupleOf({a, b, extra.get()});
}

PyObject* parseEverything(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *a, *b, *k;
    ObjRef rest, extra;
    if (!kEverything.parse(args, kwargs, a, b, rest, k, extra)) return nullptr;
    return tupleOf({a, b, rest.get(), k, extra.get()});
}

// The signature lines, with and without the keyword-only marker.
PyObject* signatureLines(PyObject*, PyObject*) noexcept {
    const Signature* all[] = {&kRequired,    &kDefaults,          &kKeywordOnly,          &kOnlyKeywords,
                              &kOptionalThenKeyword, &kVarArgs, &kVarKeywords, &kEverything};
    ObjRef result = ObjRef::steal(PyList_New(0));
    if (!result) return nullptr;
    for (const Signature* sig : all) {
        // The "s" format copies the characters, so the strings returned by line() need to last
        // only until the end of this statement.
        ObjRef row = ObjRef::steal(Py_BuildValue("(sss)", sig->name(), sig->line().c_str(), sig->line(false).c_str()));
        // PyList_Append takes its own reference, and row drops the first one at the end of each
        // round.
        if (!row || PyList_Append(result.get(), row.get()) < 0) return nullptr;
    }
    return result.release();
}

// ------------------------------------------------------------ state access

PyObject* heldObject(PyObject*, PyObject*) noexcept { return orMarker(held.get()); }

PyObject* scratchValues(PyObject*, PyObject*) noexcept {
    // obj() passes the type reference as a plain object, so that it fits in the same list as the
    // other two.
    return tupleOf({scratchFirst.get(), scratchSecond.get(), scratchType.obj()});
}

PyObject* scratchSet(PyObject*, PyObject* args) noexcept {
    PyObject *first, *second;
    PyTypeObject* type;
    // "O!" raises TypeError unless the third argument is a type, and this happens before any slot
    // is changed.
    if (!PyArg_ParseTuple(args, "OOO!:scratch_set", &first, &second, &PyType_Type, &type)) return nullptr;
    // The parsed arguments are borrowed, hence the borrow calls that give each slot its own
    // reference. The slots are set from left to right, so a failure keeps the ones before it
    // changed.
    if (!scratchFirst.set(ObjRef::borrow(first)) || !scratchSecond.set(ObjRef::borrow(second)) ||
        !scratchType.set(ostrel::Ref<PyTypeObject>::borrow(type)))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* scratchReset(PyObject*, PyObject*) noexcept {
    ostrel::StateList<ScratchTag>::resetToNone();
    Py_RETURN_NONE;
}

PyObject* scratchRelease(PyObject*, PyObject*) noexcept {
    ostrel::StateList<ScratchTag>::release();
    Py_RETURN_NONE;
}

// ------------------------------------------------------------ a described type

struct Box {
    // The object header must come first, since the slot functions cast between PyObject* and Box*.
    PyObject_HEAD
    PyObject* weakrefs;
    PyObject* dict;
    // Declared long to match T_LONG in boxMembers. Changing one without the other would make the
    // member read the wrong number of bytes.
    long size;
};

// Only the header is set here. startUp has readyType fill in the rest from boxSpec, and no box can
// be made before that.
PyTypeObject boxType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// tp_alloc returns zeroed memory, so weakrefs and dict start as null and only size needs a value.
// Allocating through type, not boxType, gives subclasses their own instance size. Constructor
// arguments are ignored.
PyObject* boxNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    Box* box = reinterpret_cast<Box*>(type->tp_alloc(type, 0));
    if (box) box->size = 3;
    return reinterpret_cast<PyObject*>(box);
}

// Weak references are cleared first, while the object is still whole, because their callbacks may
// run Python code. The dict goes next, and the memory is freed last.
void boxDealloc(PyObject* self) noexcept {
    Box* box = reinterpret_cast<Box*>(self);
    if (box->weakrefs) PyObject_ClearWeakRefs(self);
    Py_CLEAR(box->dict);
    Py_TYPE(self)->tp_free(self);
}

PyObject* boxRepr(PyObject*) noexcept { return ostrel::compat::nativeString("<box>"); }
// A new box has size 3 and is true; after resize(0) it is false.
int boxBool(PyObject* self) noexcept { return reinterpret_cast<Box*>(self)->size != 0; }
// Python calls this slot with the box on either side of the plus sign, and both orders give the
// same string.
PyObject* boxAdd(PyObject*, PyObject*) noexcept { return ostrel::compat::nativeString("added"); }
Py_ssize_t boxLength(PyObject* self) noexcept { return reinterpret_cast<Box*>(self)->size; }
// Returns the key itself as a new reference, so box[key] is key for whatever object is given.
PyObject* boxSubscript(PyObject*, PyObject* key) noexcept { return ObjRef::borrow(key).release(); }
// Compares by identity, so None is the only item a box reports as contained.
int boxContains(PyObject*, PyObject* item) noexcept { return item == Py_None; }

const Signature kResize{"resize", {arg("size")}, Signature::withSelf};

PyObject* boxResize(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* size;
    if (!kResize.parse(args, kwargs, size)) return nullptr;
    long value = PyLong_AsLong(size);
    // -1 is both the error result of PyLong_AsLong and a possible value, so only a pending
    // exception tells them apart. On failure the old size stays.
    if (value == -1 && PyErr_Occurred()) return nullptr;
    reinterpret_cast<Box*>(self)->size = value;
    Py_RETURN_NONE;
}

// Computed at each access, so it follows resize: 6 for a new box, 10 after resize(5).
PyObject* boxDoubled(PyObject* self, void*) noexcept {
    return ostrel::compat::intFromLong(2 * reinterpret_cast<Box*>(self)->size);
}

PyMethodDef boxMethods[] = {
    kResize.method(boxResize, "\n\nSets the size."),
    {nullptr, nullptr, 0, nullptr},
};
// The entry has no setter, so assigning to doubled raises AttributeError. The const_casts serve
// Python headers that declare these fields as char*.
PyGetSetDef boxGetSet[] = {
    {const_cast<char*>("doubled"), boxDoubled, nullptr, const_cast<char*>("Twice the size."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// READONLY leaves resize as the way for Python code to change the size.
PyMemberDef boxMembers[] = {
    {const_cast<char*>("size"), T_LONG, offsetof(Box, size), READONLY, const_cast<char*>("The size.")},
    {nullptr, 0, 0, 0, nullptr},
};

// Describes the same type on every call except for the base. The offsets at the end tell the
// interpreter where in a Box the weak reference list and the instance dict live; without them
// boxes would have neither. The description of __absent__ belongs to no slot in the list.
ostrel::TypeSpec boxSpec(PyTypeObject* base) {
    return {
        "ostrel._toolkit_probe.Box",
        "A box.",
        Py_TPFLAGS_BASETYPE,
        base,
        sizeof(Box),
        {{ostrel::Slot::tp_new, boxNew}, {ostrel::Slot::tp_dealloc, boxDealloc}, {ostrel::Slot::tp_repr, boxRepr},
         {ostrel::Slot::nb_bool, boxBool}, {ostrel::Slot::nb_add, boxAdd}, {ostrel::Slot::mp_length, boxLength},
         {ostrel::Slot::mp_subscript, boxSubscript}, {ostrel::Slot::sq_contains, boxContains}},
        boxMethods,
        boxGetSet,
        boxMembers,
        {{"__len__", "Number of items."}, {"__getitem__", "The key itself."}, {"__absent__", "Never shown."}},
        0,
        offsetof(Box, weakrefs),
        offsetof(Box, dict),
    };
}

// readyType again: with the same base (nothing happens) or another one.
PyObject* readyBoxAgain(PyObject*, PyObject* anotherBase) noexcept {
    // A true argument asks for int as the base, which differs from the null base used in startUp;
    // a false one repeats the description from startUp.
    PyTypeObject* base = PyObject_IsTrue(anotherBase) ? &PyLong_Type : nullptr;
    if (ostrel::readyType(boxType, boxSpec(base)) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* boxOffsets(PyObject*, PyObject*) noexcept {
    // Reads the fields of the finished type rather than the offsets in boxSpec, so the result
    // shows what readyType stored. "n" expects Py_ssize_t, the type of all three fields.
    return Py_BuildValue("(nnn)", boxType.tp_weaklistoffset, boxType.tp_dictoffset, boxType.tp_basicsize);
}

// ------------------------------------------------------------ module

PyMethodDef functions[] = {
    kRequired.method(parseRequired, ""),
    kDefaults.method(parseDefaults, "\n\nEvery kind of default."),
    kKeywordOnly.method(parseKeywordOnly, "", false),
    kOnlyKeywords.method(parseOnlyKeywords, ""),
    kOptionalThenKeyword.method(parseOptionalThenKeyword, ""),
    kVarArgs.method(parseVarArgs, ""),
    kVarKeywords.method(parseVarKeywords, ""),
    kEverything.method(parseEverything, "\n\nAll at once."),
    {"signature_lines", signatureLines, METH_NOARGS, nullptr},
    {"held", heldObject, METH_NOARGS, nullptr},
    {"scratch_values", scratchValues, METH_NOARGS, nullptr},
    {"scratch_set", scratchSet, METH_VARARGS, nullptr},
    {"scratch_reset", scratchReset, METH_NOARGS, nullptr},
    {"scratch_release", scratchRelease, METH_NOARGS, nullptr},
    {"ready_box_again", readyBoxAgain, METH_O, nullptr},
    {"box_offsets", boxOffsets, METH_NOARGS, nullptr},
    // The method's signature again, as a function with a docstring of its own.
    kResize.method(boxResize, "\n\nSets the size of a box given as self."),
    {nullptr, nullptr, 0, nullptr},
};

int addFunctions(PyObject* module) noexcept {
    // Stops at the entry with a null name, so new functions must go above it.
    for (PyMethodDef* def = functions; def->ml_name; ++def) {
        // The function object keeps a pointer to def and does not copy it, which works because the
        // table is static and lasts as long as the process.
        ObjRef function = ObjRef::steal(PyCFunction_NewEx(def, nullptr, nullptr));
        if (ostrel::addObject(module, def->ml_name, function) < 0) return -1;
    }
    return 0;
}

// sys.toolkit_probe_held goes into the state first; a true
// sys.toolkit_probe_fail then makes the start-up fail.
int startUp(PyObject* module) noexcept {
    // Comes before held is set, since a later reset would wipe the object just stored.
    ostrel::StateList<ModuleTag>::resetToNone();
    // A missing attribute gives null without an exception, and start-up then goes on with held as
    // the reset left it.
    PyObject* given = PySys_GetObject(const_cast<char*>("toolkit_probe_held"));  // borrowed
    if (given && !held.set(ObjRef::borrow(given))) return -1;
    PyObject* fail = PySys_GetObject(const_cast<char*>("toolkit_probe_fail"));  // borrowed
    // Tested after held has its object and before the type is readied, so a start-up that fails
    // here has state to let go of but has not touched boxType.
    if (fail && PyObject_IsTrue(fail)) {
        PyErr_SetString(PyExc_ImportError, "toolkit probe told to fail");
        return -1;
    }
    // The type must be ready before it is added to the module; the || keeps that order and skips
    // addType when readying fails.
    if (ostrel::readyType(boxType, boxSpec(nullptr)) < 0 || ostrel::addType(module, &boxType) < 0) return -1;
    return addFunctions(module);
}

// Lets go of the ModuleTag references only. The scratch references have their own release
// function.
void releaseState() noexcept { ostrel::StateList<ModuleTag>::release(); }

}  // namespace

// startUp and releaseState are handed over as plain function pointers, which makes this
// description the link between the module entry and the code above.
const ostrel::ModuleDescription kModule = {
    "_toolkit_probe", "ostrel._toolkit_probe", "The shared toolkit, reached directly.",
    "Module '_toolkit_probe' has already been imported. Re-initialisation is not supported.",
    "init ostrel._toolkit_probe", startUp, releaseState,
};

}  // namespace toolkit_probe

// Stands outside the namespaces and names the module without its package, because the interpreter
// looks up the init function by the last part of the module's name.
OSTREL_MODULE_ENTRY(_toolkit_probe, toolkit_probe::kModule)
