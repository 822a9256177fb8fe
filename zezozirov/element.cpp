// zezozirov/element.cpp: ObjectifiedElement, children as attributes, items and same-named sibling sequences.
#include "element.h"

#include <libxml/tree.h>

#include <string>

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "children.h"
#include "dump.h"
#include "mutation.h"
#include "objectpath.h"
#include "state.h"

namespace zezozirov {

PyTypeObject ObjectifiedElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

using ostrel::compat::nativeString;

constexpr const char* kObjectifiedElementDoc =
    "The element class of object trees: children are reached as attributes.\n\n"
    "root.child is the first child called child (in root's namespace),\n"
    "root.child[2] the third of that name, len(root.child) their number.  Item\n"
    "access with a string key reaches any child, also {namespace}name.\n\n"
    "Instances are made by the tree library for the nodes of a document; the\n"
    "class is not instantiated directly.";
constexpr const char* kGetattrDoc = "Return the first child of this name (in this element's namespace).";
constexpr const char* kIterDoc = "Iterate over self and all siblings with the same tag.";
constexpr const char* kLenDoc = "Count self and siblings with the same tag.";
constexpr const char* kGetitemDoc =
    "Return a child or sibling.  The element behaves like a dict and a sequence:\n\n"
    "* an integer index gives the sibling of the same tag at that position,\n"
    "  counted from the parent's first child of that tag;\n"
    "* a string key does the same as getattr(), but also reaches children in\n"
    "  other namespaces ({namespace}name) and children with special names\n"
    "  (text, tag and the like);\n"
    "* a slice gives the matching slice of self and its same-tag siblings.";
constexpr const char* kSetattrDoc =
    "Set the value of the first child of this name, or add a child of this name.";
constexpr const char* kSetitemDoc =
    "Replace a sibling (integer index), a child (string key) or a slice of\n"
    "self and its same-tag siblings by new values.";
const ostrel::Signature kGetchildren{"getchildren", {}, ostrel::Signature::withSelf};
const ostrel::Signature kCountchildren{"countchildren", {}, ostrel::Signature::withSelf};
const ostrel::Signature kReduce{"__reduce__", {}, ostrel::Signature::withSelf};

constexpr const char* kGetchildrenDocBody =
    "\n\n"
    "Returns a list of all direct children: elements, comments, processing\n"
    "instructions and entity references, in document order.";
constexpr const char* kCountchildrenDocBody =
    "\n\n"
    "Return the number of children of this element, regardless of their name.";
constexpr const char* kTextDoc = "Text before the first subelement, or None.";
constexpr const char* kDictDoc = "A dict of child names to the first child of each name.";

OstrelElement* asElement(PyObject* self) noexcept { return reinterpret_cast<OstrelElement*>(self); }

ObjRef proxyOf(OstrelElement* element, xmlNode* node) noexcept {
    return ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(element->_doc, node)));
}

// Children that the listing methods show: elements and the element-like
// nodes (entity references, processing instructions, comments); never text.
bool isListedChild(const xmlNode* node) noexcept { return isElementLike(node); }

bool isSameNamedElement(const xmlNode* node, const xmlNode* like, const xmlChar* href) noexcept {
    return node->type == XML_ELEMENT_NODE && node->name == like->name && namespaceAgrees(node, href);
}

ObjRef raiseIndexError(PyObject* key) noexcept {
    setSiblingIndexError(key);
    return nullptr;
}

// The tree library's ElementChildIterator, read from the module at each use
// so that a replacement is honoured.
ObjRef childIterator(PyObject* parent, PyObject* tagFilter) noexcept {
    if (!stateIsLive()) return nullptr;
    ObjRef iteratorClass = ObjRef::steal(PyObject_GetAttrString(state._treeModule, "ElementChildIterator"));
    if (!iteratorClass) return nullptr;
    ObjRef args = ObjRef::steal(PyTuple_Pack(1, parent));
    ObjRef kwargs = ObjRef::steal(PyDict_New());
    if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "tag", tagFilter) < 0) return nullptr;
    return ObjRef::steal(PyObject_Call(iteratorClass.get(), args.get(), kwargs.get()));
}

// ------------------------------------------------------------ attribute read

