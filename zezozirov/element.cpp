// zezozirov/element.cpp: ObjectifiedElement, children as attributes, items and same-named sibling sequences.
#include "element.h"

#include <libxml/tree.h>

#include <string>

#include "children.h"
#include "mutation.h"
#include "dump.h"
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
constexpr const char* kGetchildrenDoc =
    "getchildren(self)\n\n"
    "Returns a list of all direct children: elements, comments, processing\n"
    "instructions and entity references, in document order.";
constexpr const char* kCountchildrenDoc =
    "countchildren(self)\n\n"
    "Return the number of children of this element, regardless of their name.";
constexpr const char* kTextDoc = "Text before the first subelement, or None.";
constexpr const char* kDictDoc = "A dict of child names to the first child of each name.";

OstrelElement* asElement(PyObject* self) noexcept { return reinterpret_cast<OstrelElement*>(self); }

PyObject* proxyOf(OstrelElement* element, xmlNode* node) noexcept {
    return reinterpret_cast<PyObject*>(tree.elementFactory(element->_doc, node));
}

// Children that the listing methods show: elements and the element-like
// nodes (entity references, processing instructions, comments); never text.
bool isListedChild(const xmlNode* node) noexcept { return isElementLike(node); }

bool isSameNamedElement(const xmlNode* node, const xmlNode* like, const xmlChar* href) noexcept {
    return node->type == XML_ELEMENT_NODE && node->name == like->name && namespaceAgrees(node, href);
}

PyObject* raiseIndexError(PyObject* key) noexcept {
    ObjRef message = ObjRef::steal(PyObject_Str(key));
    if (message) PyErr_SetObject(PyExc_IndexError, message.get());
    return nullptr;
}

// The tree library's ElementChildIterator, read from the module at each use
// so that a replacement is honoured.
PyObject* childIterator(PyObject* parent, PyObject* tagFilter) noexcept {
    if (!stateIsLive()) return nullptr;
    ObjRef iteratorClass = ObjRef::steal(PyObject_GetAttrString(state._treeModule, "ElementChildIterator"));
    if (!iteratorClass) return nullptr;
    ObjRef args = ObjRef::steal(PyTuple_Pack(1, parent));
    ObjRef kwargs = ObjRef::steal(PyDict_New());
    if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "tag", tagFilter) < 0) return nullptr;
    return PyObject_Call(iteratorClass.get(), args.get(), kwargs.get());
}

// ------------------------------------------------------------ attribute read

// Element attributes, methods and properties hide children of the same name;
// only a name that the generic lookup misses is searched among the children.
PyObject* getattro(PyObject* self, PyObject* name) noexcept {
    PyObject* found = ostrel::compat::genericGetAttrOrNull(self, name);
    if (found || PyErr_Occurred()) return found;
    return _lookupChildOrRaise(asElement(self), name);
}

PyObject* getattrMethod(PyObject* self, PyObject* tag) noexcept { return _lookupChildOrRaise(asElement(self), tag); }

// ------------------------------------------------------------------ items

