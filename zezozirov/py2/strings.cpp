// zezozirov/py2/strings.cpp: the escaped repr of data elements and long() of string elements.
#include "py2/variant.h"

#include "data_elements.h"

namespace zezozirov {
namespace py2 {

namespace {

// Unlike the other string operations, a missing text stays None, so that
// long() fails as long(None) does.
PyObject* longOfText(PyObject* self) noexcept {
    ObjRef text = textOfElement(self);
    if (!text) return nullptr;
    return PyNumber_Long(text.get());
}

}  // namespace

void addStringSlots(std::vector<ostrel::SlotEntry>& slots) noexcept {
    slots.push_back({ostrel::Slot::nb_long, longOfText});
}

// A text the codec cannot take fails with the codec's own error.
PyObject* dataReprOf(PyObject* text) noexcept { return PyCodec_Encode(text, "unicode-escape", nullptr); }

}  // namespace py2
}  // namespace zezozirov