// Element attributes, methods and properties hide children of the same name;
// only a name that the generic lookup misses is searched among the children.
PyObject* getattro(PyObject* self, PyObject* name) noexcept {
    PyObject* found = ostrel::compat::genericGetAttrOrNull(self, name);
    if (found || PyErr_Occurred()) return found;
    return _lookupChildOrRaise(asElement(self), name).release();
}

PyObject* getattrMethod(PyObject* self, PyObject* tag) noexcept {
    return _lookupChildOrRaise(asElement(self), tag).release();
}

// ------------------------------------------------------------------ items

ObjRef siblingAt(OstrelElement* self, PyObject* key) noexcept {
    // An index beyond a signed size is clipped: no sibling is there.
    Py_ssize_t index = PyNumber_AsSsize_t(key, nullptr);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    xmlNode* c_node = self->_c_node;
    xmlNode* c_parent = c_node->parent;
    if (!c_parent) {
        if (index == 0 || index == -1) return ObjRef::borrow(reinterpret_cast<PyObject*>(self));
        return raiseIndexError(key);
    }
    // Positions count from the parent's first (or last) same-named child,
    // not from self.  An element without namespace matches any namespace.
    xmlNode* start = index >= 0 ? c_parent->children : c_parent->last;
    xmlNode* sibling = _findFollowingSibling(start, namespaceHref(c_node), c_node->name, index);
    if (!sibling) {
        if (PyErr_Occurred()) return nullptr;
        return raiseIndexError(key);
    }
    return proxyOf(self, sibling);
}

PyObject* getitem(PyObject* self, PyObject* key) noexcept {
    if (PyBytes_Check(key) || PyUnicode_Check(key)) return _lookupChildOrRaise(asElement(self), key).release();
    if (PySlice_Check(key)) {
        ObjRef siblings = ObjRef::steal(PySequence_List(self));
        if (!siblings) return nullptr;
        return PyObject_GetItem(siblings.get(), key);
    }
    return siblingAt(asElement(self), key).release();
}

// The sequence protocol goes through the type's item read, so that a
// subclass overriding __getitem__ is honoured there too.
PyObject* sequenceItem(PyObject* self, Py_ssize_t index) noexcept {
    ObjRef key = ObjRef::steal(ostrel::compat::intFromSsize(index));
    if (!key) return nullptr;
    return PyObject_GetItem(self, key.get());
}

// Counts without making proxies.  An element without namespace counts
// same-named siblings in any namespace.
Py_ssize_t length(PyObject* self) noexcept {
    const xmlNode* c_node = asElement(self)->_c_node;
    const xmlChar* href = namespaceHref(c_node);
    Py_ssize_t count = 1;
    for (const xmlNode* node = c_node->next; node; node = node->next) {
        if (isSameNamedElement(node, c_node, href)) ++count;
    }
    for (const xmlNode* node = c_node->prev; node; node = node->prev) {
        if (isSameNamedElement(node, c_node, href)) ++count;
    }
    return count;
}

PyObject* iter(PyObject* self) noexcept {
    ObjRef parent = ObjRef::steal(PyObject_CallMethod(self, const_cast<char*>("getparent"), nullptr));
    if (!parent) return nullptr;
    if (parent.get() == Py_None) {
        ObjRef alone = ObjRef::steal(PyList_New(1));
        if (!alone) return nullptr;
        Py_INCREF(self);
        PyList_SET_ITEM(alone.get(), 0, self);
        return PyObject_GetIter(alone.get());
    }
    ObjRef tag = ObjRef::steal(PyObject_GetAttrString(self, "tag"));
    if (!tag) return nullptr;
    return childIterator(parent.get(), tag.get()).release();
}

// ---------------------------------------------------------- child listing

PyObject* getchildren(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    ObjRef children = ObjRef::steal(PyList_New(0));
    if (!children) return nullptr;
    for (xmlNode* node = element->_c_node->children; node; node = node->next) {
        if (!isListedChild(node)) continue;
        ObjRef child = proxyOf(element, node);
        if (!child || PyList_Append(children.get(), child.get()) < 0) return nullptr;
    }
    return children.release();
}

PyObject* countchildren(PyObject* self, PyObject*) noexcept {
    Py_ssize_t count = 0;
    for (const xmlNode* node = asElement(self)->_c_node->children; node; node = node->next) {
        if (isListedChild(node)) ++count;
    }
    return ostrel::compat::intFromSsize(count);
}

