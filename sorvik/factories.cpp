// sorvik/factories.cpp: making elements and copying subtrees.
//
// A new element is complete (namespace declarations, namespace, attributes,
// text, tail) before its proxy is made, because class lookups look at the
// node.  makeElement without a document makes the root of a new document
// that remembers the parser, so the parser's class lookup applies to it;
// with a document it makes a detached element of that document.  On failure
// nothing is left behind.  deepcopyNodeToDocument copies the subtree with
// its tail text, node by node (any depth); namespaces declared above the
// original are declared on the copy's top.
#include "internal.h"

namespace sorvik {

namespace {

bool isTextNode(const xmlNode* node) noexcept {
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

// Drops a node made for a new element unless it was handed on: a failing
// _init may have kept proxies of nodes it linked in, which then hold it.
// Filling the element runs Python code (mappings, text conversions) that
// may clear the parent it was linked to, so the node is pinned meanwhile.
class PendingNode {
public:
    explicit PendingNode(xmlNode* node) noexcept : node_(node), pin_(node) {}
    ~PendingNode() {
        if (!node_) return;
        removeTail(node_);
        unlinkNode(node_);
        // The pin, going next, frees the node unless something holds it.
    }
    PendingNode(const PendingNode&) = delete;
    PendingNode& operator=(const PendingNode&) = delete;
    xmlNode* get() const noexcept { return node_; }
    void release() noexcept { node_ = nullptr; }

private:
    xmlNode* node_;
    NodePin pin_;
};

int setOneAttribute(OstrelDocument* doc, xmlNode* node, PyObject* key, PyObject* value) noexcept {
    ObjRef href, name;
    if (parseAttributeNameForWrite(key, &href, &name) < 0) return -1;
    ObjRef bytes = utf8(value);
    if (!bytes) return -1;
    xmlNs* ns = nullptr;
    if (href) {
        ns = findOrBuildNodeNsForAttribute(doc, node, BAD_CAST PyBytes_AS_STRING(href.get()));
        if (!ns) return -1;
    }
    if (!xmlSetNsProp(node, ns, BAD_CAST PyBytes_AS_STRING(name.get()), BAD_CAST PyBytes_AS_STRING(bytes.get()))) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

int setAttributesFrom(OstrelDocument* doc, xmlNode* node, PyObject* mapping) noexcept {
    if (!mapping || mapping == Py_None) return 0;
    if (!PyDict_Check(mapping) && !PyObject_HasAttrString(mapping, "items")) {
        PyErr_Format(PyExc_TypeError, "attributes must be given as a mapping, not '%.200s'", Py_TYPE(mapping)->tp_name);
        return -1;
    }
    ObjRef items = ObjRef::steal(PyMapping_Items(mapping));
    if (!items) return -1;
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(items.get()));
    if (!iterator) return -1;
    while (ObjRef item = ObjRef::steal(PyIter_Next(iterator.get()))) {
        if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) {
            PyErr_SetString(PyExc_TypeError, "attribute items must be (name, value) pairs");
            return -1;
        }
        if (setOneAttribute(doc, node, PyTuple_GET_ITEM(item.get(), 0), PyTuple_GET_ITEM(item.get(), 1)) < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

xmlNode* newElementNode(xmlDoc* c_doc, PyObject* name) noexcept {
    xmlNode* node = xmlNewDocNode(c_doc, nullptr, BAD_CAST PyBytes_AS_STRING(name), nullptr);
    if (!node) PyErr_NoMemory();
    return node;
}

// Namespaces, attributes, text and tail of a new element node.
int fillElement(OstrelDocument* doc, xmlNode* node, PyObject* href, PyObject* text, PyObject* tail,
                PyObject* attrib, PyObject* nsmap, PyObject* extra) noexcept {
    if (declareNamespaces(doc, node, nsmap) < 0) return -1;
    if (setNodeNamespace(doc, node, href ? BAD_CAST PyBytes_AS_STRING(href) : nullptr) < 0) return -1;
    if (setAttributesFrom(doc, node, attrib) < 0 || setAttributesFrom(doc, node, extra) < 0) return -1;
    if (text && text != Py_None && setNodeText(node, text) < 0) return -1;
    if (tail && tail != Py_None && setTailText(node, tail) < 0) return -1;
    return 0;
}

// libxml2's deep copy recurses once per level and overflows the stack on
// deep trees (which the API and huge_tree parses can build), so subtrees are
// copied one node at a time and linked by hand (libxml2's add functions
// would merge adjacent text nodes).

// The node alone: an element with its attributes and declarations.  Copied
// without its parent, an element declares on itself each namespace it uses
// from above; once linked, those that the parent's scope already holds are
// folded back into it.
xmlNode* copyOneNode(xmlNode* node, xmlDoc* doc) noexcept {
    xmlNode* copy = xmlDocCopyNode(node, doc, node->type == XML_ELEMENT_NODE ? 2 : 1);
    if (copy) copy->_private = nullptr;
    return copy;
}

void repoint(xmlNode* element, xmlNs* from, xmlNs* to) noexcept {
    if (element->ns == from) element->ns = to;
    for (xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (attr->ns == from) attr->ns = to;
}

void appendDeclaration(xmlNode* element, xmlNs* ns) noexcept {
    bool first = !element->nsDef;
    xmlNs** end = &element->nsDef;
    while (*end) end = &(*end)->next;
    *end = ns;
    if (first || !ns->prefix) forgetScopesUnder(element);
}

// A declaration that the scope holds already is dropped; one that nothing
// in scope binds moves up to the copy's top, where the whole copy shares it.
void foldInheritedDeclarations(xmlNode* copy, const xmlNode* original, xmlNode* copyTop) noexcept {
    xmlNs** link = &copy->nsDef;
    for (const xmlNs* own = original->nsDef; own && *link; own = own->next) link = &(*link)->next;
    bool changed = false;
    while (xmlNs* added = *link) {
        xmlNs* inScope = declarationInScope(copy->parent, added->prefix);
        if (inScope && !xmlStrEqual(inScope->href, added->href)) {
            link = &added->next;
            continue;
        }
        *link = added->next;
        added->next = nullptr;
        changed = true;
        if (inScope) {
            repoint(copy, added, inScope);
            xmlFreeNs(added);
        } else {
            appendDeclaration(copyTop, added);
        }
    }
    if (changed) forgetScopesUnder(copy);
}

}  // namespace

xmlNode* copySubtree(xmlNode* top, xmlDoc* doc) noexcept {
    xmlNode* copyTop = copyOneNode(top, doc);
    if (!copyTop) return nullptr;
    xmlNode* node = top;
    xmlNode* copy = copyTop;
    while (node) {
        if (node->children && node->type == XML_ELEMENT_NODE) {
            node = node->children;
        } else {
            while (node != top && !node->next) {
                node = node->parent;
                copy = copy->parent;
            }
            if (node == top) break;
            node = node->next;
            copy = copy->parent;
        }
        xmlNode* child = copyOneNode(node, doc);
        if (!child) {
            forgetScopesUnder(copyTop);
            xmlFreeNode(copyTop);
            return nullptr;
        }
        linkLastChild(copy, child);
        if (child->type == XML_ELEMENT_NODE) foldInheritedDeclarations(child, node, copyTop);
        copy = child;
    }
    return copyTop;
}

int setNodeAttributes(OstrelDocument* doc, xmlNode* node, PyObject* attrib, PyObject* extra) noexcept {
    if (setAttributesFrom(doc, node, attrib) < 0) return -1;
    return setAttributesFrom(doc, node, extra);
}

int setNodeAttribute(OstrelDocument* doc, xmlNode* node, PyObject* key, PyObject* value) noexcept {
    return setOneAttribute(doc, node, key, value);
}

Ref<OstrelElement> makeElementWithExtra(PyObject* tag, OstrelDocument* doc, PyObject* parser, PyObject* text,
                                        PyObject* tail, PyObject* attrib, PyObject* nsmap, PyObject* extra) noexcept {
    ObjRef href, name;
    if (parseTagForWrite(tag, &href, &name) < 0) return nullptr;
    if (doc && reinterpret_cast<PyObject*>(doc) != Py_None) {
        PendingNode node(newElementNode(doc->_c_doc, name.get()));
        if (!node.get()) return nullptr;
        if (fillElement(doc, node.get(), href.get(), text, tail, attrib, nsmap, extra) < 0) return nullptr;
        Ref<OstrelElement> element = elementFactory(doc, node.get());
        if (element) node.release();
        return element;
    }
    if (parser && parser != Py_None && !PyObject_TypeCheck(parser, &XMLParserType)) {
        PyErr_Format(PyExc_TypeError, "parser must be an XMLParser or None, got '%.200s'", Py_TYPE(parser)->tp_name);
        return nullptr;
    }
    xmlDoc* c_doc = newBlankDoc();
    if (!c_doc) return nullptr;
    PyObject* docParser = parser && parser != Py_None ? parser : nullptr;
    Ref<OstrelDocument> newDoc = newDocument(c_doc, docParser);
    if (!newDoc) return nullptr;
    xmlNode* node = newElementNode(c_doc, name.get());
    if (!node) return nullptr;
    xmlDocSetRootElement(c_doc, node);
    if (fillElement(newDoc.get(), node, href.get(), text, tail, attrib, nsmap, extra) < 0) return nullptr;
    return elementFactory(newDoc.get(), node);
}

Ref<OstrelElement> makeElement(PyObject* tag, OstrelDocument* doc, PyObject* parser, PyObject* text, PyObject* tail,
                           PyObject* attrib, PyObject* nsmap) noexcept {
    return makeElementWithExtra(tag, doc, parser, text, tail, attrib, nsmap, nullptr);
}

Ref<OstrelElement> makeSubElementWithExtra(OstrelElement* parent, PyObject* tag, PyObject* text, PyObject* tail,
                                           PyObject* attrib, PyObject* nsmap, PyObject* extra) noexcept {
    if (assertValidNode(parent) < 0) return nullptr;
    if (parent->_c_node->type != XML_ELEMENT_NODE) {
        PyErr_SetString(PyExc_TypeError, "only elements can have children");
        return nullptr;
    }
    ObjRef href, name;
    if (parseTagForWrite(tag, &href, &name) < 0) return nullptr;
    // Held: filling runs Python code that may move the parent to another
    // document and drop this one.
    Ref<OstrelDocument> doc = Ref<OstrelDocument>::borrow(parent->_doc);
    PendingNode node(newElementNode(doc->_c_doc, name.get()));
    if (!node.get()) return nullptr;
    // Linked first so that namespace lookups see the parent's declarations.
    xmlAddChild(parent->_c_node, node.get());
    if (fillElement(doc.get(), node.get(), href.get(), text, tail, attrib, nsmap, extra) < 0) return nullptr;
    Ref<OstrelElement> element = elementFactory(doc.get(), node.get());
    if (element) node.release();
    return element;
}

Ref<OstrelElement> makeSubElement(OstrelElement* parent, PyObject* tag, PyObject* text, PyObject* tail, PyObject* attrib,
                              PyObject* nsmap) noexcept {
    return makeSubElementWithExtra(parent, tag, text, tail, attrib, nsmap, nullptr);
}

Ref<OstrelElement> deepcopyNodeToDocument(OstrelDocument* doc, xmlNode* node) noexcept {
    if (!doc || !node) {
        PyErr_SetString(PyExc_ValueError, "no node or document to copy");
        return nullptr;
    }
    xmlNode* copy = copySubtree(node, doc->_c_doc);
    if (!copy) {
        PyErr_NoMemory();
        return nullptr;
    }
    PendingNode pending(copy);
    xmlNode* after = copy;
    for (xmlNode* tail = node->next; isTextNode(tail); tail = tail->next) {
        xmlNode* tailCopy = xmlDocCopyNode(tail, doc->_c_doc, 1);
        if (!tailCopy) {
            PyErr_NoMemory();
            return nullptr;
        }
        tailCopy->prev = after;
        after->next = tailCopy;
        after = tailCopy;
    }
    Ref<OstrelElement> element = elementFactory(doc, copy);
    if (element) pending.release();
    return element;
}

}  // namespace sorvik
