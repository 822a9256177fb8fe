// sorvik/element.cpp: the _Element and ElementBase proxy types, their properties and child access.
//
// Proxies are made by the library only (elementFactory): calling _Element or
// an ElementBase subclass from Python raises TypeError; makeelement(),
// SubElement() and the parsers make elements.  Both types take part in the
// cyclic GC so that subclasses (in Python or in other extension modules)
// can hold objects that refer back to the element: traverse visits the
// document, clear leaves it, because a proxy without its document would
// point into freed memory.
//
// Choices where users' expectations had to decide:
// - getroottree() gives a tree whose root is the topmost ancestor element
//   of this element: the document's root for an attached element (and for
//   a comment or instruction beside the root), the top of the subtree for a
//   removed one.
// - makeelement() makes a detached element in this element's document, so
//   the document's class lookup gives its class.
// - clear() removes attributes, text, tail and children; children that still
//   have proxies live on as detached subtrees.
// - Copies (__copy__, __deepcopy__) are deep, keep the tail text and live in
//   a new document that keeps the base URL and parser of the original.
// - len() and indexing count element-like children: elements, comments,
//   processing instructions and entity references.
#include "internal.h"

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"

namespace sorvik {

PyTypeObject ElementType;
PyTypeObject ElementBaseType;

int checkAttribArgument(PyObject* attrib) noexcept {
    if (attrib == Py_None || PyDict_Check(attrib) || (PyMapping_Check(attrib) && PyObject_HasAttrString(attrib, "items")))
        return 0;
    PyErr_Format(PyExc_TypeError, "attrib must be a mapping or None, not %.200s", Py_TYPE(attrib)->tp_name);
    return -1;
}

int checkElementArgument(PyObject* o, const char* what) noexcept {
    if (PyObject_TypeCheck(o, &ElementType)) return assertValidNode(asElement(o));
    PyErr_Format(PyExc_TypeError, "%s must be an element, not %.200s", what, Py_TYPE(o)->tp_name);
    return -1;
}

namespace {

constexpr const char* kNoDirectInstances =
    "element proxies are made by the library: use makeelement(), SubElement() or a parser";

ObjRef proxyOrNone(OstrelDocument* doc, xmlNode* node) noexcept {
    if (!node) return ObjRef::borrow(Py_None);
    return ObjRef::steal(elementFactory(doc, node).releaseObj());
}

bool isElement(OstrelElement* element) noexcept { return element->_c_node->type == XML_ELEMENT_NODE; }

// ------------------------------------------------------- life cycle

PyObject* elementNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyErr_Format(PyExc_TypeError, "cannot create '%.200s' instances: %s", type->tp_name, kNoDirectInstances);
    return nullptr;
}

int elementTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyObject*>(asElement(self)->_doc));
    return 0;
}

int elementClear(PyObject*) noexcept { return 0; }

void elementDealloc(PyObject* self) noexcept {
    OstrelElement* element = asElement(self);
    PyObject_GC_UnTrack(self);
    if (element->_weakreflist) PyObject_ClearWeakRefs(self);
    // The node may be freed here (a detached subtree losing its last proxy);
    // the document goes after it, since it may own the node.
    unregisterProxy(element);
    OstrelDocument* doc = element->_doc;
    element->_doc = nullptr;
    Py_XDECREF(reinterpret_cast<PyObject*>(doc));
    Py_TYPE(self)->tp_free(self);
}

// ------------------------------------------------------- properties

// An element leaving its namespace cannot keep declaring a default namespace
// (it would fall back into it): the declaration moves to a prefix, and the
// references in the subtree move with it.
int dropOwnDefaultNamespace(OstrelDocument* doc, xmlNode* node) noexcept {
    xmlNs** link = &node->nsDef;
    while (*link && ((*link)->prefix || !(*link)->href || !(*link)->href[0])) link = &(*link)->next;
    xmlNs* own = *link;
    if (!own) return 0;
    *link = own->next;  // out of scope for the prefix search below
    own->next = nullptr;
    xmlNs* prefixed = findOrBuildNodeNsForAttribute(doc, node, own->href);
    if (!prefixed) {
        own->next = node->nsDef;
        node->nsDef = own;
        return -1;
    }
    forEachElement(node, [own, prefixed](xmlNode* current) noexcept {
        if (current->ns == own) current->ns = prefixed;
        for (xmlAttr* attr = current->properties; attr; attr = attr->next)
            if (attr->ns == own) attr->ns = prefixed;
    });
    xmlFreeNs(own);
    forgetScopesUnder(node);
    return 0;
}

