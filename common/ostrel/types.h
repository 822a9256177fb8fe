// common/ostrel/types.h: extension types made from one description.
//
// A TypeSpec lists a type's name, documentation, flags, base, size, slots,
// methods, properties and members and the documentation of its slot
// wrappers; readyType fills a static type object from it and readies it.
// Slots are named by the interpreter's own field names (Slot::tp_repr,
// Slot::nb_add, Slot::mp_length, ...), so one table serves both builds:
// nb_bool is Python 2's nb_nonzero, and the slots only Python 2 has exist
// only in that build.
//
// Static types outlive a failed start-up, so readying is done once per
// process: a later start-up finds the type ready and only checks that it
// asks for the same base, instead of overwriting a live type's fields.
#pragma once

#include <Python.h>

#include <cstring>
#include <vector>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"

namespace ostrel {

enum class Slot : unsigned char {
    tp_dealloc, tp_repr, tp_str, tp_hash, tp_call, tp_getattro, tp_setattro, tp_richcompare, tp_iter,
    tp_iternext, tp_descr_get, tp_init, tp_new, tp_alloc, tp_free, tp_traverse, tp_clear,
    nb_add, nb_subtract, nb_multiply, nb_remainder, nb_divmod, nb_power, nb_negative, nb_positive,
    nb_absolute, nb_bool, nb_invert, nb_lshift, nb_rshift, nb_and, nb_xor, nb_or, nb_int, nb_float,
    nb_floor_divide, nb_true_divide, nb_index,
#if OSTREL_PY2
    nb_divide, nb_inplace_divide, nb_long, nb_oct, nb_hex,
#endif
    mp_length, mp_subscript, mp_ass_subscript,
    sq_length, sq_item, sq_ass_item, sq_contains,
};

// One slot and its function; any function pointer is accepted, since each
// slot has a signature of its own.
struct SlotEntry {
    template <class R, class... A>
    SlotEntry(Slot s, R (*f)(A...) noexcept) noexcept : slot(s), function(reinterpret_cast<void*>(f)) {}
    template <class R, class... A>
    SlotEntry(Slot s, R (*f)(A...)) noexcept : slot(s), function(reinterpret_cast<void*>(f)) {}
    Slot slot;
    void* function;
};

// The documentation a slot wrapper shows ("__len__", its docstring).
struct SlotDoc {
    const char* wrapper;
    const char* doc;
};

struct TypeSpec {
    const char* name;                 // tp_name, "ostrel.zezozirov.PyType"
    const char* doc;                  // may be null
    unsigned long flags;              // added to OSTREL_TPFLAGS_DEFAULT
    PyTypeObject* base;               // null: object
    Py_ssize_t basicsize;             // 0: the base's
    std::vector<SlotEntry> slots;
    PyMethodDef* methods;             // null-terminated arrays, or null
    PyGetSetDef* getset;
    PyMemberDef* members;
    std::vector<SlotDoc> slotDocs;
    Py_ssize_t itemsize;
    Py_ssize_t weaklistoffset;        // 0: none of its own (a base's is inherited)
    Py_ssize_t dictoffset;            // 0: no instance dict of its own (a base's is inherited)
};

namespace detail {

// The protocol tables of a static type live as long as the type: for the
// process.
struct Protocols {
    PyNumberMethods number{};
    PyMappingMethods mapping{};
    PySequenceMethods sequence{};
};

inline Protocols& protocolsOf(PyTypeObject& type) noexcept {
    // The three tables are allocated together; the number table comes first.
    if (!type.tp_as_number) {
        Protocols* tables = new Protocols();
        type.tp_as_number = &tables->number;
        type.tp_as_mapping = &tables->mapping;
        type.tp_as_sequence = &tables->sequence;
    }
    return *reinterpret_cast<Protocols*>(type.tp_as_number);
}

template <class Field>
inline void setField(Field& field, void* function) noexcept {
    field = reinterpret_cast<Field>(function);
}

inline void setSlot(PyTypeObject& type, const SlotEntry& entry) noexcept {
    void* f = entry.function;
#define OSTREL_TP(name) \
    case Slot::name: return setField(type.name, f);
#define OSTREL_NB(name) \
    case Slot::name: return setField(protocolsOf(type).number.name, f);
#define OSTREL_MP(name) \
    case Slot::name: return setField(protocolsOf(type).mapping.name, f);
#define OSTREL_SQ(name) \
    case Slot::name: return setField(protocolsOf(type).sequence.name, f);
    switch (entry.slot) {
        OSTREL_TP(tp_dealloc) OSTREL_TP(tp_repr) OSTREL_TP(tp_str) OSTREL_TP(tp_hash) OSTREL_TP(tp_call)
        OSTREL_TP(tp_getattro) OSTREL_TP(tp_setattro) OSTREL_TP(tp_richcompare) OSTREL_TP(tp_iter)
        OSTREL_TP(tp_iternext) OSTREL_TP(tp_descr_get) OSTREL_TP(tp_init) OSTREL_TP(tp_new)
        OSTREL_TP(tp_alloc) OSTREL_TP(tp_free) OSTREL_TP(tp_traverse) OSTREL_TP(tp_clear)
        OSTREL_NB(nb_add) OSTREL_NB(nb_subtract) OSTREL_NB(nb_multiply) OSTREL_NB(nb_remainder)
        OSTREL_NB(nb_divmod) OSTREL_NB(nb_power) OSTREL_NB(nb_negative) OSTREL_NB(nb_positive)
        OSTREL_NB(nb_absolute) OSTREL_NB(nb_invert) OSTREL_NB(nb_lshift) OSTREL_NB(nb_rshift)
        OSTREL_NB(nb_and) OSTREL_NB(nb_xor) OSTREL_NB(nb_or) OSTREL_NB(nb_int) OSTREL_NB(nb_float)
        OSTREL_NB(nb_floor_divide) OSTREL_NB(nb_true_divide) OSTREL_NB(nb_index)
#if OSTREL_PY2
        case Slot::nb_bool: return setField(protocolsOf(type).number.nb_nonzero, f);
        OSTREL_NB(nb_divide) OSTREL_NB(nb_inplace_divide) OSTREL_NB(nb_long) OSTREL_NB(nb_oct)
        OSTREL_NB(nb_hex)
#else
        OSTREL_NB(nb_bool)
#endif
        OSTREL_MP(mp_length) OSTREL_MP(mp_subscript) OSTREL_MP(mp_ass_subscript)
        OSTREL_SQ(sq_length) OSTREL_SQ(sq_item) OSTREL_SQ(sq_ass_item) OSTREL_SQ(sq_contains)
    }
#undef OSTREL_TP
#undef OSTREL_NB
#undef OSTREL_MP
#undef OSTREL_SQ
}

// Slot wrappers take their documentation from the interpreter's shared
// slot table; a documented wrapper gets a copy of its entry, which lives for
// the process, with our text.
inline int setSlotDoc(PyTypeObject& type, const SlotDoc& entry) noexcept {
    static wrapperbase copies[64];
    static size_t used = 0;
    PyObject* wrapper = compat::dictLookupString(type.tp_dict, entry.wrapper);  // borrowed
    if (!wrapper) return PyErr_Occurred() ? -1 : 0;
    if (Py_TYPE(wrapper) != &PyWrapperDescr_Type) return 0;
    PyWrapperDescrObject* descriptor = reinterpret_cast<PyWrapperDescrObject*>(wrapper);
    bool isCopy = descriptor->d_base >= copies && descriptor->d_base < copies + used;
    if (!isCopy) {
        if (used == sizeof copies / sizeof copies[0]) {
            PyErr_SetString(PyExc_MemoryError, "too many documented slot wrappers");
            return -1;
        }
        copies[used] = *descriptor->d_base;
        descriptor->d_base = &copies[used++];
    }
    descriptor->d_base->doc = const_cast<char*>(entry.doc);
    return 0;
}

}  // namespace detail

// Fills `type` from `spec` and readies it, once per process.  0 or -1.
inline int readyType(PyTypeObject& type, const TypeSpec& spec) noexcept {
    if (type.tp_flags & Py_TPFLAGS_READY) {
        PyTypeObject* base = spec.base ? spec.base : &PyBaseObject_Type;
        if (type.tp_base == base) return 0;
        PyErr_Format(PyExc_ImportError, "%.200s was readied on another base class than %.200s", type.tp_name,
                     base->tp_name);
        return -1;
    }
    type.tp_name = spec.name;
    type.tp_doc = spec.doc;
    type.tp_flags = OSTREL_TPFLAGS_DEFAULT | spec.flags;
    type.tp_base = spec.base;
    type.tp_basicsize = spec.basicsize ? spec.basicsize : (spec.base ? spec.base->tp_basicsize : sizeof(PyObject));
    type.tp_itemsize = spec.itemsize;
    type.tp_weaklistoffset = spec.weaklistoffset;
    type.tp_dictoffset = spec.dictoffset;
    type.tp_methods = spec.methods;
    type.tp_getset = spec.getset;
    type.tp_members = spec.members;
    for (const SlotEntry& entry : spec.slots) detail::setSlot(type, entry);
    if (PyType_Ready(&type) < 0) return -1;
    for (const SlotDoc& entry : spec.slotDocs) {
        if (detail::setSlotDoc(type, entry) < 0) return -1;
    }
    return 0;
}

}  // namespace ostrel
