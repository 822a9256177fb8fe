// zezozirov/registry.cpp: PyType records and the registries that type guessing and the writers read.
#include "registry.h"

#include <array>
#include <cstring>

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "data_elements.h"
#include "state.h"

namespace zezozirov {

// Only an empty header until readyPyTypeClass fills it in. That call has to come before
// initRegistries, which creates records by calling this type.
PyTypeObject PyTypeType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

using ostrel::compat::nativeString;

const ostrel::Signature kPyTypeInit{"PyType",
                                   {ostrel::arg("name"), ostrel::arg("type_check"), ostrel::arg("type_class"),
                                    ostrel::arg("stringify", "None")},
                                   ostrel::Signature::withSelf};
const ostrel::Signature kRegister{"register", {ostrel::arg("before", "None"), ostrel::arg("after", "None")},
                                  ostrel::Signature::withSelf};
const ostrel::Signature kUnregister{"unregister", {}, ostrel::Signature::withSelf};
const ostrel::Signature kGetRegisteredTypes{"getRegisteredTypes", {}};
const ostrel::Signature kPytypename{"pytypename", {ostrel::arg("obj")}};

constexpr const char* kPyTypeDocBody =
    "\n"
    "    User defined type.\n\n"
    "    Named type that contains a type check function, a type class that\n"
    "    inherits from ObjectifiedDataElement and an optional \"stringification\"\n"
    "    function.  The type check must take a string as argument and raise\n"
    "    ValueError or TypeError if it cannot handle the string value.  It may be\n"
    "    None in which case it is not considered for type guessing.  For registered\n"
    "    named types, the 'stringify' function (or unicode() if None) is used to\n"
    "    convert a Python object with type name 'name' to the string representation\n"
    "    stored in the XML tree.\n\n"
    "    Example::\n\n"
    "        PyType('int', int, MyIntClass).register()\n\n"
    "    Note that the order in which types are registered matters.  The first\n"
    "    matching type will be used.\n"
    "    ";
constexpr const char* kRegisterDocBody =
    "\n\n"
    "        Register the type.\n\n"
    "        The additional keyword arguments 'before' and 'after' accept a\n"
    "        sequence of type names that must appear before/after the new type in\n"
    "        the type list.  If any of them is not currently known, it is simply\n"
    "        ignored.  Raises ValueError if the dependencies cannot be fulfilled.\n"
    "        ";
constexpr const char* kXmlSchemaTypesDoc =
    "The list of XML Schema datatypes this Python type maps to.\n\n"
    "        Note that this must be set before registering the type!\n"
    "        ";
constexpr const char* kGetRegisteredTypesDocBody =
    "\n\n"
    "    Returns a list of the currently registered PyType objects.\n\n"
    "    To add a new type, retrieve this list and call unregister() for all\n"
    "    entries.  Then add the new type at a suitable position (possibly replacing\n"
    "    an existing one) and call register() for all entries.\n\n"
    "    This is necessary if the new type interferes with the type check functions\n"
    "    of existing ones (normally only int/float/bool) and must the tried before\n"
    "    other types.  To add a type that is not yet parsable by the current type\n"
    "    check functions, you can simply register() it, which will append it to the\n"
    "    end of the type list.\n"
    "    ";
constexpr const char* kPytypenameDocBody =
    "\n\n"
    "    Find the name of the corresponding PyType for a Python object.\n"
    "    ";
constexpr const char* kNameDoc = "The type name, as the type annotation attribute carries it.";
constexpr const char* kTypeCheckDoc = "The type check function, or None.";
constexpr const char* kStringifyDoc = "The function that turns a value of this type into element text.";

constexpr const char* kNameNotString = "Type name must be a string";
constexpr const char* kCheckNotCallable = "Type check function must be callable (or None)";
constexpr const char* kNotDataClass = "Data classes must inherit from ObjectifiedDataElement";
constexpr const char* kCannotRegisterTree = "Cannot register tree type";
constexpr const char* kInconsistentOrder = "inconsistent before/after dependencies";

PyTypeRecord* asRecord(PyObject* self) noexcept { return reinterpret_cast<PyTypeRecord*>(self); }

// The five owned fields, in declaration order.
std::array<PyObject**, 5> fieldsOf(PyObject* self) noexcept {
    PyTypeRecord* r = asRecord(self);
    // pytypeNew, pytypeTraverse and pytypeClear all work through this list. An object field added
    // to the record but not here would start out null, stay hidden from the garbage collector and
    // leak its reference.
    return {&r->name, &r->type_check, &r->stringify, &r->type_class, &r->schema_type_names};
}

// ------------------------------------------------------------ life cycle

PyObject* pytypeNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    // The arguments are left to pytypeInit. The fields start as None rather than null because
    // Python code can call __new__ without __init__, or keep a record whose __init__ failed.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    for (PyObject** field : fieldsOf(self)) {
        Py_INCREF(Py_None);
        *field = Py_None;
    }
    return self;
}

int pytypeTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    // Py_VISIT skips a null field and returns from this function as soon as visit gives a nonzero
    // result.
    for (PyObject** field : fieldsOf(self)) Py_VISIT(*field);
    return 0;
}

int pytypeClear(PyObject* self) noexcept {
    for (PyObject** field : fieldsOf(self)) ostrel::clearSlot(field);
    return 0;
}

void pytypeDealloc(PyObject* self) noexcept {
    // Untracking comes first: releasing the fields can run Python code and start a collection,
    // which must not walk a record that is half torn down.
    PyObject_GC_UnTrack(self);
    pytypeClear(self);
    Py_TYPE(self)->tp_free(self);
}

// The type name as stored: text.  A byte string must be plain ASCII.
ObjRef typeNameOf(PyObject* name) noexcept {
    if (PyBytes_Check(name)) {
        // The decoding doubles as the ASCII check: a byte such as 0xE9 fails here with a
        // UnicodeDecodeError. On Python 3 the decoded text is what gets stored, so b"int" becomes
        // "int".
        ObjRef decoded = ObjRef::steal(PyUnicode_DecodeASCII(PyBytes_AS_STRING(name), PyBytes_GET_SIZE(name), "strict"));
        if (!decoded) return nullptr;
        // Python 2's byte string is its native str: an ASCII name is kept as
        // it was given, so that names print and compare as plain strings.
        if (ostrel::compat::isNativeString(name)) return ObjRef::borrow(name);
        return decoded;
    }
    if (ostrel::compat::isText(name)) return ObjRef::borrow(name);
    PyErr_SetString(PyExc_TypeError, kNameNotString);
    return nullptr;
}

// 1 when name is the tree type's name "TREE", 0 when not, -1 on error.
int isTreeTypeName(PyObject* name) noexcept {
    // Until the tree type's name is set in the state, no name counts as the tree type's.
    if (!name || !state._treeTypeName) return 0;
    return PyObject_RichCompareBool(name, state._treeTypeName, Py_EQ);
}

// Everything that can fail is done before the first field changes, so a failed call leaves the
// record as it was. A second successful __init__ on the same record replaces all five fields and
// empties its schema names.
int pytypeInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *name = nullptr, *check = nullptr, *typeClass = nullptr, *stringify = nullptr;
    if (!kPyTypeInit.parse(args, kwargs, name, check, typeClass, stringify)) return -1;
    if (!stateIsLive()) return -1;
    ObjRef storedName = typeNameOf(name);
    if (!storedName) return -1;
    if (check != Py_None && !PyCallable_Check(check)) {
        PyErr_SetString(PyExc_TypeError, kCheckNotCallable);
        return -1;
    }
    int isTree = isTreeTypeName(storedName.get());
    if (isTree < 0) return -1;
    // The tree type is let off this test because newTreePyType gives it the class of structural
    // elements. For any other name a typeClass that is not a class at all fails inside
    // PyObject_IsSubclass with that call's own TypeError.
    if (!isTree) {
        int isDataClass = PyObject_IsSubclass(typeClass, reinterpret_cast<PyObject*>(&ObjectifiedDataElementType));
        if (isDataClass < 0) return -1;
        if (!isDataClass) {
            PyErr_SetString(PyExc_TypeError, kNotDataClass);
            return -1;
        }
    }
    // None is replaced by the builtin str here, so after a successful __init__ the stringify
    // property shows a callable for such a type and not None.
    ObjRef storedStringify = stringify != Py_None ? ObjRef::borrow(stringify)
                                                  : ObjRef::steal(PyObject_GetAttrString(state.builtins, "str"));
    ObjRef schemaNames = ObjRef::steal(PyList_New(0));
    if (!storedStringify || !schemaNames) return -1;
    PyTypeRecord* record = asRecord(self);
    // From here on nothing can fail. Each release() hands the new reference over to the record's
    // field.
    ostrel::replaceSlot(&record->name, storedName.release());
    ostrel::replaceSlot(&record->type_class, ObjRef::borrow(typeClass).release());
    ostrel::replaceSlot(&record->type_check, ObjRef::borrow(check).release());
    ostrel::replaceSlot(&record->stringify, storedStringify.release());
    ostrel::replaceSlot(&record->schema_type_names, schemaNames.release());
    return 0;
}

