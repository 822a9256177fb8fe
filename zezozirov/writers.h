// zezozirov/writers.h: turning Python values into elements, for assignment, object paths and the factories.
//
// Each writer returns 0, or -1 with an error set.  Stringify functions and
// the element methods they call (makeelement, getparent, replace) are Python
// code that may change the tree meanwhile: the writers hold a proxy for every
// node they still need and read nodes from their proxies after each call.
#pragma once

#include <Python.h>

#include "ostrel/pyref.h"
#include "ostrel/sorvik.h"

namespace zezozirov {

// Writes value into element: None sets xsi:nil and removes the text; an
// element replaces element (_replaceElement); anything else becomes the text
// with the type annotation of its registered type (removed when the type is
// not registered) and without xsi:nil.
int _setElementValue(OstrelElement* element, PyObject* value) noexcept;

// Puts a new element built from value in element's place under its parent
// (found through element.getparent()): a deep copy of an element value, else
// element.makeelement(element.tag) given the value.  A list or tuple is
// assigned to element[:] instead.
int _replaceElement(OstrelElement* element, PyObject* value) noexcept;

// Appends to parent one new child called tag (a Clark name) per value: a
// list or tuple gives one per item, nested lists too; one that holds itself
// raises ValueError (after the children before it were appended).
int _appendValue(OstrelElement* parent, PyObject* tag, PyObject* value) noexcept;

// The new element that a value becomes under `tag` in the document of
// `inDocumentOf`, not yet linked anywhere: a deep copy of an element value
// renamed to tag, else a fresh element filled by _setElementValue.
ostrel::ObjRef newValueElement(OstrelElement* inDocumentOf, PyObject* tag, PyObject* value) noexcept;

// Is obj a proxy of the tree library (any element, comment, processing
// instruction or entity, subclasses included)?
bool isTreeElement(PyObject* obj) noexcept;

// isTreeElement(obj), else false with TypeError "Cannot convert <its type>
// to <the tree library's element type>".
bool elementOrRefuse(PyObject* obj) noexcept;

// obj.name(args...) as an ordinary method call, so that overrides are
// honoured.  New reference.
template <class... Args>
ostrel::ObjRef callMethod(PyObject* obj, const char* name, Args... args) noexcept {
    ostrel::ObjRef method = ostrel::ObjRef::steal(PyObject_GetAttrString(obj, name));
    if (!method) return nullptr;
    return ostrel::ObjRef::steal(PyObject_CallFunctionObjArgs(method.get(), static_cast<PyObject*>(args)..., nullptr));
}

}  // namespace zezozirov