// --------------------------------------------------------------- properties

PyObject* getText(PyObject* self, void*) noexcept { return tree.textOf(asElement(self)->_c_node); }

// The tag filter for the __dict__ view: the element's own namespace, or all
// children (those in a namespace are skipped afterwards) when it has none.
ObjRef dictTagFilter(const xmlNode* c_node) noexcept {
    const xmlChar* href = namespaceHref(c_node);
    if (!href) return ObjRef::borrow(Py_None);
    std::string filter = "{";
    filter += reinterpret_cast<const char*>(href);
    filter += "}*";
    return ObjRef::steal(ostrel::compat::textFromUtf8(filter.data(), static_cast<Py_ssize_t>(filter.size())));
}

// Only element children get a key: the view maps child names to children,
// and comments or processing instructions carry no child name.
PyObject* getDict(PyObject* self, void*) noexcept {
    const xmlNode* c_node = asElement(self)->_c_node;
    bool ownNamespaceOnly = namespaceHref(c_node) != nullptr;
    ObjRef filter = dictTagFilter(c_node);
    if (!filter) return nullptr;
    ObjRef children = ObjRef::steal(PyDict_New());
    ObjRef iterator = childIterator(self, filter.get());
    if (!children || !iterator) return nullptr;
    while (ObjRef child = ObjRef::steal(PyIter_Next(iterator.get()))) {
        if (!PyObject_TypeCheck(child.get(), treeTypes.Element)) continue;
        const xmlNode* node = asElement(child.get())->_c_node;
        if (node->type != XML_ELEMENT_NODE) continue;
        if (!ownNamespaceOnly && namespaceHref(node)) continue;
        ObjRef key = ObjRef::steal(tree.pyunicode(node->name));
        if (!key) return nullptr;
        int present = PyDict_Contains(children.get(), key.get());
        if (present < 0) return nullptr;
        if (!present && PyDict_SetItem(children.get(), key.get(), child.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return children.release();
}

// ------------------------------------------------------------------ tables

// All methods are in the class from the start: the order in which they join
// a class's dictionary is not observable beyond the dictionary's order.  The
// table is made at the first readying, when the definitions of the other
// files are initialised too.
PyMethodDef* elementMethods() noexcept {
    static PyMethodDef methods[] = {
        {"__getattr__", reinterpret_cast<PyCFunction>(getattrMethod), METH_O, kGetattrDoc},
        kReduce.noArgsMethod(objectifiedElementReduce, kObjectifiedElementReduceDocBody),
        kCountchildren.noArgsMethod(countchildren, kCountchildrenDocBody),
        kGetchildren.noArgsMethod(getchildren, kGetchildrenDocBody),
        addattrDef,
        descendantpathsDef,
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

PyGetSetDef elementProperties[] = {
    {const_cast<char*>("text"), getText, nullptr, const_cast<char*>(kTextDoc), nullptr},
    {const_cast<char*>("__dict__"), getDict, nullptr, const_cast<char*>(kDictDoc), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

int readyObjectifiedElement(PyObject* module) noexcept {
    using ostrel::Slot;
    // Allocation, deallocation and the collector's traverse and clear are
    // the base's: the record has no fields of its own.
    if (ostrel::readyType(ObjectifiedElementType,
                          {"ostrel.zezozirov.ObjectifiedElement", kObjectifiedElementDoc, Py_TPFLAGS_BASETYPE,
                           treeTypes.ElementBase, 0,
                           {{Slot::tp_getattro, getattro}, {Slot::tp_setattro, setChildAttribute},
                            {Slot::tp_iter, iter}, {Slot::tp_str, objectifiedElementStr},
                            {Slot::mp_length, length}, {Slot::mp_subscript, getitem},
                            {Slot::mp_ass_subscript, assignChildItem}, {Slot::sq_length, length},
                            {Slot::sq_item, sequenceItem}},
                           elementMethods(), elementProperties, nullptr,
                           {{"__iter__", kIterDoc}, {"__len__", kLenDoc}, {"__getitem__", kGetitemDoc},
                            {"__setattr__", kSetattrDoc}, {"__setitem__", kSetitemDoc}},
                           0}) < 0)
        return -1;
    return ostrel::addType(module, &ObjectifiedElementType);
}

}  // namespace zezozirov