// Gives a new reference in which null reads as None, so a getter can hand the result straight to
// Python.
ObjRef orNone(PyObject* field) noexcept { return ObjRef::borrow(field ? field : Py_None); }

PyObject* pytypeRepr(PyObject* self) noexcept {
    PyTypeRecord* record = asRecord(self);
    ObjRef className = ObjRef::steal(PyObject_GetAttrString(record->type_class ? record->type_class : Py_None,
                                                            "__name__"));
    if (!className) return nullptr;
    ObjRef name = orNone(record->name);
    ObjRef format = ObjRef::steal(nativeString("PyType(%s, %s)"));
    ObjRef values = ObjRef::steal(PyTuple_Pack(2, name.get(), className.get()));
    if (!format || !values) return nullptr;
    // The two values travel as one tuple because % spreads a tuple over its placeholders. A record
    // named int with a class named IntElement prints as PyType(int, IntElement).
    return PyNumber_Remainder(format.get(), values.get());
}

// ------------------------------------------------------------ properties

PyObject* getName(PyObject* self, void*) noexcept { return orNone(asRecord(self)->name).release(); }
PyObject* getTypeCheck(PyObject* self, void*) noexcept { return orNone(asRecord(self)->type_check).release(); }
PyObject* getStringify(PyObject* self, void*) noexcept { return orNone(asRecord(self)->stringify).release(); }
PyObject* getSchemaTypes(PyObject* self, void*) noexcept { return orNone(asRecord(self)->schema_type_names).release(); }

// Builds the whole list before storing it, so an item that fails leaves the old names in place.
// Each item goes through str(), and a bare string is iterated by character: "int" would be stored
// as "i", "n", "t". The schema registry is not touched here; registerNames reads the names at the
// next register().
int setSchemaTypes(PyObject* self, PyObject* value, void*) noexcept {
    // A null value is how the interpreter asks a setter to delete the attribute, which is refused.
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
        return -1;
    }
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(value));
    ObjRef names = ObjRef::steal(PyList_New(0));
    if (!iterator || !names) return -1;
    while (ObjRef item = ObjRef::steal(PyIter_Next(iterator.get()))) {
        ObjRef text = ObjRef::steal(PyObject_Str(item.get()));
        if (!text || PyList_Append(names.get(), text.get()) < 0) return -1;
    }
    // PyIter_Next returns null both at the end and on an error, so only the pending exception
    // tells them apart.
    if (PyErr_Occurred()) return -1;
    ostrel::replaceSlot(&asRecord(self)->schema_type_names, names.release());
    return 0;
}

// Only xmlSchemaTypes has a setter. The name and the check also serve as registry keys, and from
// Python they change only through another __init__. The type class has no property.
PyGetSetDef pytypeProperties[] = {
    {const_cast<char*>("xmlSchemaTypes"), getSchemaTypes, setSchemaTypes, const_cast<char*>(kXmlSchemaTypesDoc),
     nullptr},
    {const_cast<char*>("name"), getName, nullptr, const_cast<char*>(kNameDoc), nullptr},
    {const_cast<char*>("type_check"), getTypeCheck, nullptr, const_cast<char*>(kTypeCheckDoc), nullptr},
    {const_cast<char*>("stringify"), getStringify, nullptr, const_cast<char*>(kStringifyDoc), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------ register

// The name of a check-list entry's record, read as an attribute so that
// subclasses may compute it.  New reference.
ObjRef entryName(PyObject* entry) noexcept {
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) {
        PyErr_SetString(PyExc_TypeError, "type check list entries must be (check, PyType) pairs");
        return nullptr;
    }
    return ObjRef::steal(PyObject_GetAttrString(PyTuple_GET_ITEM(entry, 1), "name"));
}

// An entry taken out of the check list, and where it stood.
struct RemovedEntry {
    ObjRef entry;
    // Counted in the list as it was before the removal; it means something only when entry is set.
    Py_ssize_t index = -1;
};

// Takes out the first entry whose check is this very object.  0 or -1.
int removeCheckEntry(PyObject* checks, PyObject* check, RemovedEntry* removed) noexcept {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(checks); ++i) {
        PyObject* entry = PyList_GET_ITEM(checks, i);
        if (PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) >= 1 && PyTuple_GET_ITEM(entry, 0) == check) {
            // Takes its own reference before the slice deletion drops the list's, so the entry
            // lives on for placeCheckEntry to put back.
            removed->entry = ObjRef::borrow(entry);
            removed->index = i;
            return PyList_SetSlice(checks, i, i + 1, nullptr);
        }
    }
    return 0;
}