PyObject* getTag(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return namespacedName(asElement(self)->_c_node).release();
}

int setTag(PyObject* self, PyObject* value, void*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return -1;
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the tag");
        return -1;
    }
    ObjRef href, name;
    if (parseTagForWrite(value, &href, &name) < 0) return -1;
    xmlNode* node = element->_c_node;
    if (!href && dropOwnDefaultNamespace(element->_doc, node) < 0) return -1;
    xmlNodeSetName(node, BAD_CAST PyBytes_AS_STRING(name.get()));
    return setNodeNamespace(element->_doc, node, href ? BAD_CAST PyBytes_AS_STRING(href.get()) : nullptr);
}

PyObject* getText(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return textOf(asElement(self)->_c_node).release();
}

int setText(PyObject* self, PyObject* value, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return -1;
    return setNodeText(asElement(self)->_c_node, value ? value : Py_None);
}

PyObject* getTail(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return tailOf(asElement(self)->_c_node).release();
}

int setTail(PyObject* self, PyObject* value, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return -1;
    return setTailText(asElement(self)->_c_node, value ? value : Py_None);
}

PyObject* getAttrib(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return newAttrib(asElement(self)).release();
}

PyObject* getPrefix(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    xmlNs* ns = asElement(self)->_c_node->ns;
    if (!ns || !ns->prefix) Py_RETURN_NONE;
    return pyunicode(ns->prefix).release();
}

// Prefix -> URI of every declaration in scope; nearer declarations win, and
// an undeclared default namespace (xmlns="") hides outer ones.
PyObject* getNsmap(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    ObjRef nsmap = ObjRef::steal(PyDict_New());
    if (!nsmap) return nullptr;
    xmlNode* node = asElement(self)->_c_node;
    for (xmlNode* scope = declaringElementInScope(node); scope; scope = declaringElementAbove(scope)) {
        for (xmlNs* ns = scope->nsDef; ns; ns = ns->next) {
            ObjRef prefix = ns->prefix ? pyunicode(ns->prefix) : ObjRef::borrow(Py_None);
            ObjRef href = pyunicode(ns->href ? ns->href : BAD_CAST "");
            if (!prefix || !href) return nullptr;
            if (ostrel::compat::dictLookup(nsmap.get(), prefix.get())) continue;
            if (PyErr_Occurred()) return nullptr;
            if (PyDict_SetItem(nsmap.get(), prefix.get(), href.get()) < 0) return nullptr;
        }
    }
    PyObject* defaultHref = ostrel::compat::dictLookup(nsmap.get(), Py_None);  // borrowed
    if (!defaultHref && PyErr_Occurred()) return nullptr;
    if (defaultHref && PyObject_Length(defaultHref) == 0 && PyDict_DelItem(nsmap.get(), Py_None) < 0) return nullptr;
    return nsmap.release();
}

PyObject* getBase(PyObject* self, void*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    xmlChar* base = xmlNodeGetBase(element->_c_node->doc, element->_c_node);
    if (!base) Py_RETURN_NONE;
    ObjRef result = pyunicode(base);
    xmlFree(base);
    return result.release();
}

int setBase(PyObject* self, PyObject* value, void*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return -1;
    if (!isElement(element)) {
        PyErr_SetString(PyExc_TypeError, "only elements have a base URL");
        return -1;
    }
    if (!value || value == Py_None) {
        xmlAttr* attr = xmlHasNsProp(element->_c_node, BAD_CAST "base", XML_XML_NAMESPACE);
        if (attr && attr->type == XML_ATTRIBUTE_NODE) xmlRemoveProp(attr);
        return 0;
    }
    ObjRef bytes = utf8(value);
    if (!bytes) return -1;
    xmlNodeSetBase(element->_c_node, BAD_CAST PyBytes_AS_STRING(bytes.get()));
    return 0;
}

