// zezozirov/writers.cpp: values written into elements: text, type annotation and xsi:nil.
#include "writers.h"

#include <utility>

#include "data_elements.h"
#include "registry.h"
#include "state.h"

namespace zezozirov {

namespace {

using ostrel::compat::nativeString;

constexpr const char* kNilName = "nil";
constexpr const char* kNilValue = "true";
constexpr const char* kTagName = "tag";
constexpr const char* kCircular = "Circular reference detected";

PyObject* asObject(OstrelElement* element) noexcept { return reinterpret_cast<PyObject*>(element); }
OstrelElement* asElement(PyObject* obj) noexcept { return reinterpret_cast<OstrelElement*>(obj); }

ObjRef stolenElement(OstrelElement* element) noexcept { return ObjRef::steal(asObject(element)); }

bool isTextOrBytes(PyObject* value) noexcept { return PyUnicode_Check(value) || PyBytes_Check(value); }
bool isListOrTuple(PyObject* value) noexcept { return PyList_Check(value) || PyTuple_Check(value); }

// xsi:nil="true" and no text; the type annotation stays as it was.
int writeNone(OstrelElement* element) noexcept {
    if (!stateIsLive()) return -1;
    ObjRef nilValue = ObjRef::steal(nativeString(kNilValue));
    if (!nilValue || tree.setAttributeValue(element, state._xsiNilAttr, nilValue.get()) < 0) return -1;
    xmlNode* node = nodeOrRaise(asObject(element));
    return node ? tree.setNodeText(node, Py_None) : -1;
}

// The element text of a value that is neither None nor an element.  May run
// the type's stringify function, which is Python code.
ObjRef textOfValue(PyObject* value, PyTypeRecord* type) noexcept {
    if (isTextOrBytes(value)) return ObjRef::borrow(value);
    if (type) return stringifyWith(type, value);
    return ObjRef::steal(PyObject_Str(value));
}

// The annotation names the value's registered type; an unregistered type
// leaves none behind, so that the lookup guesses from the text instead.
int writeAnnotation(OstrelElement* element, PyObject* typeName, bool registered) noexcept {
    if (registered) {
        ObjRef attribute = pytypeAttribute();
        return attribute ? tree.setAttributeValue(element, attribute.get(), typeName) : -1;
    }
    xmlNode* node = nodeOrRaise(asObject(element));
    if (!node) return -1;
    return tree.delAttributeFromNsName(node, state._pytypeNsChars(), state._pytypeAttrNameChars());
}

int writeScalar(OstrelElement* element, PyObject* value) noexcept {
    xmlNode* node = nodeOrRaise(asObject(element));
    if (!node || !stateIsLive()) return -1;
    if (tree.delAttributeFromNsName(node, state._xsiNsChars(), BAD_CAST kNilName) < 0) return -1;
    ObjRef typeName = _pytypename(value);
    if (!typeName) return -1;
    ObjRef registry = ObjRef::borrow(state._pytypeByName);
    Ref<PyTypeRecord> type = Ref<PyTypeRecord>::borrow(registeredType(registry.get(), typeName.get()));
    if (!type && PyErr_Occurred()) return -1;
    ObjRef text = textOfValue(value, type.get());
    // A stringify function may have torn the module down or moved the
    // element: state and node are read again after it.
    if (!text || !stateIsLive()) return -1;
    if (writeAnnotation(element, typeName.get(), static_cast<bool>(type)) < 0) return -1;
    node = nodeOrRaise(asObject(element));
    return node ? tree.setNodeText(node, text.get()) : -1;
}

// element.makeelement(element.tag), which must give an element of the tree
// library.
ObjRef madeLike(OstrelElement* element) noexcept {
    ObjRef tag = ObjRef::steal(PyObject_GetAttrString(asObject(element), kTagName));
    if (!tag) return nullptr;
    ObjRef made = callMethod(asObject(element), "makeelement", tag.get());
    if (!made || !stateIsLive()) return nullptr;
    return elementOrRefuse(made.get()) ? made : nullptr;
}

ObjRef copiedInto(OstrelElement* inDocumentOf, PyObject* value) noexcept {
    xmlNode* node = nodeOrRaise(value);
    if (!node) return nullptr;
    // The document is held here: the class lookup of the copy runs Python
    // code, which may move the element to another document meanwhile.
    Ref<OstrelDocument> document = Ref<OstrelDocument>::borrow(inDocumentOf->_doc);
    return stolenElement(tree.deepcopyNodeToDocument(document.get(), node));
}

ObjRef renamed(ObjRef copy, PyObject* tag) noexcept {
    if (!copy || !tag || PyObject_SetAttrString(copy.get(), kTagName, tag) < 0) return nullptr;
    return copy;
}

ObjRef copiedUnder(OstrelElement* inDocumentOf, PyObject* tag, PyObject* value) noexcept {
    return renamed(copiedInto(inDocumentOf, value), tag);
}

int appendOne(OstrelElement* parent, PyObject* tag, PyObject* value) noexcept {
    ObjRef child = newValueElement(parent, tag, value);
    return child ? tree.appendChildToElement(parent, asElement(child.get())) : -1;
}

// Pushes the walk over `values` onto `stack` as an (identity, iterator,
// values) entry, the last holding values alive while its identity is in
// `walking`.  A list or tuple already being walked holds itself: walking it
// again would add children without end, so it is refused.
int enterNested(PyObject* stack, PyObject* walking, PyObject* values) noexcept {
    ObjRef identity = ObjRef::steal(PyLong_FromVoidPtr(values));
    int seen = identity ? PySet_Contains(walking, identity.get()) : -1;
    if (seen != 0) {
        if (seen > 0) PyErr_SetString(PyExc_ValueError, kCircular);
        return -1;
    }
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(values));
    ObjRef entry = iterator ? ObjRef::steal(PyTuple_Pack(3, identity.get(), iterator.get(), values)) : nullptr;
    if (!entry || PySet_Add(walking, identity.get()) < 0) return -1;
    return PyList_Append(stack, entry.get());
}

int leaveNested(PyObject* stack, PyObject* walking) noexcept {
    Py_ssize_t depth = PyList_GET_SIZE(stack);
    ObjRef entry = ObjRef::borrow(PyList_GET_ITEM(stack, depth - 1));
    if (PySet_Discard(walking, PyTuple_GET_ITEM(entry.get(), 0)) < 0) return -1;
    return PyList_SetSlice(stack, depth - 1, depth, nullptr);
}

// Walks nested lists and tuples with a stack of their iterators, so that
// nesting depth costs no native stack.
int appendNested(OstrelElement* parent, PyObject* tag, PyObject* values) noexcept {
    ObjRef stack = ObjRef::steal(PyList_New(0));
    ObjRef walking = ObjRef::steal(PySet_New(nullptr));
    if (!stack || !walking || enterNested(stack.get(), walking.get(), values) < 0) return -1;
    while (Py_ssize_t depth = PyList_GET_SIZE(stack.get())) {
        ObjRef top = ObjRef::borrow(PyTuple_GET_ITEM(PyList_GET_ITEM(stack.get(), depth - 1), 1));
        ObjRef item = ObjRef::steal(PyIter_Next(top.get()));
        if (!item) {
            if (PyErr_Occurred() || leaveNested(stack.get(), walking.get()) < 0) return -1;
            continue;
        }
        if (isListOrTuple(item.get())) {
            if (enterNested(stack.get(), walking.get(), item.get()) < 0) return -1;
            continue;
        }
        if (appendOne(parent, tag, item.get()) < 0) return -1;
    }
    return 0;
}

}  // namespace