// Where a new check goes: behind every `after` type (firstPos) and directly
// in front of the first `before` type (lastPos, -1 when none).  The list is
// re-read at each step, since the membership tests may run Python code.
int orderingBounds(PyObject* checks, PyObject* before, PyObject* after, Py_ssize_t* firstPos,
                   Py_ssize_t* lastPos) noexcept {
    // lastPos keeps the first match and firstPos the latest one. In the list int, float, bool,
    // before=("bool", "float") with after=("int",) gives lastPos 1 and firstPos 1, so the new type
    // lands between int and float.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(checks); ++i) {
        // The entry gets its own reference, since reading its name can run code that takes it out
        // of the list.
        ObjRef entry = ObjRef::borrow(PyList_GET_ITEM(checks, i));
        ObjRef name = entryName(entry.get());
        if (!name) return -1;
        if (*lastPos == -1) {
            // This is Python's "in" on whatever the caller passed. For a plain string that means a
            // substring test, so before="float" also matches a type named "oat".
            int listed = PySequence_Contains(before, name.get());
            if (listed < 0) return -1;
            if (listed) *lastPos = i;
        }
        int listed = PySequence_Contains(after, name.get());
        if (listed < 0) return -1;
        if (listed) *firstPos = i + 1;
    }
    return 0;
}

// Inserts the new entry where before/after put it, in the list from which
// the previous entry of the same check was already taken out.  0 or -1.
int insertOrdered(PyObject* checks, PyObject* entry, PyObject* before, PyObject* after) noexcept {
    Py_ssize_t firstPos = 0, lastPos = -1;
    // None and empty sequences both count as no constraint. With neither argument given the scan
    // is skipped, so no entry's name is read.
    int ordered = PyObject_IsTrue(before);
    if (ordered == 0) ordered = PyObject_IsTrue(after);
    if (ordered < 0) return -1;
    if (ordered) {
        ObjRef emptyTuple = ObjRef::steal(PyTuple_New(0));
        if (!emptyTuple) return -1;
        // The containment test would raise a TypeError on None, so the argument that was left out
        // becomes an empty tuple.
        PyObject* beforeNames = before == Py_None ? emptyTuple.get() : before;
        PyObject* afterNames = after == Py_None ? emptyTuple.get() : after;
        if (orderingBounds(checks, beforeNames, afterNames, &firstPos, &lastPos) < 0) return -1;
    }
    // With no listed before type the entry goes to the end. That is behind every after type as
    // well, so firstPos matters only when a before type was found.
    if (lastPos == -1) return PyList_Append(checks, entry);
    // The after types must all come ahead of the first before type. In the list int, float, bool,
    // before=("int",) with after=("bool",) gives lastPos 0 and firstPos 3, which no position
    // satisfies.
    if (firstPos > lastPos) {
        PyErr_SetString(PyExc_ValueError, kInconsistentOrder);
        return -1;
    }
    return PyList_Insert(checks, lastPos, entry);
}