PyGetSetDef elementProperties[] = {
    {const_cast<char*>("tag"), getTag, setTag, const_cast<char*>("The element's name in Clark notation, {uri}local."),
     nullptr},
    {const_cast<char*>("text"), getText, setText,
     const_cast<char*>("The text before the first child, or None."), nullptr},
    {const_cast<char*>("tail"), getTail, setTail,
     const_cast<char*>("The text after the element, up to the next sibling, or None."), nullptr},
    {const_cast<char*>("attrib"), getAttrib, nullptr,
     const_cast<char*>("The attributes as a live mapping (Clark names to values)."), nullptr},
    {const_cast<char*>("prefix"), getPrefix, nullptr, const_cast<char*>("The namespace prefix, or None."), nullptr},
    {const_cast<char*>("nsmap"), getNsmap, nullptr,
     const_cast<char*>("A new dict of the namespace prefixes in scope (None for the default namespace)."), nullptr},
    {const_cast<char*>("base"), getBase, setBase,
     const_cast<char*>("The base URL (xml:base or the document's URL), or None; setting it writes xml:base."),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------- navigation

PyObject* getparent(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    xmlNode* parent = element->_c_node->parent;
    return proxyOrNone(element->_doc, parent && parent->type == XML_ELEMENT_NODE ? parent : nullptr).release();
}

PyObject* getnext(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    return proxyOrNone(element->_doc, nextElement(element->_c_node)).release();
}

PyObject* getprevious(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    return proxyOrNone(element->_doc, previousElement(element->_c_node)).release();
}

PyObject* getroottree(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    xmlNode* top = element->_c_node;
    while (top->parent && top->parent->type == XML_ELEMENT_NODE) top = top->parent;
    // A comment or instruction beside the root belongs to the root's tree.
    if (top->parent && top->type != XML_ELEMENT_NODE)
        if (xmlNode* documentRoot = xmlDocGetRootElement(top->doc)) top = documentRoot;
    Ref<OstrelElement> root = elementFactory(element->_doc, top);
    if (!root) return nullptr;
    return elementTreeFactory(root.get()).releaseObj();
}

// Keywords other than the three named ones are attributes.
const ostrel::Signature kMakeelement{
    "makeelement",
    {ostrel::arg("_tag"), ostrel::arg("attrib", "None"), ostrel::arg("nsmap", "None"), ostrel::varKeywords("extra")},
    ostrel::Signature::withSelf};

PyObject* makeelement(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    PyObject *tag, *attrib, *nsmap;
    ObjRef extra;
    if (!kMakeelement.parse(args, kwargs, tag, attrib, nsmap, extra)) return nullptr;
    if (checkAttribArgument(attrib) < 0) return nullptr;
    return makeElementWithExtra(tag, element->_doc, nullptr, nullptr, nullptr, attrib, nsmap, extra.get()).releaseObj();
}

// ------------------------------------------------------- children

Py_ssize_t elementLength(PyObject* self) noexcept {
    if (assertValidNode(asElement(self)) < 0) return -1;
    return countChildren(asElement(self)->_c_node);
}

PyObject* elementItem(PyObject* self, Py_ssize_t index) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    // sq_item has already added len() to a negative index.
    xmlNode* child = index >= 0 ? findChildForwards(element->_c_node, index) : nullptr;
    if (!child) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return elementFactory(element->_doc, child).releaseObj();
}

// Through the child iterator, which holds the proxy of each next child: the
// class lookup and _init() run Python code that may change the tree while
// proxies are being made.
ObjRef childSlice(OstrelElement* element, PyObject* slice) noexcept {
    ObjRef iterator = newChildIterator(element, Py_None, 0);
    if (!iterator) return ObjRef();
    ObjRef children = ObjRef::steal(PySequence_List(iterator.get()));
    if (!children) return ObjRef();
    return ObjRef::steal(PyObject_GetItem(children.get(), slice));
}

PyObject* elementSubscript(PyObject* self, PyObject* key) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    if (PySlice_Check(key)) return childSlice(element, key).release();
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    xmlNode* child = index >= 0 ? findChildForwards(element->_c_node, index)
                                : findChildBackwards(element->_c_node, -index - 1);
    if (!child) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return elementFactory(element->_doc, child).releaseObj();
}

