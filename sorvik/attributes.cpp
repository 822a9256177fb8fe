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

namespace sorvik {

namespace {

constexpr const char* kNoAttributes = "comments, processing instructions and entities have no attributes";

bool hasAttributes(const xmlNode* node) noexcept { return node && node->type == XML_ELEMENT_NODE; }

const xmlChar* hrefOrNull(PyObject* href) noexcept {
    if (href == Py_None || PyBytes_GET_SIZE(href) == 0) return nullptr;
    return BAD_CAST PyBytes_AS_STRING(href);
}

// The attribute node named by a Clark name key, or null (no error) when
// absent; -1 on a bad key.
int findAttribute(xmlNode* node, PyObject* key, xmlAttr** found) noexcept {
    *found = nullptr;
    ObjRef pair = ObjRef::steal(getNsTag(key));
    if (!pair) return -1;
    if (!hasAttributes(node)) return 0;
    const xmlChar* href = hrefOrNull(PyTuple_GET_ITEM(pair.get(), 0));
    const xmlChar* name = BAD_CAST PyBytes_AS_STRING(PyTuple_GET_ITEM(pair.get(), 1));
    xmlAttr* attr = xmlHasNsProp(node, name, href);
    // xmlHasNsProp may answer a DTD default declaration, which is no node to remove.
    if (attr && attr->type == XML_ATTRIBUTE_NODE) *found = attr;
    return 0;
}

PyObject* attributeName(xmlAttr* attr) noexcept {
    return namespacedNameFromNsName(attr->ns ? attr->ns->href : nullptr, attr->name);
}

PyObject* attributeEntry(xmlNode* node, xmlAttr* attr, int keysValues) noexcept {
    if (keysValues == 1) return attributeName(attr);
    if (keysValues == 2) return attributeValue(node, attr);
    ObjRef name = ObjRef::steal(attributeName(attr));
    ObjRef value = ObjRef::steal(attributeValue(node, attr));
    if (!name || !value) return nullptr;
    return PyTuple_Pack(2, name.get(), value.get());
}

Py_ssize_t countAttributes(xmlNode* node) noexcept {
    Py_ssize_t count = 0;
    if (hasAttributes(node))
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) ++count;
    return count;
}

int checkWritable(OstrelElement* element) noexcept {
    if (assertValidNode(element) < 0) return -1;
    if (hasAttributes(element->_c_node)) return 0;
    PyErr_SetString(PyExc_TypeError, kNoAttributes);
    return -1;
}

// Sets every item of a mapping or of an iterable of pairs.
int updateFrom(OstrelElement* element, PyObject* source) noexcept {
    ObjRef items = PyDict_Check(source) || PyObject_HasAttrString(source, "items")
                       ? ObjRef::steal(PyObject_CallMethod(source, const_cast<char*>("items"), nullptr))
                       : ObjRef::borrow(source);
    if (!items) return -1;
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(items.get()));
    if (!iterator) return -1;
    while (ObjRef item = ObjRef::steal(PyIter_Next(iterator.get()))) {
        ObjRef pair = ObjRef::steal(PySequence_Tuple(item.get()));
        if (!pair) return -1;
        if (PyTuple_GET_SIZE(pair.get()) != 2) {
            PyErr_SetString(PyExc_ValueError, "attribute items must be (name, value) pairs");
            return -1;
        }
        if (setAttributeValue(element, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1)) < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// ------------------------------------------------------ element methods

PyObject* getMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static char* kwlist[] = {const_cast<char*>("key"), const_cast<char*>("default"), nullptr};
    PyObject* key = nullptr;
    PyObject* defaultValue = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:get", kwlist, &key, &defaultValue)) return nullptr;
    return getAttributeValue(asElement(self), key, defaultValue);
}

PyObject* setMethod(PyObject* self, PyObject* args) noexcept {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "OO:set", &key, &value)) return nullptr;
    if (setAttributeValue(asElement(self), key, value) < 0) return nullptr;
    Py_RETURN_NONE;
}

template <int KeysValues>
PyObject* listMethod(PyObject* self, PyObject*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return collectAttributes(asElement(self)->_c_node, KeysValues);
}

// ------------------------------------------------------ the attrib view

struct Attrib {
    PyObject_HEAD
    OstrelElement* element;
};

PyTypeObject AttribType;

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

void attribDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    attribClear(self);
    Py_TYPE(self)->tp_free(self);
}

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
    return attributeValue(element->_c_node, attr);
}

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
    return element ? iterattributes(element, 1) : nullptr;
}

