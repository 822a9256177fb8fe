// sorvik/attributes.cpp: reading and writing attributes, and the live attrib mapping.
//
// Attribute names are Clark names: "name" and "{}name" mean no namespace,
// "{uri}name" a namespace, declared on the element when none is in scope.
// Values are text; setting any other type raises TypeError.  Comments,
// processing instructions and entity references have no attributes: reads
// give nothing, writes raise TypeError.
//
// delAttributeFromNsName gives 0 whether or not the attribute was there (its
// callers ignore the result) and -1 only for missing arguments.
// `attrib` is a view, not a copy: it reads and writes the element's current
// attributes, and compares equal to a dict with the same items.
#include "internal.h"

#include "ostrel/args.h"
#include "ostrel/types.h"

namespace sorvik {

namespace {

constexpr const char* kNoAttributes = "comments, processing instructions and entities have no attributes";

// Guards each read of node->properties below, and accepts a null node. Only element nodes carry
// that list in libxml2.
bool hasAttributes(const xmlNode* node) noexcept { return node && node->type == XML_ELEMENT_NODE; }

// None and an empty href both become null, which is how libxml2 is asked for an attribute without
// a namespace. Anything else must be a bytes object, as its type is not checked. The pointer goes
// into that object's buffer, so the caller has to keep the name pair alive while using it.
const xmlChar* hrefOrNull(PyObject* href) noexcept {
    if (href == Py_None || PyBytes_GET_SIZE(href) == 0) return nullptr;
    return BAD_CAST PyBytes_AS_STRING(href);
}

// The attribute node named by a Clark name key, or null (no error) when
// absent; -1 on a bad key.
int findAttribute(xmlNode* node, PyObject* key, xmlAttr** found) noexcept {
    *found = nullptr;
    // The key is parsed before the node type is looked at, so a bad key is an error even on a
    // comment, where a good key is merely not found.
    ObjRef pair = getNsTag(key);
    if (!pair) return -1;
    if (!hasAttributes(node)) return 0;
    const xmlChar* href = hrefOrNull(PyTuple_GET_ITEM(pair.get(), 0));
    const xmlChar* name = BAD_CAST PyBytes_AS_STRING(PyTuple_GET_ITEM(pair.get(), 1));
    xmlAttr* attr = xmlHasNsProp(node, name, href);
    // xmlHasNsProp may answer a DTD default declaration, which is no node to remove.
    if (attr && attr->type == XML_ATTRIBUTE_NODE) *found = attr;
    return 0;
}

// An attribute without a namespace has a null ns, so the href is read only when ns is set.
ObjRef attributeName(xmlAttr* attr) noexcept {
    return namespacedNameFromNsName(attr->ns ? attr->ns->href : nullptr, attr->name);
}

// keysValues is 1 for the name, 2 for the value and 3 for a (name, value) tuple. The range is not
// checked here: collectAttributes does that, and any other number would give the tuple.
ObjRef attributeEntry(xmlNode* node, xmlAttr* attr, int keysValues) noexcept {
    if (keysValues == 1) return attributeName(attr);
    if (keysValues == 2) return attributeValue(node, attr);
    ObjRef name = attributeName(attr);
    ObjRef value = attributeValue(node, attr);
    if (!name || !value) return ObjRef();
    return ObjRef::steal(PyTuple_Pack(2, name.get(), value.get()));
}

// Walks the linked list, so the cost grows with the number of attributes. Nodes that are not
// elements count as 0.
Py_ssize_t countAttributes(xmlNode* node) noexcept {
    Py_ssize_t count = 0;
    if (hasAttributes(node))
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) ++count;
    return count;
}

// The gate for writes through setAttributeValue, delAttribute and initAttributes. Validity is
// tested first because the type test reads the element's node.
int checkWritable(OstrelElement* element) noexcept {
    if (assertValidNode(element) < 0) return -1;
    if (hasAttributes(element->_c_node)) return 0;
    PyErr_SetString(PyExc_TypeError, kNoAttributes);
    return -1;
}

// Sets every item of a mapping or of an iterable of pairs.
int updateFrom(OstrelElement* element, PyObject* source) noexcept {
    // A dict or an object with an items attribute is asked for its pairs; anything else is
    // iterated as pairs itself. An attrib view answers items() with a finished list, so updating
    // an element from its own view does not walk attributes while they are being set.
    ObjRef items = PyDict_Check(source) || PyObject_HasAttrString(source, "items")
                       ? ObjRef::steal(PyObject_CallMethod(source, const_cast<char*>("items"), nullptr))
                       : ObjRef::borrow(source);
    if (!items) return -1;
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(items.get()));
    if (!iterator) return -1;
    // Items are written as they arrive, with no rollback: if the third pair is bad, the first two
    // stay set.
    while (ObjRef item = ObjRef::steal(PyIter_Next(iterator.get()))) {
        // Any iterable of two parts will do as a pair, so the list ["a", "1"] sets a to "1", while
        // ("a", "1", "x") ends in the ValueError below.
        ObjRef pair = ObjRef::steal(PySequence_Tuple(item.get()));
        if (!pair) return -1;
        if (PyTuple_GET_SIZE(pair.get()) != 2) {
            PyErr_SetString(PyExc_ValueError, "attribute items must be (name, value) pairs");
            return -1;
        }
        if (setAttributeValue(element, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1)) < 0)
            return -1;
    }
    // PyIter_Next gives null both at the end and on failure, and only the pending error tells the
    // two apart.
    return PyErr_Occurred() ? -1 : 0;
}

