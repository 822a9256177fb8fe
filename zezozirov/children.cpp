// zezozirov/children.cpp: finding children and same-named siblings by interned name.
#include "children.h"

#include <libxml/dict.h>
#include <libxml/xmlstring.h>

#include <climits>
#include <cstdint>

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
const xmlChar* internedName(const xmlNode* node, const char* chars, Py_ssize_t length) noexcept {
    const xmlDoc* doc = node->doc;
    // A document without dictionary has no interned names to compare with;
    // the tree library never makes one, so nothing is found there.
    if (!doc || !doc->dict || length > INT_MAX) return nullptr;
    return xmlDictExists(doc->dict, reinterpret_cast<const xmlChar*>(chars), static_cast<int>(length));
}

const xmlChar* internedName(const xmlNode* node, PyObject* nameBytes) noexcept {
    return internedName(node, PyBytes_AS_STRING(nameBytes), PyBytes_GET_SIZE(nameBytes));
}

// The interned names of plain tags read lately, by the tag object's
// identity: code reads children through the same name objects again and
// again, and a hit spares hashing the name into the dictionary.  An entry
// holds its tag, so that the identity keeps its meaning, and the dictionary
// that interned the name, so that the name stays valid.  Made once and kept
// for the process.
class PlainNameCache {
public:
    const xmlChar* find(PyObject* tag, const xmlDict* dict) const noexcept {
        const Entry& entry = entries_[slotOf(tag)];
        return entry.tag.get() == tag && entry.dict == dict ? entry.name : nullptr;
    }

    void remember(PyObject* tag, xmlDict* dict, const xmlChar* name) noexcept {
        Entry& entry = entries_[slotOf(tag)];
        if (xmlDictReference(dict) < 0) return;
        if (entry.dict) xmlDictFree(entry.dict);
        entry.dict = dict;
        entry.name = name;
        entry.tag.reset(ObjRef::borrow(tag).release());
    }

private:
    struct Entry {
        ObjRef tag;
        xmlDict* dict = nullptr;
        const xmlChar* name = nullptr;
    };
    static constexpr size_t kEntries = 64;
    static size_t slotOf(const PyObject* tag) noexcept { return (reinterpret_cast<uintptr_t>(tag) >> 4) % kEntries; }
    Entry entries_[kEntries];
};

PlainNameCache& plainNameCache() noexcept {
    // Never destroyed: its references outlive the interpreter's end.
    static PlainNameCache* cache = new PlainNameCache();
    return *cache;
}

// The interned name of a plain tag (an exact str without "{"), read in
// place, or null.  Only names that the document holds are answered here:
// those are valid names, which the tree library's split would accept and
// give back unchanged.  Anything else takes that split, checks and errors
// included.
const xmlChar* knownPlainName(const xmlNode* node, PyObject* tag) noexcept {
    xmlDict* dict = node->doc ? node->doc->dict : nullptr;
    if (!dict) return nullptr;
    if (const xmlChar* cached = plainNameCache().find(tag, dict)) return cached;
    const char* chars;
    Py_ssize_t size;
    if (!ostrel::compat::nativeStringChars(tag, &chars, &size) || (size > 0 && chars[0] == '{')) return nullptr;
    const xmlChar* name = internedName(node, chars, size);
    if (name) plainNameCache().remember(tag, dict, name);
    return name;
}

// The proxy of parent's first child with this interned name in href, or
// None.
ObjRef firstChildNamed(OstrelElement* parent, const xmlChar* href, const xmlChar* name) noexcept {
    xmlNode* child = _findFollowingSibling(parent->_c_node->children, href, name, 0);
    if (!child) return PyErr_Occurred() ? nullptr : ObjRef::borrow(Py_None);
    return ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(parent->_doc, child)));
}

// A plain name means the parent's own namespace, never any namespace.
const xmlChar* ownNamespaceOrNone(const xmlNode* node) noexcept {
    const xmlChar* href = namespaceHref(node);
    return href ? href : kNoNamespace;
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
    }
    // A step that fails ends the walk too: its error stays set.
    return nullptr;
}

ObjRef _lookupChild(OstrelElement* parent, PyObject* tag) noexcept {
    xmlNode* c_node = parent->_c_node;
    if (const xmlChar* name = knownPlainName(c_node, tag))
        return firstChildNamed(parent, ownNamespaceOrNone(c_node), name);
    ObjRef nsTag = ObjRef::steal(tree.getNsTagWithEmptyNs(tag));
    if (!nsTag) return nullptr;
    PyObject* ns = PyTuple_GET_ITEM(nsTag.get(), 0);
    PyObject* localName = PyTuple_GET_ITEM(nsTag.get(), 1);
    const xmlChar* name = internedName(c_node, localName);
    if (!name) return ObjRef::borrow(Py_None);
    const xmlChar* href = ns == Py_None ? ownNamespaceOrNone(c_node) : bytesChars(ns);
    if (!href) href = kNoNamespace;
    return firstChildNamed(parent, href, name);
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
