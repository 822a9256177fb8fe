// zezozirov/data_elements.h: the data (leaf) element classes and the text checks they rely on.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "state.h"

namespace zezozirov {

// The leaf element classes, readied by readyDataElementClasses.
extern PyTypeObject ObjectifiedDataElementType;
extern PyTypeObject NumberElementType;
extern PyTypeObject IntElementType;
extern PyTypeObject LongElementType;
extern PyTypeObject FloatElementType;
extern PyTypeObject StringElementType;
extern PyTypeObject NoneElementType;
extern PyTypeObject BoolElementType;

// Readies the data element classes in base-first order (ObjectifiedElementType
// must be ready) and puts each into the module namespace.  0 or -1.
int readyDataElementClasses(PyObject* module) noexcept;

// The steps of the above, by source file.
int readyObjectifiedDataElement(PyObject* module) noexcept;        // strings.cpp
int readyNumberElementClasses(PyObject* module) noexcept;          // numbers.cpp
int readyStringNoneBoolElementClasses(PyObject* module) noexcept;  // strings.cpp

// The node of an element proxy.  A proxy that was never bound to a node
// raises, as the tree library does, instead of being read.
inline xmlNode* nodeOrRaise(PyObject* element) noexcept {
    xmlNode* node = reinterpret_cast<OstrelElement*>(element)->_c_node;
    if (!node) PyErr_Format(PyExc_AssertionError, "invalid Element proxy at %p", static_cast<void*>(element));
    return node;
}

// The current text of a data element's node: a str, or None when it has none
// (new reference).
inline ObjRef textOfElement(PyObject* element) noexcept {
    xmlNode* node = nodeOrRaise(element);
    return node ? ObjRef::steal(tree.textOf(node)) : nullptr;
}

// The element's text read in place: the content of its one text (or CDATA)
// node when that is ASCII, which is then exactly the text object that the
// tree library would make of it; null when the text is held otherwise (none,
// several nodes, beyond ASCII).  Valid until Python code runs.
inline const char* asciiTextInPlace(const xmlNode* node, size_t* length) noexcept {
    const auto isTextRun = [](const xmlNode* n) {
        return n && (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE);
    };
    const xmlNode* first = node->children;
    if (!isTextRun(first) || isTextRun(first->next)) return nullptr;
    const char* chars = first->content ? reinterpret_cast<const char*>(first->content) : "";
    const size_t n = std::strlen(chars);
    // Eight bytes at a time: ASCII has no byte with its high bit set.
    size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= n; i += sizeof word) {
        std::memcpy(&word, chars + i, sizeof word);
        if (word & 0x8080808080808080u) return nullptr;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(chars[i]) >= 0x80) return nullptr;
    }
    *length = n;
    return chars;
}

// The attribute `pyval` of obj, or obj itself when it has none (an
// AttributeError is swallowed, any other error passes).  New reference.
ObjRef pyvalOrSelf(PyObject* obj) noexcept;

// Stores parser as a number element's value_parser (the caller keeps its
// reference).
void storeValueParser(PyObject* numberElement, PyObject* parser) noexcept;

inline PyObject* returnNotImplemented() noexcept {
    Py_INCREF(Py_NotImplemented);
    return Py_NotImplemented;
}

// Does type carry this very function in one of its number slots?  Operator
// slots use it to recognise operands that share them.
template <class Slot>
bool typeHasSlot(PyTypeObject* type, Slot PyNumberMethods::*slot, Slot function) noexcept {
    return type->tp_as_number && type->tp_as_number->*slot == function;
}

inline bool isNumberElement(PyObject* obj) noexcept { return PyObject_TypeCheck(obj, &NumberElementType); }
inline bool isStringElement(PyObject* obj) noexcept { return PyObject_TypeCheck(obj, &StringElementType); }

// The text checks and stringify functions as Python callables of one
// positional argument, for the built-in type records.  Each returns a new
// reference, or null with an error set.
ObjRef newCheckIntCallable() noexcept;
ObjRef newCheckFloatCallable() noexcept;
ObjRef newCheckBoolCallable() noexcept;
ObjRef newParseBoolCallable() noexcept;
ObjRef newXmlBoolCallable() noexcept;
ObjRef newXmlFloatCallable() noexcept;

// The checks themselves, for native callers: None on acceptance (a new
// reference), null with ValueError/TypeError set on rejection.
ObjRef _checkNumber(PyObject* text, bool allowFloat) noexcept;
ObjRef _checkInt(PyObject* text) noexcept;
ObjRef _checkFloat(PyObject* text) noexcept;
ObjRef _checkBool(PyObject* text) noexcept;
// The answer of check, when it is one of the three checks above as the
// module made it, computed in place without an exception object: 1 accepts
// text, 0 rejects it (where the check raises ValueError or TypeError), -1
// failed otherwise (error set).  kNotOwnCheck for any other callable.
constexpr int kNotOwnCheck = -2;
int ownCheckAnswer(PyObject* check, PyObject* text) noexcept;
// True or False (new reference), or null with ValueError set.
ObjRef _parseBool(PyObject* text) noexcept;
ObjRef _xml_bool(PyObject* value) noexcept;
ObjRef _xml_float(PyObject* value) noexcept;

using UnaryOp = PyObject* (*)(PyObject*);
using BinaryOp = PyObject* (*)(PyObject*, PyObject*);

// op(value of left, value of right), left converted first.
ObjRef applyToValues(BinaryOp op, PyObject* left, PyObject* right) noexcept;

// The dispatch of NumberElement's binary slots, self being the slot function
// itself: forward when left is a number element or its type carries self in
// slot, else reflected when right's type is or does; both compute
// applyToValues(op, left, right).  Otherwise NotImplemented.
ObjRef dispatchNumberOperator(BinaryOp op, binaryfunc PyNumberMethods::*slot, binaryfunc self, PyObject* left,
                              PyObject* right) noexcept;

// op(_parseNumber(element)), the conversions of number elements.
ObjRef convertValue(UnaryOp op, PyObject* element) noexcept;

// The module's own checks, recognised by the native function behind a
// registered callable, so that a caller holding a node's UTF-8 text can run
// them in place: no text object, no exception for a rejected type.
enum class NativeCheck { none, integer, floating, boolean };
NativeCheck nativeCheckOf(PyObject* check) noexcept;
// Whether the check accepts the text that tree.textOf gives for these UTF-8
// bytes (false for NativeCheck::none).
bool nativeCheckAcceptsUtf8(NativeCheck check, const char* utf8, std::size_t length) noexcept;
// The same for text known to be ASCII, which is not scanned for other bytes.
bool nativeCheckAcceptsAscii(NativeCheck check, const char* ascii, std::size_t length) noexcept;

// Value functions shared with the other element code.
ObjRef _parseNumber(PyObject* element) noexcept;
ObjRef _numericValueOf(PyObject* obj) noexcept;
ObjRef _richcmpPyvals(PyObject* left, PyObject* right, int op) noexcept;
ObjRef _strValueOf(PyObject* obj) noexcept;

}  // namespace zezozirov