int elementContains(PyObject* self, PyObject* item) noexcept {
    if (assertValidNode(asElement(self)) < 0) return -1;
    if (!PyObject_TypeCheck(item, &ElementType) || !asElement(item)->_c_node) return 0;
    return asElement(item)->_c_node->parent == asElement(self)->_c_node ? 1 : 0;
}

PyObject* elementIter(PyObject* self) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return newChildIterator(asElement(self), Py_None, 0).release();
}

const ostrel::Signature kIndex{
    "index", {ostrel::arg("child"), ostrel::arg("start", "None"), ostrel::arg("stop", "None")},
    ostrel::Signature::withSelf};

// None leaves the bound open, as it does for list.index.
int indexBound(PyObject* value, Py_ssize_t open, Py_ssize_t* bound) noexcept {
    if (value == Py_None) {
        *bound = open;
        return 0;
    }
    *bound = PyNumber_AsSsize_t(value, PyExc_OverflowError);
    return *bound == -1 && PyErr_Occurred() ? -1 : 0;
}

PyObject* indexMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    PyObject *child = nullptr, *startArg = nullptr, *stopArg = nullptr;
    if (!kIndex.parse(args, kwargs, child, startArg, stopArg)) return nullptr;
    Py_ssize_t start, stop;
    if (indexBound(startArg, 0, &start) < 0 || indexBound(stopArg, PY_SSIZE_T_MAX, &stop) < 0) return nullptr;
    if (checkElementArgument(child, "index() argument") < 0) return nullptr;
    if (start < 0 || stop < 0) {
        Py_ssize_t length = countChildren(element->_c_node);
        if (start < 0) start = start + length < 0 ? 0 : start + length;
        if (stop < 0) stop = stop + length < 0 ? 0 : stop + length;
    }
    xmlNode* wanted = asElement(child)->_c_node;
    if (wanted->parent == element->_c_node) {
        Py_ssize_t position = 0;
        for (xmlNode* node = findChildForwards(element->_c_node, 0); node && node != wanted; node = nextElement(node))
            ++position;
        if (position >= start && position < stop) return ostrel::compat::intFromSsize(position);
    }
    PyErr_SetString(PyExc_ValueError, "element is not a child of this node");
    return nullptr;
}

// Unlinks a child for clear(): a subtree with proxies lives on detached
// (its namespace references re-declared on its top), any other is freed.
int dropChild(OstrelElement* element, xmlNode* child) noexcept {
    unlinkNode(child);
    if (!isElementLike(child)) {
        xmlFreeNode(child);
        return 0;
    }
    if (moveNodeToDocument(element->_doc, element->_c_node->doc, child) < 0) return -1;
    attemptDeallocation(child);
    return 0;
}

