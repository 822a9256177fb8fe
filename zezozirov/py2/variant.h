// zezozirov/py2/variant.h: where the Python 2 build of the data element classes goes its own way.
//
// The shared sources call these hooks on both builds.  On Python 3 they are
// the Python 3 forms, inline, or do nothing; on Python 2 the sources of this
// directory, which only that build compiles, define them.
#pragma once

#include <Python.h>

#include <vector>

#include "ostrel/compat.h"
#include "ostrel/types.h"

namespace zezozirov {
namespace py2 {

#if OSTREL_PY2

// NumberElement's slots of the Python 2 number protocol alone: classic
// division, long(), oct() and hex() (py2/numbers.cpp).
void addNumberSlots(std::vector<ostrel::SlotEntry>& slots) noexcept;

// NumberElement.__rdiv__, the reflected classic division, which replaces the
// slot wrapper of that name.  An entry of NumberElement's methods table,
// placed last.
PyMethodDef classicDivisionMethod() noexcept;

// StringElement's long(): long() of its text, None when it has none
// (py2/strings.cpp).
void addStringSlots(std::vector<ostrel::SlotEntry>& slots) noexcept;

// BoolElement's long() is its int conversion, which long() turns into a long;
// call it once the nb_int entry is listed.
inline void addBoolSlots(std::vector<ostrel::SlotEntry>& slots) noexcept {
    for (const ostrel::SlotEntry& entry : slots) {
        if (entry.slot != ostrel::Slot::nb_int) continue;
        ostrel::SlotEntry asLong = entry;
        asLong.slot = ostrel::Slot::nb_long;
        slots.push_back(asLong);
        return;
    }
}

// The text form of a value in str() of number elements and in string
// concatenation: unicode(), which str() then encodes.
inline PyObject* textFormOf(PyObject* value) noexcept { return PyObject_Unicode(value); }

// The repr of a plain data element: its text (or the empty native string)
// encoded with "unicode-escape", so control characters and everything beyond
// ASCII appear as backslash escapes.  New reference.
PyObject* dataReprOf(PyObject* text) noexcept;

#else

inline void addNumberSlots(std::vector<ostrel::SlotEntry>&) noexcept {}
// A second end marker: the table it ends has no entry of its own here.
inline PyMethodDef classicDivisionMethod() noexcept { return {nullptr, nullptr, 0, nullptr}; }
inline void addStringSlots(std::vector<ostrel::SlotEntry>&) noexcept {}
inline void addBoolSlots(std::vector<ostrel::SlotEntry>&) noexcept {}
inline PyObject* textFormOf(PyObject* value) noexcept { return PyObject_Str(value); }

// Python 3 shows the text itself.
inline PyObject* dataReprOf(PyObject* text) noexcept {
    Py_INCREF(text);
    return text;
}

#endif

}  // namespace py2
}  // namespace zezozirov