// The check-list part of register: steps that only types with a check take.
// A registration that fails puts back the entry it took out, so that a bad
// before/after cannot silently end the guessing of a registered type (the
// record's own, or another one's that shares the check).
int placeCheckEntry(PyTypeRecord* record, PyObject* before, PyObject* after) noexcept {
    // An own reference keeps the list alive while name lookups and membership tests run Python
    // code.
    ObjRef checks = ObjRef::borrow(state._typeCheckList);
    ObjRef entry = ObjRef::steal(PyTuple_Pack(2, record->type_check, reinterpret_cast<PyObject*>(record)));
    if (!entry) return -1;
    RemovedEntry removed;
    // Taking the old entry out first makes a repeated register() move the type instead of listing
    // it twice, and lets insertOrdered count positions in the list it really inserts into. An
    // entry of another record with the same check object is displaced too.
    if (removeCheckEntry(checks.get(), record->type_check, &removed) < 0) return -1;
    if (insertOrdered(checks.get(), entry.get(), before, after) == 0) return 0;
    if (removed.entry) {
        // Guards the error from insertOrdered while the entry goes back, since a failure of that
        // insertion is cleared and the caller should see the first error.
        ostrel::ErrorGuard keepError;
        // Python code run during the ordering may have shortened the list, so the old index is
        // capped at the present end.
        Py_ssize_t index = removed.index < PyList_GET_SIZE(checks.get()) ? removed.index : PyList_GET_SIZE(checks.get());
        if (PyList_Insert(checks.get(), index, removed.entry.get()) < 0) PyErr_Clear();
    }
    return -1;
}

// A later registration takes over a name or schema name from an earlier record. If an entry fails,
// the ones already written stay, including a check-list entry placed before.
int registerNames(PyTypeRecord* record) noexcept {
    PyObject* self = reinterpret_cast<PyObject*>(record);
    ObjRef byName = ObjRef::borrow(state._pytypeByName);
    ObjRef bySchema = ObjRef::borrow(state._pytypeBySchemaType);
    ObjRef name = orNone(record->name);
    if (PyDict_SetItem(byName.get(), name.get(), self) < 0) return -1;
    ObjRef schemaNames = orNone(record->schema_type_names);
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(schemaNames.get()));
    if (!iterator) return -1;
    while (ObjRef schemaName = ObjRef::steal(PyIter_Next(iterator.get()))) {
        if (PyDict_SetItem(bySchema.get(), schemaName.get(), self) < 0) return -1;
    }
    // The loop ends on null both when the names run out and when the iterator fails.
    return PyErr_Occurred() ? -1 : 0;
}

// The check list comes before the two dictionaries, so a before/after that cannot be met leaves
// the names unregistered. A type without a check skips that step, and its before and after have no
// effect.
PyObject* pytypeRegister(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *before = nullptr, *after = nullptr;
    if (!kRegister.parse(args, kwargs, before, after)) return nullptr;
    if (!stateIsLive()) return nullptr;
    PyTypeRecord* record = asRecord(self);
    int isTree = isTreeTypeName(record->name);
    if (isTree < 0) return nullptr;
    if (isTree) {
        PyErr_SetString(PyExc_ValueError, kCannotRegisterTree);
        return nullptr;
    }
    if (record->type_check && record->type_check != Py_None && placeCheckEntry(record, before, after) < 0)
        return nullptr;
    if (registerNames(record) < 0) return nullptr;
    Py_RETURN_NONE;
}

// ------------------------------------------------------------ unregister

int removeNameEntries(PyObject* self) noexcept {
    PyTypeRecord* record = asRecord(self);
    ObjRef byName = ObjRef::borrow(state._pytypeByName);
    ObjRef name = orNone(record->name);
    PyObject* registered = ostrel::compat::dictLookup(byName.get(), name.get());  // borrowed
    if (!registered && PyErr_Occurred()) return -1;
    // The name is freed only if it still leads to this record. Another record registered later
    // under the same name keeps its place.
    if (registered == self && PyDict_DelItem(byName.get(), name.get()) < 0) return -1;
    ObjRef bySchema = ObjRef::borrow(state._pytypeBySchemaType);
    // Works from a copied item list because entries are deleted on the way. Searching by value
    // also finds schema names that were registered before xmlSchemaTypes was last assigned.
    ObjRef snapshot = ObjRef::steal(PyDict_Items(bySchema.get()));
    if (!snapshot) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(snapshot.get(), i);
        if (PyTuple_GET_ITEM(pair, 1) != self) continue;
        if (PyDict_DelItem(bySchema.get(), PyTuple_GET_ITEM(pair, 0)) < 0) {
            // A key that has gone since the copy was made counts as removed.
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
            PyErr_Clear();
        }
    }
    return 0;
}