PyObject* attribAsDict(PyObject* self) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    ObjRef items = ObjRef::steal(collectAttributes(element->_c_node, 3));
    if (!items) return nullptr;
    ObjRef dict = ObjRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* attribRepr(PyObject* self) noexcept {
    ObjRef dict = ObjRef::steal(attribAsDict(self));
    return dict ? PyObject_Repr(dict.get()) : nullptr;
}

PyObject* attribRichcompare(PyObject* self, PyObject* other, int op) noexcept {
    if (op != Py_EQ && op != Py_NE) {
        Py_INCREF(Py_NotImplemented);
        return Py_NotImplemented;
    }
    ObjRef mine = ObjRef::steal(attribAsDict(self));
    if (!mine) return nullptr;
    ObjRef theirs = PyObject_TypeCheck(other, &AttribType) ? ObjRef::steal(attribAsDict(other)) : ObjRef::borrow(other);
    if (!theirs) return nullptr;
    return PyObject_RichCompare(mine.get(), theirs.get(), op);
}

PyObject* attribGet(PyObject* self, PyObject* args) noexcept {
    PyObject* key = nullptr;
    PyObject* defaultValue = Py_None;
    if (!PyArg_ParseTuple(args, "O|O:get", &key, &defaultValue)) return nullptr;
    OstrelElement* element = viewed(self);
    return element ? getAttributeValue(element, key, defaultValue) : nullptr;
}

template <int KeysValues>
PyObject* attribList(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = viewed(self);
    return element ? collectAttributes(element->_c_node, KeysValues) : nullptr;
}

template <int KeysValues>
PyObject* attribIterList(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = viewed(self);
    return element ? iterattributes(element, KeysValues) : nullptr;
}

