// sorvik/structure.cpp: adding, moving, removing and replacing children and siblings.
//
// An element's tail travels with it: every move takes the text nodes that
// follow the element along.  remove() and replace() detach the old element
// with its tail; the detached subtree keeps its namespace declarations (those
// it used from its old ancestors are re-declared on its top) and lives while
// a proxy inside it does.  Moving into another document goes through
// moveNodeToDocument, so the proxies follow the nodes.
//
// Siblings of a document's root element can only be comments and processing
// instructions (a document has one root element), and text cannot stand at
// document level: a tail moved there is dropped.  An element without parent
// cannot get siblings: the subtree it heads has no place to hold them.
#include "internal.h"

#include "ostrel/args.h"

namespace sorvik {

namespace {

constexpr const char* kOwnDescendant = "cannot add an element to itself or to one of its descendants";
constexpr const char* kNotAChild = "element is not a child of this node";

bool isTextNode(const xmlNode* node) noexcept {
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

bool isDocumentNode(const xmlNode* node) noexcept {
    return node && (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE);
}

// The first node of node's tail, or null: taken before node is unlinked.
xmlNode* tailStart(xmlNode* node) noexcept { return isTextNode(node->next) ? node->next : nullptr; }

// The last node of node's tail, or node itself.
xmlNode* tailEnd(xmlNode* node) noexcept {
    while (isTextNode(node->next)) node = node->next;
    return node;
}

// Brings the tail left at `tail` after node, or drops it at document level.
void settleTail(xmlNode* node, xmlNode* tail) noexcept {
    if (!tail) return;
    moveTail(tail, node);
    if (isDocumentNode(node->parent)) removeTail(node);
}

// Links child with link(), its tail after it, and moves it into doc.  A
// detached subtree that the child leaves may have lost its last proxy; it is
// freed while its document is still held, since freeing nodes reads the
// document and the move may drop the document's last reference.
template <class Link>
int moveChild(OstrelDocument* doc, xmlNode* child, Link link) noexcept {
    xmlDoc* sourceDoc = child->doc;
    Ref<OstrelDocument> keepSource =
        Ref<OstrelDocument>::borrow(sourceDoc ? static_cast<OstrelDocument*>(sourceDoc->_private) : nullptr);
    xmlNode* oldParent = child->parent;
    xmlNode* tail = tailStart(child);
    unlinkNode(child);
    link(child);
    settleTail(child, tail);
    int status = moveNodeToDocument(doc, sourceDoc, child);
    if (oldParent && oldParent->type == XML_ELEMENT_NODE) attemptDeallocation(oldParent);
    return status;
}

// Detaches a child with its tail; its subtree keeps what it needs.
int detachChild(OstrelDocument* doc, xmlNode* child) noexcept {
    xmlNode* tail = tailStart(child);
    unlinkNode(child);
    if (tail) moveTail(tail, child);
    return moveNodeToDocument(doc, child->doc, child);
}

int checkParent(OstrelElement* parent) noexcept {
    if (assertValidNode(parent) < 0) return -1;
    if (parent->_c_node->type == XML_ELEMENT_NODE) return 0;
    PyErr_SetString(PyExc_TypeError, "only elements can have children");
    return -1;
}

int checkSibling(OstrelElement* self, OstrelElement* sibling) noexcept {
    xmlNode* parent = self->_c_node->parent;
    if (!parent) {
        PyErr_SetString(PyExc_TypeError, "an element without parent cannot have siblings");
        return -1;
    }
    if (isDocumentNode(parent) && sibling->_c_node->type != XML_COMMENT_NODE &&
        sibling->_c_node->type != XML_PI_NODE) {
        PyErr_SetString(PyExc_TypeError, "only comments and processing instructions can be siblings of the root element");
        return -1;
    }
    return checkNotAncestor(sibling->_c_node, self->_c_node);
}

int checkChild(OstrelElement* self, PyObject* arg) noexcept {
    if (checkElementArgument(arg, "the child") < 0) return -1;
    if (asElement(arg)->_c_node->parent == self->_c_node) return 0;
    PyErr_SetString(PyExc_ValueError, kNotAChild);
    return -1;
}

// -------------------------------------------------------- methods

PyObject* appendMethod(PyObject* self, PyObject* arg) noexcept {
    if (checkElementArgument(arg, "append() argument") < 0) return nullptr;
    if (appendChildToElement(asElement(self), asElement(arg)) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* extendMethod(PyObject* self, PyObject* arg) noexcept {
    if (checkParent(asElement(self)) < 0) return nullptr;
    // A list first: extending an element with its own children must not
    // iterate over children that are being moved.
    ObjRef items = ObjRef::steal(PySequence_List(arg));
    if (!items) return nullptr;
    Py_ssize_t count = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i)
        if (checkElementArgument(PyList_GET_ITEM(items.get(), i), "extend() item") < 0) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i)
        if (appendChildToElement(asElement(self), asElement(PyList_GET_ITEM(items.get(), i))) < 0) return nullptr;
    Py_RETURN_NONE;
}

const ostrel::Signature kInsert{"insert", {ostrel::arg("index"), ostrel::arg("element")}, ostrel::Signature::withSelf};

PyObject* insertMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    OstrelElement* parent = asElement(self);
    PyObject *indexArg, *arg;
    if (!kInsert.parse(args, kwargs, indexArg, arg)) return nullptr;
    Py_ssize_t index = PyNumber_AsSsize_t(indexArg, PyExc_OverflowError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    if (checkParent(parent) < 0 || checkElementArgument(arg, "insert() argument") < 0) return nullptr;
    OstrelElement* child = asElement(arg);
    if (checkNotAncestor(child->_c_node, parent->_c_node) < 0) return nullptr;
    // As list.insert: a negative index counts from the end, and indexes
    // outside the children clamp to either end.
    if (index < 0) {
        index += countChildren(parent->_c_node);
        if (index < 0) index = 0;
    }
    xmlNode* before = findChildForwards(parent->_c_node, index);
    if (before == child->_c_node) Py_RETURN_NONE;
    int status = before ? moveChild(parent->_doc, child->_c_node, [before](xmlNode* n) { linkBefore(before, n); })
                        : moveChild(parent->_doc, child->_c_node,
                                    [parent](xmlNode* n) { linkLastChild(parent->_c_node, n); });
    if (status < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* removeMethod(PyObject* self, PyObject* arg) noexcept {
    OstrelElement* parent = asElement(self);
    if (assertValidNode(parent) < 0 || checkChild(parent, arg) < 0) return nullptr;
    if (detachChild(parent->_doc, asElement(arg)->_c_node) < 0) return nullptr;
    Py_RETURN_NONE;
}

const ostrel::Signature kReplace{
    "replace", {ostrel::arg("old_element"), ostrel::arg("new_element")}, ostrel::Signature::withSelf};

PyObject* replaceMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    OstrelElement* parent = asElement(self);
    PyObject *oldArg, *newArg;
    if (!kReplace.parse(args, kwargs, oldArg, newArg)) return nullptr;
    if (checkParent(parent) < 0 || checkChild(parent, oldArg) < 0) return nullptr;
    if (checkElementArgument(newArg, "the new element") < 0) return nullptr;
    xmlNode* oldNode = asElement(oldArg)->_c_node;
    xmlNode* newNode = asElement(newArg)->_c_node;
    if (oldNode == newNode) Py_RETURN_NONE;
    if (checkNotAncestor(newNode, parent->_c_node) < 0) return nullptr;
    if (moveChild(parent->_doc, newNode, [oldNode](xmlNode* n) { linkBefore(oldNode, n); }) < 0) return nullptr;
    if (detachChild(parent->_doc, oldNode) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* addnextMethod(PyObject* self, PyObject* arg) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0 || checkElementArgument(arg, "addnext() argument") < 0) return nullptr;
    OstrelElement* sibling = asElement(arg);
    if (sibling->_c_node == element->_c_node) Py_RETURN_NONE;
    if (checkSibling(element, sibling) < 0) return nullptr;
    if (tailEnd(element->_c_node) == sibling->_c_node->prev && sibling->_c_node->parent == element->_c_node->parent)
        Py_RETURN_NONE;  // already there
    xmlNode* anchor = element->_c_node;
    int status = moveChild(element->_doc, sibling->_c_node, [anchor](xmlNode* n) { linkAfter(tailEnd(anchor), n); });
    if (status < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* addpreviousMethod(PyObject* self, PyObject* arg) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0 || checkElementArgument(arg, "addprevious() argument") < 0) return nullptr;
    OstrelElement* sibling = asElement(arg);
    if (sibling->_c_node == element->_c_node) Py_RETURN_NONE;
    if (checkSibling(element, sibling) < 0) return nullptr;
    xmlNode* anchor = element->_c_node;
    if (moveChild(element->_doc, sibling->_c_node, [anchor](xmlNode* n) { linkBefore(anchor, n); }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

extern const PyMethodDef elementAppendMethod = {
    "append", appendMethod, METH_O, "append(self, element)\n\nAdds element (with its tail) as the last child."};
extern const PyMethodDef elementExtendMethod = {
    "extend", extendMethod, METH_O, "extend(self, elements)\n\nAppends each element of a sequence."};
extern const PyMethodDef elementInsertMethod =
    kInsert.method(insertMethod, "\n\nInserts element before the child at index, as list.insert does.");
extern const PyMethodDef elementRemoveMethod = {
    "remove", removeMethod, METH_O, "remove(self, element)\n\nDetaches a child, together with its tail."};
extern const PyMethodDef elementReplaceMethod = kReplace.method(
    replaceMethod, "\n\nPuts new_element (with its tail) in the place of a child; the old one is detached with its tail.");
extern const PyMethodDef elementAddnextMethod = {
    "addnext", addnextMethod, METH_O, "addnext(self, element)\n\nAdds element as the following sibling."};
extern const PyMethodDef elementAddpreviousMethod = {
    "addprevious", addpreviousMethod, METH_O, "addprevious(self, element)\n\nAdds element as the preceding sibling."};

int checkNotAncestor(xmlNode* node, xmlNode* newParentOrSibling) noexcept {
    // An ancestor shares the subtree top: other nodes need no walk up a deep tree.
    if (node != newParentOrSibling && (!node->children || subtreeTop(node) != subtreeTop(newParentOrSibling)))
        return 0;
    for (xmlNode* scope = newParentOrSibling; scope; scope = scope->parent) {
        if (scope == node) {
            PyErr_SetString(PyExc_ValueError, kOwnDescendant);
            return -1;
        }
    }
    return 0;
}

// Unchecked, as callers that have already checked the pair expect; a failure
// to re-declare namespaces in the new document leaves the error set.
void appendChild(OstrelElement* parent, OstrelElement* child) noexcept {
    xmlNode* parentNode = parent->_c_node;
    moveChild(parent->_doc, child->_c_node, [parentNode](xmlNode* n) { linkLastChild(parentNode, n); });
}

int appendChildToElement(OstrelElement* parent, OstrelElement* child) noexcept {
    if (!parent || !child) {
        PyErr_SetString(PyExc_TypeError, "append needs a parent and a child element");
        return -1;
    }
    if (checkParent(parent) < 0 || assertValidNode(child) < 0) return -1;
    if (checkNotAncestor(child->_c_node, parent->_c_node) < 0) return -1;
    xmlNode* parentNode = parent->_c_node;
    return moveChild(parent->_doc, child->_c_node, [parentNode](xmlNode* n) { linkLastChild(parentNode, n); });
}

}  // namespace sorvik