// Unregistering a record that is not registered, or doing so twice, succeeds without effect.
PyObject* pytypeUnregister(PyObject* self, PyObject*) noexcept {
    if (!stateIsLive()) return nullptr;
    if (removeNameEntries(self) < 0) return nullptr;
    PyObject* check = asRecord(self)->type_check;
    if (!check || check == Py_None) Py_RETURN_NONE;
    ObjRef entry = ObjRef::steal(PyTuple_Pack(2, check, self));
    if (!entry) return nullptr;
    // The parentheses in "(O)" pass the pair as one argument; a bare "O" with a tuple would spread
    // it into two. If another record took over this check, the listed pair holds that record, does
    // not match and stays.
    ObjRef removed = ObjRef::steal(PyObject_CallMethod(state._typeCheckList, const_cast<char*>("remove"),
                                                       const_cast<char*>("(O)"), entry.get()));
    if (!removed) {
        // list.remove reports an absent entry with ValueError, which here just means there was
        // nothing to take out.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
        PyErr_Clear();
    }
    Py_RETURN_NONE;
}

PyMethodDef pytypeMethods[] = {
    kRegister.method(pytypeRegister, kRegisterDocBody),
    kUnregister.noArgsMethod(pytypeUnregister, ""),
    {nullptr, nullptr, 0, nullptr},
};

// ------------------------------------------------------------ module functions

// Appends record to result unless a record of the same name is listed.
int appendUnseen(PyObject* result, PyObject* seen, PyObject* record) noexcept {
    // Read as an attribute, so a subclass may compute its name. The name must be hashable to go
    // into the set, and the first record seen under a name is the one listed.
    ObjRef name = ObjRef::steal(PyObject_GetAttrString(record, "name"));
    if (!name) return -1;
    int known = PySet_Contains(seen, name.get());
    if (known < 0) return -1;
    if (known) return 0;
    if (PySet_Add(seen, name.get()) < 0) return -1;
    return PyList_Append(result, record);
}

// Types with a check come first, in trial order, then the remaining named ones in the dictionary's
// order. With just the built-in types registered, that puts int, float and bool ahead of long,
// str, NoneType and none.
PyObject* getRegisteredTypes(PyObject*, PyObject*) noexcept {
    if (!stateIsLive()) return nullptr;
    ObjRef result = ObjRef::steal(PyList_New(0));
    ObjRef seen = ObjRef::steal(PySet_New(nullptr));
    if (!result || !seen) return nullptr;
    ObjRef checks = ObjRef::borrow(state._typeCheckList);
    // The size is read afresh on each pass, as reading a record's name can run code that changes
    // the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(checks.get()); ++i) {
        ObjRef entry = ObjRef::borrow(PyList_GET_ITEM(checks.get(), i));
        // Entries of another shape are passed over here, whereas entryName raises a TypeError for
        // them during a register() with before or after.
        if (!PyTuple_Check(entry.get()) || PyTuple_GET_SIZE(entry.get()) != 2) continue;
        if (appendUnseen(result.get(), seen.get(), PyTuple_GET_ITEM(entry.get(), 1)) < 0) return nullptr;
    }
    // PyDict_Values makes a new list, so code run by a name lookup cannot upset this loop by
    // changing the registry.
    ObjRef named = ObjRef::steal(PyDict_Values(state._pytypeByName));
    if (!named) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(named.get()); ++i) {
        if (appendUnseen(result.get(), seen.get(), PyList_GET_ITEM(named.get(), i)) < 0) return nullptr;
    }
    return result.release();
}

PyObject* pytypename(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* obj = nullptr;
    if (!kPytypename.parse(args, kwargs, obj)) return nullptr;
    return _pytypename(obj).release();
}

PyMethodDef getRegisteredTypesDef = kGetRegisteredTypes.noArgsMethod(getRegisteredTypes, kGetRegisteredTypesDocBody);
PyMethodDef pytypenameDef = kPytypename.method(pytypename, kPytypenameDocBody);

// ------------------------------------------------------------ built-in types

using CallableFactory = ObjRef (*)() noexcept;

