// zezozirov/children.cpp: finding children and same-named siblings by interned name.
#include "children.h"

#include <libxml/dict.h>
#include <libxml/xmlstring.h>

#include <climits>

#include "state.h"

namespace zezozirov {

namespace {

constexpr const char* kNoSuchChild = "no such child: ";

const xmlChar* kNoNamespace = reinterpret_cast<const xmlChar*>("");

const xmlChar* bytesChars(PyObject* bytes) noexcept {
    return reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes));
}

// The document's interned copy of name, or null when no node of the document
// can carry that name.  Every name the tree library gives a node is interned
// in the document's dictionary, so a miss answers the search without a walk.
const xmlChar* internedName(const xmlNode* node, PyObject* nameBytes) noexcept {
    const xmlDoc* doc = node->doc;
    Py_ssize_t length = PyBytes_GET_SIZE(nameBytes);
    // A document without dictionary has no interned names to compare with;
    // the tree library never makes one, so nothing is found there.
    if (!doc || !doc->dict || length > INT_MAX) return nullptr;
    return xmlDictExists(doc->dict, bytesChars(nameBytes), static_cast<int>(length));
}

}  // namespace

bool namespaceAgrees(const xmlNode* node, const xmlChar* href) noexcept {
    if (!href) return true;
    const xmlChar* own = namespaceHref(node);
    if (own) return xmlStrcmp(own, href) == 0;
    return href[0] == '\0';
}

xmlNode* _findFollowingSibling(xmlNode* start, const xmlChar* href, const xmlChar* name, Py_ssize_t index) noexcept {
    sorvik_nextElement_t step = tree.nextElement;
    if (index < 0) {
        step = tree.previousElement;
        index = -(index + 1);
    }
    for (xmlNode* node = start; node;) {
        if (node->type == XML_ELEMENT_NODE && node->name == name && namespaceAgrees(node, href)) {
            if (index == 0) return node;
            --index;
        }
        node = step(node);
        if (PyErr_Occurred()) return nullptr;
    }
    return nullptr;
}

ObjRef _lookupChild(OstrelElement* parent, PyObject* tag) noexcept {
    ObjRef nsTag = ObjRef::steal(tree.getNsTagWithEmptyNs(tag));
    if (!nsTag) return nullptr;
    PyObject* ns = PyTuple_GET_ITEM(nsTag.get(), 0);
    PyObject* localName = PyTuple_GET_ITEM(nsTag.get(), 1);
    xmlNode* c_node = parent->_c_node;
    const xmlChar* name = internedName(c_node, localName);
    if (!name) return ObjRef::borrow(Py_None);
    // A plain name means the parent's own namespace, never any namespace.
    const xmlChar* href = ns == Py_None ? namespaceHref(c_node) : bytesChars(ns);
    if (!href) href = kNoNamespace;
    xmlNode* child = _findFollowingSibling(c_node->children, href, name, 0);
    if (!child) return PyErr_Occurred() ? nullptr : ObjRef::borrow(Py_None);
    return ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(parent->_doc, child)));
}

ObjRef _buildChildTag(OstrelElement* parent, PyObject* tag) noexcept {
    ObjRef nsTag = ObjRef::steal(tree.getNsTag(tag));
    if (!nsTag) return nullptr;
    PyObject* ns = PyTuple_GET_ITEM(nsTag.get(), 0);
    PyObject* localName = PyTuple_GET_ITEM(nsTag.get(), 1);
    const xmlChar* href = ns == Py_None ? namespaceHref(parent->_c_node) : bytesChars(ns);
    return ObjRef::steal(tree.namespacedNameFromNsName(href, bytesChars(localName)));
}

ObjRef _lookupChildOrRaise(OstrelElement* parent, PyObject* tag) noexcept {
    ObjRef child = _lookupChild(parent, tag);
    if (!child || child.get() != Py_None) return child;
    ObjRef childTag = _buildChildTag(parent, tag);
    if (!childTag) return nullptr;
    ObjRef prefix = ObjRef::steal(ostrel::compat::nativeString(kNoSuchChild));
    if (!prefix) return nullptr;
    ObjRef message = ObjRef::steal(PyNumber_Add(prefix.get(), childTag.get()));
    if (!message) return nullptr;
    PyErr_SetObject(PyExc_AttributeError, message.get());
    return nullptr;
}

void setSiblingIndexError(PyObject* key) noexcept {
    ObjRef message = ObjRef::steal(PyObject_Str(key));
    if (message) PyErr_SetObject(PyExc_IndexError, message.get());
}

}  // namespace zezozirov