PyObject* clearMethod(PyObject* self, PyObject*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    xmlNode* node = element->_c_node;
    removeTail(node);
    if (node->type != XML_ELEMENT_NODE) {
        if (setNodeText(node, Py_None) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    while (node->properties) xmlRemoveProp(node->properties);
    while (xmlNode* child = node->children)
        if (dropChild(element, child) < 0) return nullptr;
    Py_RETURN_NONE;
}

// A deep copy with tail, detached in a new document that keeps the
// original's URL and parser.
Ref<OstrelElement> copyElement(OstrelElement* element) noexcept {
    xmlDoc* c_doc = newBlankDoc();
    if (!c_doc) return Ref<OstrelElement>();
    xmlDoc* source = element->_c_node->doc;
    if (source && source->URL) c_doc->URL = xmlStrdup(source->URL);
    Ref<OstrelDocument> doc = newDocument(c_doc, documentParser(element->_doc));
    if (!doc) return Ref<OstrelElement>();
    return deepcopyNodeToDocument(doc.get(), element->_c_node);
}

PyObject* copyMethod(PyObject* self, PyObject*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return copyElement(asElement(self)).releaseObj();
}

PyObject* elementRepr(PyObject* self) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    ObjRef tag = namespacedName(element->_c_node);
    if (!tag) return nullptr;
    ObjRef tagText = ObjRef::steal(ostrel::compat::utf8BytesOf(tag.get()));
    if (!tagText) return nullptr;
    char text[400];
    PyOS_snprintf(text, sizeof text, "<Element %.300s at %p>", PyBytes_AS_STRING(tagText.get()), static_cast<void*>(self));
    return ostrel::compat::nativeString(text);
}

PyObject* initHook(PyObject*, PyObject*) noexcept { Py_RETURN_NONE; }

// The one method table of _Element: its own methods and those of each
// concern, defined in the concern's file.  Made when the type is readied,
// after every file's definitions are initialised.
PyMethodDef* elementMethods() noexcept {
    static PyMethodDef methods[] = {
        {"_init", initHook, METH_NOARGS,
         "_init(self)\n\nCalled once on every new proxy of a user class; subclasses override it to set themselves up."},
        {"getparent", getparent, METH_NOARGS, "getparent(self)\n\nThe parent element, or None."},
        {"getnext", getnext, METH_NOARGS, "getnext(self)\n\nThe following sibling (element, comment, ...), or None."},
        {"getprevious", getprevious, METH_NOARGS, "getprevious(self)\n\nThe preceding sibling, or None."},
        {"getroottree", getroottree, METH_NOARGS,
         "getroottree(self)\n\nAn _ElementTree whose root is the topmost ancestor of this element."},
        kMakeelement.method(makeelement, "\n\nA new element in this element's document, not linked into the tree."),
        kIndex.method(indexMethod, "\n\nThe position of child among the children."),
        {"clear", clearMethod, METH_NOARGS, "clear(self)\n\nRemoves attributes, text, tail and all children."},
        {"__copy__", copyMethod, METH_NOARGS, "__copy__(self)\n\nA deep copy, in a new document."},
        {"__deepcopy__", copyMethod, METH_O, "__deepcopy__(self, memo)\n\nA deep copy, in a new document."},
        elementAppendMethod, elementExtendMethod, elementInsertMethod, elementRemoveMethod, elementReplaceMethod,
        elementAddnextMethod, elementAddpreviousMethod,
        elementGetMethod, elementSetMethod, elementKeysMethod, elementValuesMethod, elementItemsMethod,
        elementIterchildrenMethod, elementIterdescendantsMethod, elementIterMethod, elementItertextMethod,
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

}  // namespace

int readyElementTypes(PyObject* module) noexcept {
    const ostrel::TypeSpec elementSpec{
        "ostrel.sorvik._Element",
        "The proxy of one element node; made by the library, one per node while it lives.",
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        nullptr,
        sizeof(OstrelElement),
        {{ostrel::Slot::tp_new, elementNew},
         {ostrel::Slot::tp_dealloc, elementDealloc},
         {ostrel::Slot::tp_traverse, elementTraverse},
         {ostrel::Slot::tp_clear, elementClear},
         {ostrel::Slot::tp_iter, elementIter},
         {ostrel::Slot::tp_repr, elementRepr},
         {ostrel::Slot::sq_length, elementLength},
         {ostrel::Slot::sq_item, elementItem},
         {ostrel::Slot::sq_contains, elementContains},
         {ostrel::Slot::mp_length, elementLength},
         {ostrel::Slot::mp_subscript, elementSubscript}},
        elementMethods(),
        elementProperties,
        nullptr,
        {},
        0,
        offsetof(OstrelElement, _weakreflist),
    };
    const ostrel::TypeSpec elementBaseSpec{
        "ostrel.sorvik.ElementBase",
        "ElementBase\n\nThe base of element classes written by users (in Python or C): a class lookup may answer "
        "any subclass, and the library calls _init() on every new proxy.",
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        &ElementType,
        sizeof(OstrelElement),
        {{ostrel::Slot::tp_new, elementNew},
         {ostrel::Slot::tp_traverse, elementTraverse},
         {ostrel::Slot::tp_clear, elementClear}},
        nullptr, nullptr, nullptr, {}, 0, 0,
    };
    if (ostrel::readyType(ElementType, elementSpec) < 0 || ostrel::readyType(ElementBaseType, elementBaseSpec) < 0)
        return -1;
    if (ostrel::addType(module, &ElementType) < 0) return -1;
    return ostrel::addType(module, &ElementBaseType);
}

}  // namespace sorvik