// One row of the built-in table. The callables are given as factories because the table is static
// data, and Python objects can be made only once the interpreter runs. A null schemaNames means
// the type has none.
struct BuiltinType {
    const char* name;
    CallableFactory check;      // null: no type check
    PyTypeObject* typeClass;
    CallableFactory stringify;  // null: the interpreter's str
    const char* const* schemaNames;
};

// The closing nullptr is what schemaNameTuple counts up to, so each of these arrays must end with
// one.
constexpr const char* kIntSchemaNames[] = {
    "integer", "int", "short", "byte", "unsignedShort", "unsignedByte", "nonPositiveInteger",
    "negativeInteger", "long", "nonNegativeInteger", "unsignedLong", "unsignedInt", "positiveInteger", nullptr,
};
constexpr const char* kFloatSchemaNames[] = {"double", "float", nullptr};
constexpr const char* kBoolSchemaNames[] = {"boolean", nullptr};
constexpr const char* kStrSchemaNames[] = {
    "string", "normalizedString", "token", "language", "Name", "NCName",
    "ID", "IDREF", "ENTITY", "NMTOKEN", nullptr,
};

// Trial order of type guessing follows this table: int, float, bool.
const BuiltinType kBuiltinTypes[] = {
    {"int", newCheckIntCallable, &IntElementType, nullptr, kIntSchemaNames},
    {"long", nullptr, &IntElementType, nullptr, nullptr},
    {"float", newCheckFloatCallable, &FloatElementType, newXmlFloatCallable, kFloatSchemaNames},
    {"bool", newCheckBoolCallable, &BoolElementType, newXmlBoolCallable, kBoolSchemaNames},
    {"str", nullptr, &StringElementType, nullptr, kStrSchemaNames},
    {"NoneType", nullptr, &NoneElementType, nullptr, nullptr},
    {"none", nullptr, &NoneElementType, nullptr, nullptr},
};

ObjRef callableOrNone(CallableFactory factory) noexcept {
    // None stands for "no callable", while a null result means the factory failed.
    return factory ? factory() : ObjRef::borrow(Py_None);
}

ObjRef schemaNameTuple(const char* const* names) noexcept {
    Py_ssize_t count = 0;
    while (names[count]) ++count;
    ObjRef tuple = ObjRef::steal(PyTuple_New(count));
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* name = nativeString(names[i]);
        // Leaving early is fine with slots still unset: a tuple's deallocation skips null items.
        if (!name) return nullptr;
        // PyTuple_SET_ITEM takes over the reference, so name must not be released here.
        PyTuple_SET_ITEM(tuple.get(), i, name);
    }
    return tuple;
}

// Goes through the same constructor, property and method as a type registered from Python, so
// built-in types pass the same checks and leave the same registry entries.
int registerBuiltinType(const BuiltinType& builtin) noexcept {
    ObjRef check = callableOrNone(builtin.check);
    ObjRef stringify = callableOrNone(builtin.stringify);
    if (!check || !stringify) return -1;
    ObjRef record = ObjRef::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyTypeType),
                                                        const_cast<char*>("sOOO"), builtin.name, check.get(),
                                                        reinterpret_cast<PyObject*>(builtin.typeClass),
                                                        stringify.get()));
    if (!record) return -1;
    // Set before register(), which copies the names into the schema registry only at that moment.
    // Without this step the record keeps the empty list from its __init__.
    if (builtin.schemaNames) {
        ObjRef names = schemaNameTuple(builtin.schemaNames);
        if (!names || PyObject_SetAttrString(record.get(), "xmlSchemaTypes", names.get()) < 0) return -1;
    }
    // A null format calls register() with no arguments, so each check is appended and the trial
    // order follows the table's rows.
    ObjRef done = ObjRef::steal(PyObject_CallMethod(record.get(), const_cast<char*>("register"), nullptr));
    return done ? 0 : -1;
}

int _registerPyTypes() noexcept {
    for (const BuiltinType& builtin : kBuiltinTypes) {
        // Stops at the first failure; rows registered before it remain registered.
        if (registerBuiltinType(builtin) < 0) return -1;
    }
    return 0;
}