// ------------------------------------------------------ element methods

// Element.get and _Attrib.get take the same arguments.
const ostrel::Signature kGet{"get", {ostrel::arg("key"), ostrel::arg("default", "None")}, ostrel::Signature::withSelf};
constexpr const char* kGetDocBody = "\n\nThe value of an attribute (Clark name), or default.";
const ostrel::Signature kSet{"set", {ostrel::arg("key"), ostrel::arg("value")}, ostrel::Signature::withSelf};

PyObject* getMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *key, *defaultValue;
    if (!kGet.parse(args, kwargs, key, defaultValue)) return nullptr;
    return getAttributeValue(asElement(self), key, defaultValue).release();
}

PyObject* setMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *key, *value;
    if (!kSet.parse(args, kwargs, key, value)) return nullptr;
    if (setAttributeValue(asElement(self), key, value) < 0) return nullptr;
    Py_RETURN_NONE;
}

// keysValues is a template argument because a METH_NOARGS entry has no place for extra data; each
// of keys, values and items gets its own function this way.
template <int KeysValues>
PyObject* listMethod(PyObject* self, PyObject*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return collectAttributes(asElement(self)->_c_node, KeysValues).release();
}

// ------------------------------------------------------ the attrib view

struct Attrib {
    // The view owns a reference to its element and holds no attribute data, so each operation
    // reads the node afresh.
    PyObject_HEAD
    OstrelElement* element;
};

// Starts out zeroed and is filled by readyAttributeTypes, which has to succeed before newAttrib
// allocates a view or attribRichcompare tests against the type.
PyTypeObject AttribType;

// The methods of the view reach the element through here, so that validity is checked on each call
// and not just when the view was made. Null means failure, and callers return their own error
// value.
OstrelElement* viewed(PyObject* self) noexcept {
    OstrelElement* element = reinterpret_cast<Attrib*>(self)->element;
    return assertValidNode(element) < 0 ? nullptr : element;
}

int attribTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyObject*>(reinterpret_cast<Attrib*>(self)->element));
    return 0;
}

int attribClear(PyObject* self) noexcept {
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&reinterpret_cast<Attrib*>(self)->element));
    return 0;
}

// Untracking comes first, so that the collector cannot visit the view while its element reference
// is being dropped. The memory is freed last.
void attribDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    attribClear(self);
    Py_TYPE(self)->tp_free(self);
}

// -1 is the error result of the length slot; a valid node without attributes gives 0.
Py_ssize_t attribLength(PyObject* self) noexcept {
    OstrelElement* element = viewed(self);
    return element ? countAttributes(element->_c_node) : -1;
}

PyObject* attribSubscript(PyObject* self, PyObject* key) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    xmlAttr* attr = nullptr;
    if (findAttribute(element->_c_node, key, &attr) < 0) return nullptr;
    if (!attr) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return attributeValue(element->_c_node, attr).release();
}

// Python uses this one slot for both forms: view[key] = value passes the value, and del view[key]
// passes null. Deleting an absent name raises KeyError through delAttribute.
int attribAssign(PyObject* self, PyObject* key, PyObject* value) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return -1;
    return value ? setAttributeValue(element, key, value) : delAttribute(element, key);
}

int attribContains(PyObject* self, PyObject* key) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return -1;
    xmlAttr* attr = nullptr;
    if (findAttribute(element->_c_node, key, &attr) < 0) return -1;
    return attr ? 1 : 0;
}