PyObject* siblingAt(OstrelElement* self, PyObject* key) noexcept {
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    xmlNode* c_node = self->_c_node;
    xmlNode* c_parent = c_node->parent;
    if (!c_parent) {
        if (index == 0 || index == -1) {
            Py_INCREF(self);
            return reinterpret_cast<PyObject*>(self);
        }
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
    if (PyBytes_Check(key) || PyUnicode_Check(key)) return _lookupChildOrRaise(asElement(self), key);
    if (PySlice_Check(key)) {
        ObjRef siblings = ObjRef::steal(PySequence_List(self));
        if (!siblings) return nullptr;
        return PyObject_GetItem(siblings.get(), key);
    }
    return siblingAt(asElement(self), key);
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
    return childIterator(parent.get(), tag.get());
}

// ---------------------------------------------------------- child listing

PyObject* getchildren(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    ObjRef children = ObjRef::steal(PyList_New(0));
    if (!children) return nullptr;
    for (xmlNode* node = element->_c_node->children; node; node = node->next) {
        if (!isListedChild(node)) continue;
        ObjRef child = ObjRef::steal(proxyOf(element, node));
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
    ObjRef iterator = ObjRef::steal(childIterator(self, filter.get()));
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

PyMethodDef elementMethods[] = {
    {"__getattr__", reinterpret_cast<PyCFunction>(getattrMethod), METH_O, kGetattrDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef getchildrenDef = {"getchildren", reinterpret_cast<PyCFunction>(getchildren), METH_NOARGS,
                              kGetchildrenDoc};
PyMethodDef countchildrenDef = {"countchildren", reinterpret_cast<PyCFunction>(countchildren), METH_NOARGS,
                                kCountchildrenDoc};

PyGetSetDef elementProperties[] = {
    {const_cast<char*>("text"), getText, nullptr, const_cast<char*>(kTextDoc), nullptr},
    {const_cast<char*>("__dict__"), getDict, nullptr, const_cast<char*>(kDictDoc), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMappingMethods elementMapping = {};
PySequenceMethods elementSequence = {};

// Copies of the interpreter's slot descriptions that carry our own
// documentation strings; they live as long as the class.
wrapperbase documentedSlots[16];
size_t documentedSlotCount = 0;

bool isDocumentedCopy(const wrapperbase* base) noexcept {
    return base >= documentedSlots && base < documentedSlots + documentedSlotCount;
}

}  // namespace

int addClassMethod(PyTypeObject* type, PyMethodDef* def) noexcept {
    ObjRef descriptor = ObjRef::steal(PyDescr_NewMethod(type, def));
    if (!descriptor || PyDict_SetItemString(type->tp_dict, def->ml_name, descriptor.get()) < 0) return -1;
    PyType_Modified(type);
    return 0;
}

int setSlotDoc(PyTypeObject* type, const char* slotName, const char* doc) noexcept {
    PyObject* wrapper = ostrel::compat::dictLookupString(type->tp_dict, slotName);  // borrowed
    if (!wrapper && PyErr_Occurred()) return -1;
    if (!wrapper || Py_TYPE(wrapper) != &PyWrapperDescr_Type) return 0;
    PyWrapperDescrObject* descriptor = reinterpret_cast<PyWrapperDescrObject*>(wrapper);
    if (!isDocumentedCopy(descriptor->d_base)) {
        if (documentedSlotCount == sizeof documentedSlots / sizeof documentedSlots[0]) {
            PyErr_SetString(PyExc_MemoryError, "too many documented slot wrappers");
            return -1;
        }
        documentedSlots[documentedSlotCount] = *descriptor->d_base;
        descriptor->d_base = &documentedSlots[documentedSlotCount++];
    }
    descriptor->d_base->doc = const_cast<char*>(doc);
    return 0;
}

int addChildListingMethods() noexcept {
    if (addClassMethod(&ObjectifiedElementType, &objectifiedElementReduceDef) < 0) return -1;
    if (addClassMethod(&ObjectifiedElementType, &countchildrenDef) < 0) return -1;
    if (addClassMethod(&ObjectifiedElementType, &getchildrenDef) < 0) return -1;
    if (addClassMethod(&ObjectifiedElementType, &addattrDef) < 0) return -1;
    return addClassMethod(&ObjectifiedElementType, &descendantpathsDef);
}

int readyObjectifiedElement(PyObject* module) noexcept {
    PyTypeObject& type = ObjectifiedElementType;
    type.tp_name = "ostrel.zezozirov.ObjectifiedElement";
    type.tp_doc = kObjectifiedElementDoc;
    // Allocation, deallocation and the collector's traverse and clear are
    // the base's: the record has no fields of its own.
    type.tp_base = treeTypes.ElementBase;
    type.tp_basicsize = treeTypes.ElementBase->tp_basicsize;
    type.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_getattro = getattro;
    type.tp_setattro = setChildAttribute;
    type.tp_iter = iter;
    type.tp_str = objectifiedElementStr;
    type.tp_methods = elementMethods;
    type.tp_getset = elementProperties;
    elementMapping.mp_length = length;
    elementMapping.mp_subscript = getitem;
    elementMapping.mp_ass_subscript = assignChildItem;
    elementSequence.sq_length = length;
    elementSequence.sq_item = sequenceItem;
    type.tp_as_mapping = &elementMapping;
    type.tp_as_sequence = &elementSequence;
    if (PyType_Ready(&type) < 0) return -1;
    const struct {
        const char* slot;
        const char* doc;
    } slotDocs[] = {
        {"__iter__", kIterDoc}, {"__len__", kLenDoc}, {"__getitem__", kGetitemDoc},
        {"__setattr__", kSetattrDoc}, {"__setitem__", kSetitemDoc},
    };
    for (const auto& entry : slotDocs) {
        if (setSlotDoc(&type, entry.slot, entry.doc) < 0) return -1;
    }
    return PyDict_SetItemString(PyModule_GetDict(module), "ObjectifiedElement", reinterpret_cast<PyObject*>(&type));
}

}  // namespace zezozirov