// The "TREE" pseudo-type: the class of structural elements, never registered.
ObjRef newTreePyType() noexcept {
    PyObject* pytypeClass = reinterpret_cast<PyObject*>(&PyTypeType);
    PyObject* treeClass = reinterpret_cast<PyObject*>(&ObjectifiedElementType);
    // pytypeInit accepts this class only under the tree type's name, which must therefore be in
    // the state beforehand. A null there would also end the argument list at once. The None is the
    // type check, and stringify is left to its default.
    return ObjRef::steal(
        PyObject_CallFunctionObjArgs(pytypeClass, state._treeTypeName.get(), Py_None, treeClass, nullptr));
}

}  // namespace

// Resolves the name as Python resolves a global: module namespace first, then builtins, otherwise
// a NameError. Reading it at each call means a value rebound in the module is picked up.
ObjRef pytypeAttribute() noexcept {
    constexpr const char* name = "PYTYPE_ATTRIBUTE";
    if (!stateIsLive()) return nullptr;
    ObjRef key = ObjRef::steal(nativeString(name));
    if (!key) return nullptr;
    for (PyObject* scope : {state.moduleDict.get(), PyModule_GetDict(state.builtins)}) {
        PyObject* found = ostrel::compat::dictLookup(scope, key.get());  // borrowed
        // Also leaves on a failed lookup, in which case found is null and the error is already
        // pending.
        if (found || PyErr_Occurred()) return ObjRef::borrow(found);
    }
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return nullptr;
}

// The result is borrowed from the registry, so a caller that may run Python code needs its own
// reference. A value that is not a PyType counts as not found.
PyTypeRecord* registeredType(PyObject* registry, PyObject* name) noexcept {
    PyObject* found = ostrel::compat::dictLookup(registry, name);  // borrowed
    return found && isPyType(found) ? reinterpret_cast<PyTypeRecord*>(found) : nullptr;
}

ObjRef stringifyWith(PyTypeRecord* type, PyObject* value) noexcept {
    // Holds the callable for the length of the call, since the code it runs could call __init__ on
    // the record again and replace the field.
    ObjRef stringify = ObjRef::borrow(type->stringify);
    return ObjRef::steal(PyObject_CallFunctionObjArgs(stringify.get(), value, nullptr));
}

ObjRef _typename(PyObject* obj) noexcept {
    const char* name = Py_TYPE(obj)->tp_name;
    const char* lastDot = std::strrchr(name, '.');
    // Keeps what follows the last dot of tp_name: "ostrel.zezozirov.PyType" gives "PyType", and
    // "int", having no dot, is used whole.
    return ObjRef::steal(tree.pyunicode(reinterpret_cast<const xmlChar*>(lastDot ? lastDot + 1 : name)));
}

// Byte strings are named "str" too, also on Python 3, where their own type name would be "bytes".
// Subclasses of either string type get the same answer.
ObjRef _pytypename(PyObject* obj) noexcept {
    // Tested on the type flags, so that a subclass cannot pretend otherwise.
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) return ObjRef::steal(nativeString("str"));
    return _typename(obj);
}

int readyPyTypeClass(PyObject* module) noexcept {
    using ostrel::Slot;
    // Py_TPFLAGS_BASETYPE is what allows subclasses in Python. Garbage collection is needed
    // because a check or stringify callable can refer back to its record, and such a cycle is
    // freed only through the traverse and clear slots.
    if (ostrel::readyType(PyTypeType,
                          {"ostrel.zezozirov.PyType", kPyTypeInit.doc(kPyTypeDocBody),
                           Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, nullptr, sizeof(PyTypeRecord),
                           {{Slot::tp_new, pytypeNew}, {Slot::tp_init, pytypeInit}, {Slot::tp_dealloc, pytypeDealloc},
                            {Slot::tp_traverse, pytypeTraverse}, {Slot::tp_clear, pytypeClear},
                            {Slot::tp_repr, pytypeRepr}},
                           pytypeMethods, pytypeProperties, nullptr, {}, 0}) < 0)
        return -1;
    return ostrel::addType(module, &PyTypeType);
}

int initRegistries() noexcept {
    if (defineModuleFunction(&pytypenameDef) < 0) return -1;
    // The tree record needs the tree type's name already in the state, and both this step and the
    // next need PyTypeType to be ready. It is stored in the state only and reaches none of the
    // registries.
    if (!state._treePyType.set(newTreePyType())) return -1;
    if (_registerPyTypes() < 0) return -1;
    return defineModuleFunction(&getRegisteredTypesDef);
}

}  // namespace zezozirov