PyObject* attribIter(PyObject* self) noexcept {
    OstrelElement* element = viewed(self);
    return element ? iterattributes(element, 1).release() : nullptr;
}

ObjRef attribAsDict(PyObject* self) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return ObjRef();
    // Mode 3 makes each list entry a two-item tuple, which the unchecked tuple and list macros in
    // the loop depend on.
    ObjRef items = collectAttributes(element->_c_node, 3);
    if (!items) return ObjRef();
    ObjRef dict = ObjRef::steal(PyDict_New());
    if (!dict) return ObjRef();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0) return ObjRef();
    }
    return dict;
}

PyObject* attribRepr(PyObject* self) noexcept {
    ObjRef dict = attribAsDict(self);
    return dict ? PyObject_Repr(dict.get()) : nullptr;
}

PyObject* attribRichcompare(PyObject* self, PyObject* other, int op) noexcept {
    // Only equality is defined. NotImplemented lets Python try the other operand, and it needs its
    // own reference because the caller takes one over.
    if (op != Py_EQ && op != Py_NE) {
        Py_INCREF(Py_NotImplemented);
        return Py_NotImplemented;
    }
    ObjRef mine = attribAsDict(self);
    if (!mine) return nullptr;
    // Another view is turned into a dict as well, so two views compare by content and the order of
    // the attributes does not matter. Any other object is left to its own comparison with a dict.
    ObjRef theirs = PyObject_TypeCheck(other, &AttribType) ? attribAsDict(other) : ObjRef::borrow(other);
    if (!theirs) return nullptr;
    return PyObject_RichCompare(mine.get(), theirs.get(), op);
}

PyObject* attribGet(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *key, *defaultValue;
    if (!kGet.parse(args, kwargs, key, defaultValue)) return nullptr;
    OstrelElement* element = viewed(self);
    return element ? getAttributeValue(element, key, defaultValue).release() : nullptr;
}

template <int KeysValues>
PyObject* attribList(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = viewed(self);
    return element ? collectAttributes(element->_c_node, KeysValues).release() : nullptr;
}

template <int KeysValues>
PyObject* attribIterList(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = viewed(self);
    return element ? iterattributes(element, KeysValues).release() : nullptr;
}

// The default is taken as variable arguments so that a given None differs from no default: for an
// absent name, pop("a", None) returns None and pop("a") raises KeyError.
const ostrel::Signature kPop{"pop", {ostrel::arg("key"), ostrel::varArgs("default")}, ostrel::Signature::withSelf};