PyObject* attribPop(PyObject* self, PyObject* args) noexcept {
    PyObject* key = nullptr;
    PyObject* defaultValue = nullptr;
    if (!PyArg_ParseTuple(args, "O|O:pop", &key, &defaultValue)) return nullptr;
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    xmlAttr* attr = nullptr;
    if (findAttribute(element->_c_node, key, &attr) < 0) return nullptr;
    if (!attr) {
        if (defaultValue) {
            Py_INCREF(defaultValue);
            return defaultValue;
        }
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    ObjRef value = ObjRef::steal(attributeValue(element->_c_node, attr));
    if (!value) return nullptr;
    xmlRemoveProp(attr);
    return value.release();
}

PyObject* attribClearMethod(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    if (hasAttributes(element->_c_node))
        while (element->_c_node->properties) xmlRemoveProp(element->_c_node->properties);
    Py_RETURN_NONE;
}

PyObject* attribUpdate(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* source = nullptr;
    if (!PyArg_UnpackTuple(args, "update", 0, 1, &source)) return nullptr;
    OstrelElement* element = viewed(self);
    if (!element) return nullptr;
    if (source && updateFrom(element, source) < 0) return nullptr;
    if (kwargs && updateFrom(element, kwargs) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef attribMethods[] = {
    {"get", attribGet, METH_VARARGS, "get(self, key, default=None)"},
    {"keys", attribList<1>, METH_NOARGS, "keys(self)\n\nA list of the attribute names."},
    {"values", attribList<2>, METH_NOARGS, "values(self)\n\nA list of the attribute values."},
    {"items", attribList<3>, METH_NOARGS, "items(self)\n\nA list of (name, value) pairs."},
    {"iterkeys", attribIterList<1>, METH_NOARGS, "iterkeys(self)"},
    {"itervalues", attribIterList<2>, METH_NOARGS, "itervalues(self)"},
    {"iteritems", attribIterList<3>, METH_NOARGS, "iteritems(self)"},
    {"pop", attribPop, METH_VARARGS, "pop(self, key, *default)\n\nRemoves an attribute and gives its value."},
    {"clear", attribClearMethod, METH_NOARGS, "clear(self)\n\nRemoves every attribute."},
    {"update", asMethod(attribUpdate), METH_VARARGS | METH_KEYWORDS,
     "update(self, other=(), **extra)\n\nSets the attributes of a mapping or of (name, value) pairs."},
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods attribMapping;
PySequenceMethods attribSequence;

}  // namespace

PyMethodDef elementAttributeMethods[] = {
    {"get", asMethod(getMethod), METH_VARARGS | METH_KEYWORDS,
     "get(self, key, default=None)\n\nThe value of an attribute (Clark name), or default."},
    {"set", setMethod, METH_VARARGS, "set(self, key, value)\n\nSets an attribute (Clark name) to a text value."},
    {"keys", listMethod<1>, METH_NOARGS, "keys(self)\n\nA list of the attribute names."},
    {"values", listMethod<2>, METH_NOARGS, "values(self)\n\nA list of the attribute values."},
    {"items", listMethod<3>, METH_NOARGS, "items(self)\n\nA list of (name, value) pairs of the attributes."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* newAttrib(OstrelElement* element) noexcept {
    Attrib* view = PyObject_GC_New(Attrib, &AttribType);
    if (!view) return nullptr;
    Py_INCREF(asObject(element));
    view->element = element;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(view));
    return reinterpret_cast<PyObject*>(view);
}

PyObject* attributeValue(xmlNode* node, xmlAttr* attr) noexcept {
    if (!node || !attr) {
        PyErr_SetString(PyExc_TypeError, "no attribute");
        return nullptr;
    }
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    PyObject* result = pyunicode(value ? value : BAD_CAST "");
    if (value) xmlFree(value);
    return result;
}

PyObject* attributeValueFromNsName(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept {
    if (!node || !name) {
        PyErr_SetString(PyExc_TypeError, "no node or attribute name");
        return nullptr;
    }
    if (!hasAttributes(node)) Py_RETURN_NONE;
    xmlChar* value = href && href[0] ? xmlGetNsProp(node, name, href) : xmlGetNoNsProp(node, name);
    if (!value) Py_RETURN_NONE;
    PyObject* result = pyunicode(value);
    xmlFree(value);
    return result;
}

PyObject* getAttributeValue(OstrelElement* element, PyObject* key, PyObject* defaultValue) noexcept {
    if (assertValidNode(element) < 0) return nullptr;
    ObjRef pair = ObjRef::steal(getNsTag(key));
    if (!pair) return nullptr;
    PyObject* href = PyTuple_GET_ITEM(pair.get(), 0);
    ObjRef value = ObjRef::steal(attributeValueFromNsName(
        element->_c_node, hrefOrNull(href), BAD_CAST PyBytes_AS_STRING(PyTuple_GET_ITEM(pair.get(), 1))));
    if (!value) return nullptr;
    if (value.get() != Py_None) return value.release();
    PyObject* fallback = defaultValue ? defaultValue : Py_None;
    Py_INCREF(fallback);
    return fallback;
}

PyObject* collectAttributes(xmlNode* node, int keysValues) noexcept {
    if (!node || keysValues < 1 || keysValues > 3) {
        PyErr_SetString(PyExc_ValueError, "collectAttributes needs a node and 1 (keys), 2 (values) or 3 (items)");
        return nullptr;
    }
    ObjRef result = ObjRef::steal(PyList_New(countAttributes(node)));
    if (!result) return nullptr;
    Py_ssize_t i = 0;
    if (hasAttributes(node)) {
        for (xmlAttr* attr = node->properties; attr; attr = attr->next, ++i) {
            PyObject* entry = attributeEntry(node, attr, keysValues);
            if (!entry) return nullptr;
            PyList_SET_ITEM(result.get(), i, entry);
        }
    }
    return result.release();
}

PyObject* iterattributes(OstrelElement* element, int keysValues) noexcept {
    if (assertValidNode(element) < 0) return nullptr;
    // A snapshot: changing the attributes while iterating is safe.
    ObjRef entries = ObjRef::steal(collectAttributes(element->_c_node, keysValues));
    return entries ? PyObject_GetIter(entries.get()) : nullptr;
}

int setAttributeValue(OstrelElement* element, PyObject* key, PyObject* value) noexcept {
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
    if (attr && attr->type == XML_ATTRIBUTE_NODE) xmlRemoveProp(attr);
    return 0;
}

int initAttributes(OstrelElement* element, PyObject* attrib, PyObject* extra) noexcept {
    if (checkWritable(element) < 0) return -1;
    return setNodeAttributes(element->_doc, element->_c_node, attrib, extra);
}

int readyAttributeTypes(PyObject*) {
    attribMapping.mp_length = attribLength;
    attribMapping.mp_subscript = attribSubscript;
    attribMapping.mp_ass_subscript = attribAssign;
    attribSequence.sq_contains = attribContains;
    AttribType.tp_name = "ostrel.sorvik._Attrib";
    AttribType.tp_doc = "The live mapping of an element's attributes (Clark names to values).";
    AttribType.tp_basicsize = sizeof(Attrib);
    AttribType.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    AttribType.tp_dealloc = attribDealloc;
    AttribType.tp_traverse = attribTraverse;
    AttribType.tp_clear = attribClear;
    AttribType.tp_as_mapping = &attribMapping;
    AttribType.tp_as_sequence = &attribSequence;
    AttribType.tp_iter = attribIter;
    AttribType.tp_repr = attribRepr;
    AttribType.tp_richcompare = attribRichcompare;
    AttribType.tp_hash = PyObject_HashNotImplemented;
    AttribType.tp_methods = attribMethods;
    return PyType_Ready(&AttribType);
}

}  // namespace sorvik