bool isTreeElement(PyObject* obj) noexcept {
    // After the module's teardown the tree library's types are no longer held.
    return treeTypes.Element && PyObject_TypeCheck(obj, treeTypes.Element);
}

bool elementOrRefuse(PyObject* obj) noexcept {
    if (isTreeElement(obj)) return true;
    if (!treeTypes.Element) {
        // The module's state, and the types with it, was released.
        PyErr_SetString(PyExc_ImportError, kNotInitialised);
        return false;
    }
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name, treeTypes.Element->tp_name);
    return false;
}

ObjRef newValueElement(OstrelElement* inDocumentOf, PyObject* tag, PyObject* value) noexcept {
    if (!stateIsLive()) return nullptr;
    if (isTreeElement(value)) return copiedUnder(inDocumentOf, tag, value);
    Ref<OstrelDocument> document = Ref<OstrelDocument>::borrow(inDocumentOf->_doc);
    ObjRef made = stolenElement(tree.makeElement(tag, document.get(), nullptr, Py_None, Py_None, Py_None, Py_None));
    if (!made || _setElementValue(asElement(made.get()), value) < 0) return nullptr;
    return made;
}

int _setElementValue(OstrelElement* element, PyObject* value) noexcept {
    ObjRef held = ObjRef::borrow(asObject(element));
    if (value == Py_None) return writeNone(element);
    if (!stateIsLive()) return -1;
    if (isTreeElement(value)) return _replaceElement(element, value);
    return writeScalar(element, value);
}

int _replaceElement(OstrelElement* element, PyObject* value) noexcept {
    ObjRef held = ObjRef::borrow(asObject(element));
    if (isListOrTuple(value)) {
        ObjRef everything = ObjRef::steal(PySlice_New(nullptr, nullptr, nullptr));
        return everything ? PyObject_SetItem(held.get(), everything.get(), value) : -1;
    }
    if (!stateIsLive()) return -1;
    ObjRef replacement;
    if (isTreeElement(value)) {
        // Making the copy may run Python code that renames element: its tag
        // is read once the copy exists.
        ObjRef copy = copiedInto(element, value);
        ObjRef tag = copy ? ObjRef::steal(PyObject_GetAttrString(held.get(), kTagName)) : nullptr;
        replacement = renamed(std::move(copy), tag.get());
    } else {
        replacement = madeLike(element);
        if (replacement && _setElementValue(asElement(replacement.get()), value) < 0) return -1;
    }
    if (!replacement) return -1;
    ObjRef parent = callMethod(held.get(), "getparent");
    if (!parent) return -1;
    ObjRef done = callMethod(parent.get(), "replace", held.get(), replacement.get());
    return done ? 0 : -1;
}

int _appendValue(OstrelElement* parent, PyObject* tag, PyObject* value) noexcept {
    ObjRef held = ObjRef::borrow(asObject(parent));
    if (isListOrTuple(value)) return appendNested(parent, tag, value);
    return appendOne(parent, tag, value);
}

}  // namespace zezozirov