PyObject* attribPop(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* key;
    ObjRef defaults;
    if (!kPop.parse(args, kwargs, key, defaults)) return nullptr;
    if (PyTuple_GET_SIZE(defaults.get()) > 1) {
        PyErr_Format(PyExc_TypeError, "pop() takes at most 2 arguments (%zd given)", PyTuple_GET_SIZE(args));
        return nullptr;
    }
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    xmlAttr* attr = nullptr;
    if (findAttribute(element->_c_node, key, &attr) < 0) return nullptr;
    if (!attr) {
        if (PyTuple_GET_SIZE(defaults.get()) == 1) return ObjRef::borrow(PyTuple_GET_ITEM(defaults.get(), 0)).release();
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    // The value has to be read before xmlRemoveProp, which frees the attribute node. If reading
    // fails, the attribute stays in place.
    ObjRef value = attributeValue(element->_c_node, attr);
    if (!value) return nullptr;
    xmlRemoveProp(attr);
    return value.release();
}

PyObject* attribClearMethod(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    // xmlRemoveProp unlinks and frees the head of the list, so properties is read again on each
    // round until it is null. Stepping on through the removed node's next would read freed memory.
    if (hasAttributes(element->_c_node))
        while (element->_c_node->properties) xmlRemoveProp(element->_c_node->properties);
    Py_RETURN_NONE;
}

// The source is positional only: every keyword names an attribute, `other`
// too, as dict.update does.
PyObject* attribUpdate(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* source = nullptr;
    if (!PyArg_UnpackTuple(args, "update", 0, 1, &source)) return nullptr;
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    // Keywords are applied after the source and so have the last word on a shared name:
    // update({"a": "1"}, a="2") ends with "2". If the source fails, the keywords are not applied
    // at all.
    if (source && updateFrom(element, source) < 0) return nullptr;
    if (kwargs && updateFrom(element, kwargs) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The entries for get and pop are built from kGet and kPop, so this table has to come after them:
// objects in one source file are initialized in the order of their definition.
PyMethodDef attribMethods[] = {
    kGet.method(attribGet, kGetDocBody),
    {"keys", attribList<1>, METH_NOARGS, "keys(self)\n\nA list of the attribute names."},
    {"values", attribList<2>, METH_NOARGS, "values(self)\n\nA list of the attribute values."},
    {"items", attribList<3>, METH_NOARGS, "items(self)\n\nA list of (name, value) pairs."},
    {"iterkeys", attribIterList<1>, METH_NOARGS, "iterkeys(self)"},
    {"itervalues", attribIterList<2>, METH_NOARGS, "itervalues(self)"},
    {"iteritems", attribIterList<3>, METH_NOARGS, "iteritems(self)"},
    kPop.method(attribPop, "\n\nRemoves an attribute and gives its value."),
    {"clear", attribClearMethod, METH_NOARGS, "clear(self)\n\nRemoves every attribute."},
    {"update", asMethod(attribUpdate), METH_VARARGS | METH_KEYWORDS,
     "update(self, other=(), **extra)\n\nSets the attributes of a mapping or of (name, value) pairs."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// A const object at namespace scope is private to its source file by default; extern gives these
// method entries external linkage.
extern const PyMethodDef elementGetMethod = kGet.method(getMethod, kGetDocBody);
extern const PyMethodDef elementSetMethod =
    kSet.method(setMethod, "\n\nSets an attribute (Clark name) to a text value.");
extern const PyMethodDef elementKeysMethod = {
    "keys", listMethod<1>, METH_NOARGS, "keys(self)\n\nA list of the attribute names."};
extern const PyMethodDef elementValuesMethod = {
    "values", listMethod<2>, METH_NOARGS, "values(self)\n\nA list of the attribute values."};
extern const PyMethodDef elementItemsMethod = {
    "items", listMethod<3>, METH_NOARGS, "items(self)\n\nA list of (name, value) pairs of the attributes."};

ObjRef newAttrib(OstrelElement* element) noexcept {
    Attrib* view = PyObject_GC_New(Attrib, &AttribType);
    if (!view) return ObjRef();
    Py_INCREF(asObject(element));
    // The element is stored before the view is tracked, because a collection may call
    // attribTraverse from then on and would read an unset pointer. The reference taken above is
    // the one attribClear gives up.
    view->element = element;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(view));
    return ObjRef::steal(reinterpret_cast<PyObject*>(view));
}

ObjRef attributeValue(xmlNode* node, xmlAttr* attr) noexcept {
    if (!node || !attr) {
        PyErr_SetString(PyExc_TypeError, "no attribute");
        return ObjRef();
    }
    // The returned string is a copy that belongs to this function, so it is freed once the Python
    // text exists. A null content gives empty text, not an error.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    ObjRef result = pyunicode(value ? value : BAD_CAST "");
    if (value) xmlFree(value);
    return result;
}

ObjRef attributeValueFromNsName(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept {
    if (!node || !name) {
        PyErr_SetString(PyExc_TypeError, "no node or attribute name");
        return ObjRef();
    }
    // None stands for "no such attribute", and a null reference is kept for errors.
    // getAttributeValue relies on this difference to know when to use the default.
    if (!hasAttributes(node)) return ObjRef::borrow(Py_None);
    // xmlGetNoNsProp matches only attributes without a namespace, so a null or empty href cannot
    // pick up a namespaced attribute with the same local name.
    xmlChar* value = href && href[0] ? xmlGetNsProp(node, name, href) : xmlGetNoNsProp(node, name);
    if (!value) return ObjRef::borrow(Py_None);
    ObjRef result = pyunicode(value);
    xmlFree(value);
    return result;
}

ObjRef getAttributeValue(OstrelElement* element, PyObject* key, PyObject* defaultValue) noexcept {
    if (assertValidNode(element) < 0) return ObjRef();
    ObjRef pair = getNsTag(key);
    if (!pair) return ObjRef();
    PyObject* href = PyTuple_GET_ITEM(pair.get(), 0);
    ObjRef value = attributeValueFromNsName(element->_c_node, hrefOrNull(href),
                                            BAD_CAST PyBytes_AS_STRING(PyTuple_GET_ITEM(pair.get(), 1)));
    // An error and a real value both return here; only None, the sign of absence, goes on to the
    // default. An empty attribute gives its empty text, not the default.
    if (!value || value.get() != Py_None) return value;
    return ObjRef::borrow(defaultValue ? defaultValue : Py_None);
}

ObjRef collectAttributes(xmlNode* node, int keysValues) noexcept {
    if (!node || keysValues < 1 || keysValues > 3) {
        PyErr_SetString(PyExc_ValueError, "collectAttributes needs a node and 1 (keys), 2 (values) or 3 (items)");
        return ObjRef();
    }
    // The list is made at its final size, so the count and the loop below must walk the same
    // attributes. Should an entry fail, the slots not yet filled are null, which a list accepts
    // when it is destroyed.
    ObjRef result = ObjRef::steal(PyList_New(countAttributes(node)));
    if (!result) return ObjRef();
    Py_ssize_t i = 0;
    if (hasAttributes(node)) {
        for (xmlAttr* attr = node->properties; attr; attr = attr->next, ++i) {
            ObjRef entry = attributeEntry(node, attr, keysValues);
            if (!entry) return ObjRef();
            // PyList_SET_ITEM takes over the reference, hence the release().
            PyList_SET_ITEM(result.get(), i, entry.release());
        }
    }
    return result;
}

ObjRef iterattributes(OstrelElement* element, int keysValues) noexcept {
    if (assertValidNode(element) < 0) return ObjRef();
    // A snapshot: changing the attributes while iterating is safe.
    ObjRef entries = collectAttributes(element->_c_node, keysValues);
    // The iterator holds its own reference to the list, so the list outlives this function.
    return entries ? ObjRef::steal(PyObject_GetIter(entries.get())) : ObjRef();
}

int setAttributeValue(OstrelElement* element, PyObject* key, PyObject* value) noexcept {
    // The node is checked before the arguments, so writing to a comment reports the node type even
    // when the key or value is missing.
    if (checkWritable(element) < 0) return -1;
    if (!key || !value) {
        PyErr_SetString(PyExc_TypeError, "an attribute needs a name and a value");
        return -1;
    }
    return setNodeAttribute(element->_doc, element->_c_node, key, value);
}

int delAttribute(OstrelElement* element, PyObject* key) noexcept {
    if (checkWritable(element) < 0) return -1;
    xmlAttr* attr = nullptr;
    if (findAttribute(element->_c_node, key, &attr) < 0) return -1;
    if (!attr) {
        PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    // Frees the attribute node as well as unlinking it, so attr must not be used afterwards.
    xmlRemoveProp(attr);
    return 0;
}

int delAttributeFromNsName(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept {
    if (!node || !name) {
        PyErr_SetString(PyExc_TypeError, "no node or attribute name");
        return -1;
    }
    if (!hasAttributes(node)) return 0;
    xmlAttr* attr = xmlHasNsProp(node, name, href && href[0] ? href : nullptr);
    // As in findAttribute, the type test passes over a default declared in the DTD: that is a
    // declaration, not a node in the element's list.
    if (attr && attr->type == XML_ATTRIBUTE_NODE) xmlRemoveProp(attr);
    return 0;
}

int initAttributes(OstrelElement* element, PyObject* attrib, PyObject* extra) noexcept {
    // Runs even when there is nothing to set, so a node that cannot hold attributes is refused
    // before attrib and extra are looked at.
    if (checkWritable(element) < 0) return -1;
    return setNodeAttributes(element->_doc, element->_c_node, attrib, extra);
}

// _Attrib is not a module attribute: elements make it.
int readyAttributeTypes(PyObject*) noexcept {
    // The GC flag has to go together with the traverse and clear slots and with PyObject_GC_New in
    // newAttrib. Hashing is turned off because views compare by content, and that content can
    // change.
    const ostrel::TypeSpec spec{
        "ostrel.sorvik._Attrib",
        "The live mapping of an element's attributes (Clark names to values).",
        Py_TPFLAGS_HAVE_GC,
        nullptr,
        sizeof(Attrib),
        {{ostrel::Slot::tp_dealloc, attribDealloc},
         {ostrel::Slot::tp_traverse, attribTraverse},
         {ostrel::Slot::tp_clear, attribClear},
         {ostrel::Slot::mp_length, attribLength},
         {ostrel::Slot::mp_subscript, attribSubscript},
         {ostrel::Slot::mp_ass_subscript, attribAssign},
         {ostrel::Slot::sq_contains, attribContains},
         {ostrel::Slot::tp_iter, attribIter},
         {ostrel::Slot::tp_repr, attribRepr},
         {ostrel::Slot::tp_richcompare, attribRichcompare},
         {ostrel::Slot::tp_hash, PyObject_HashNotImplemented}},
        attribMethods, nullptr, nullptr, {}, 0, 0,
    };
    return ostrel::readyType(AttribType, spec);
}

}  // namespace sorvik
