// tests/fake_sorvik/fake_sorvik.cpp: a small stand-in tree library for zezozirov's start-up and child-access tests.
//
// It exports the records, types and capsule table of the public header with
// the declared sizes and signature texts, and implements just enough of the
// library for read-only trees: parsing into one document, one proxy per node
// of a chosen class, parent and tag, and a child iterator.  Every other table
// entry is a stub that raises NotImplementedError.  Tests trim or falsify the
// table in a wrapper module of their own.
#include <Python.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"
#include "ostrel/sorvik.h"

namespace {

using ostrel::ObjRef;
using ostrel::compat::textFromUtf8;

// The type objects start out zeroed apart from the object header. readyTypes fills in their slots
// and readies them while the module is being imported, so none of them can be used for allocation
// or argument checks before that has run.
PyTypeObject DocumentType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ElementBaseType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ElementTreeType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ElementClassLookupType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject FallbackElementClassLookupType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ElementTagMatcherType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject ElementIteratorType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// The class given to every new proxy (set by fromstring's second argument).
PyObject* proxyClass = nullptr;

// ------------------------------------------------------------------ stubs

template <class F>
struct Stub;
// Splits a function type into its result and parameters, so that call has exactly the C signature
// a table entry declares and can be reached through that entry's pointer type.
template <class R, class... A>
struct Stub<R(A...)> {
    static R call(A...) {
        PyErr_SetString(PyExc_NotImplementedError, "not in the stand-in tree library");
        // The value-initialised result is null for a pointer and 0 for a number, and the same line
        // also compiles when R is void. With a numeric or void result the caller can tell the
        // failure only from the pending exception.
        return R();
    }
};

// -------------------------------------------------------------- documents

void documentDealloc(PyObject* self) {
    // Runs once the last proxy has dropped its reference, because each proxy holds one on its
    // document. That is why the whole C tree can be freed here without leaving a proxy pointing
    // into it.
    OstrelDocument* doc = reinterpret_cast<OstrelDocument*>(self);
    if (doc->_c_doc) {
        // For documents made by detached, _private holds the node that is not linked into the
        // tree, which xmlFreeDoc would not reach. It has to go first: xmlFreeNode looks in the
        // document's dictionary to decide whether the node's name is its own to free.
        if (doc->_c_doc->_private) xmlFreeNode(static_cast<xmlNode*>(doc->_c_doc->_private));
        xmlFreeDoc(doc->_c_doc);
    }
    Py_XDECREF(doc->_prefix_tail);
    Py_XDECREF(doc->_parser);
    Py_TYPE(self)->tp_free(self);
}

// Takes over c_doc in every case: on failure the tree is freed here, so callers simply return and
// must not free it again.
OstrelDocument* newDocument(xmlDoc* c_doc) {
    OstrelDocument* doc = PyObject_New(OstrelDocument, &DocumentType);
    if (!doc) {
        xmlFreeDoc(c_doc);
        return nullptr;
    }
    // PyObject_New sets up only the object header and leaves the remaining fields uninitialised,
    // so each one is assigned by hand. documentDealloc relies on the null pointers.
    doc->_ns_counter = 0;
    doc->_prefix_tail = nullptr;
    doc->_c_doc = c_doc;
    doc->_parser = nullptr;
    doc->_weakreflist = nullptr;
    return doc;
}

// ---------------------------------------------------------------- proxies

bool isElementLike(const xmlNode* node) {
    // Comments, processing instructions and entity references count as children alongside
    // elements; text and CDATA nodes do not, and are skipped by the sibling walks and the child
    // iterator.
    return node->type == XML_ELEMENT_NODE || node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE ||
           node->type == XML_ENTITY_REF_NODE;
}

void elementDealloc(PyObject* self) {
    OstrelElement* element = reinterpret_cast<OstrelElement*>(self);
    // The node's back pointer is not a counted reference, so it must be cleared here or
    // elementFactory would hand out a dead object. This has to come before the document is
    // released, since that may free the node itself.
    if (element->_c_node && element->_c_node->_private == self) element->_c_node->_private = nullptr;
    Py_XDECREF(reinterpret_cast<PyObject*>(element->_doc));
    Py_TYPE(self)->tp_free(self);
}

// Installed as tp_new for most types, so calling them from Python raises TypeError. Proxies still
// come into being because elementFactory calls tp_alloc directly and never goes through tp_new.
PyObject* refuseNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot instantiate %.200s directly", type->tp_name);
    return nullptr;
}

// Returns a new reference, or null with an exception set. While a proxy for the node is alive the
// same object is returned again, which keeps identity stable: asking two children for their parent
// yields one object.
OstrelElement* elementFactory(OstrelDocument* doc, xmlNode* node) {
    if (node->_private) {
        Py_INCREF(reinterpret_cast<PyObject*>(node->_private));
        return static_cast<OstrelElement*>(node->_private);
    }
    // Only real elements get the class chosen by the test; comments, processing instructions and
    // entity references are plain _Element objects. The choice is made when the proxy is created,
    // so changing proxyClass later leaves living proxies as they are.
    PyTypeObject* cls = node->type == XML_ELEMENT_NODE && proxyClass
                            ? reinterpret_cast<PyTypeObject*>(proxyClass)
                            : &ElementType;
    OstrelElement* element = reinterpret_cast<OstrelElement*>(cls->tp_alloc(cls, 0));
    if (!element) return nullptr;
    // This reference keeps the document, and with it the C tree, alive for as long as the proxy
    // exists, even after the caller has dropped its own reference to the document.
    Py_INCREF(reinterpret_cast<PyObject*>(doc));
    element->_doc = doc;
    element->_c_node = node;
    node->_private = element;
    return element;
}

PyObject* pyunicode(const xmlChar* s) { return textFromUtf8(reinterpret_cast<const char*>(s)); }

// Builds the tag in braces notation: href "urn:a" and name "b" give "{urn:a}b", while a null href
// gives just "b".
PyObject* namespacedNameFromNsName(const xmlChar* href, const xmlChar* name) {
    if (!href) return pyunicode(name);
    std::string clark = "{";
    clark += reinterpret_cast<const char*>(href);
    clark += "}";
    clark += reinterpret_cast<const char*>(name);
    return textFromUtf8(clark.data(), static_cast<Py_ssize_t>(clark.size()));
}

// Joins only the run of text and CDATA nodes before the first other child: for
// <a>x<![CDATA[y]]><b/>z</a> the result is "xy", and "z" is left out.
PyObject* textOf(xmlNode* node) {
    std::string text;
    bool found = false;
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) break;
        if (child->content) text += reinterpret_cast<const char*>(child->content);
        found = true;
    }
    // None means there was no leading text node at all. A text node without content still sets
    // found and yields an empty string.
    if (!found) Py_RETURN_NONE;
    return textFromUtf8(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The search begins at the following sibling, so the node passed in is never returned; null means
// no element-like sibling is left.
xmlNode* nextElement(xmlNode* node) {
    for (node = node->next; node; node = node->next) {
        if (isElementLike(node)) return node;
    }
    return nullptr;
}

xmlNode* previousElement(xmlNode* node) {
    for (node = node->prev; node; node = node->prev) {
        if (isElementLike(node)) return node;
    }
    return nullptr;
}

// {ns}name -> (ns bytes, name bytes); "{}" gives None, or b"" when keepEmpty.
PyObject* splitTag(PyObject* tag, bool keepEmpty) {
    // s, end and name all point into this bytes object, so it has to stay alive until the result
    // has been built.
    ObjRef bytes = ObjRef::steal(ostrel::compat::utf8BytesOf(tag));
    if (!bytes) return nullptr;
    const char* s = PyBytes_AS_STRING(bytes.get());
    Py_ssize_t length = PyBytes_GET_SIZE(bytes.get());
    ObjRef ns = ObjRef::borrow(Py_None);
    const char* name = s;
    if (length && s[0] == '{') {
        const char* end = static_cast<const char*>(std::memchr(s, '}', static_cast<size_t>(length)));
        if (!end) {
            PyErr_SetString(PyExc_ValueError, "Invalid tag name");
            return nullptr;
        }
        // For "{urn:a}b" the closing brace is at index 6, so 5 bytes from index 1 form the
        // namespace. For "{}b" it is at index 1 and the length is 0: ns stays None unless
        // keepEmpty asks for b"".
        if (end > s + 1 || keepEmpty) ns = ObjRef::steal(PyBytes_FromStringAndSize(s + 1, end - s - 1));
        if (!ns) return nullptr;
        name = end + 1;
    }
    // Rejects an empty name, as in "" or "{urn:a}", and a stray brace after the namespace part, as
    // in "a}b" or "{a}{b}c".
    if (!*name || std::strchr(name, '{') || std::strchr(name, '}')) {
        PyErr_SetString(PyExc_ValueError, "Invalid tag name");
        return nullptr;
    }
    ObjRef nameBytes = ObjRef::steal(PyBytes_FromString(name));
    if (!nameBytes) return nullptr;
    // The tuple takes references of its own, so the two held here are dropped normally on return.
    return PyTuple_Pack(2, ns.get(), nameBytes.get());
}

PyObject* getNsTag(PyObject* tag) { return splitTag(tag, false); }
PyObject* getNsTagWithEmptyNs(PyObject* tag) { return splitTag(tag, true); }

// ------------------------------------------------------- Python-level API

OstrelElement* asElement(PyObject* self) { return reinterpret_cast<OstrelElement*>(self); }

PyObject* elementGetparent(PyObject* self, PyObject*) {
    xmlNode* parent = asElement(self)->_c_node->parent;
    // The parent of a root element is the document node, which must not reach elementFactory: it
    // is not an element, and its _private field can hold a detached node instead of a proxy.
    if (!parent || parent->type != XML_ELEMENT_NODE) Py_RETURN_NONE;
    return reinterpret_cast<PyObject*>(elementFactory(asElement(self)->_doc, parent));
}

PyObject* elementTag(PyObject* self, void*) {
    xmlNode* node = asElement(self)->_c_node;
    return namespacedNameFromNsName(node->ns ? node->ns->href : nullptr, node->name);
}

PyObject* elementText(PyObject* self, void*) { return textOf(asElement(self)->_c_node); }

PyMethodDef elementMethods[] = {
    {"getparent", elementGetparent, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef elementProperties[] = {
    {const_cast<char*>("tag"), elementTag, nullptr, nullptr, nullptr},
    {const_cast<char*>("text"), elementText, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A plain name matches elements without namespace, "{*}name" any namespace,
// "*" every element, "{ns}*" every element in ns; no filter: every child.
bool tagFilterMatches(const xmlNode* node, PyObject* nsTag) {
    // nsTag is null or a pair from splitTag. Once a filter is given, comments and the other
    // non-elements are out, even for "*".
    if (!nsTag) return true;
    if (node->type != XML_ELEMENT_NODE) return false;
    PyObject* ns = PyTuple_GET_ITEM(nsTag, 0);
    const char* name = PyBytes_AS_STRING(PyTuple_GET_ITEM(nsTag, 1));
    const char* href = node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : nullptr;
    // With (None, "b") a node {urn:a}b fails on its href, while (None, "*") has already returned
    // true. With (b"*", "b") the namespace comparison is skipped and only the name decides.
    if (ns == Py_None) {
        if (std::strcmp(name, "*") == 0) return true;
        if (href) return false;
    } else if (std::strcmp(PyBytes_AS_STRING(ns), "*") != 0) {
        if (!href || std::strcmp(href, PyBytes_AS_STRING(ns)) != 0) return false;
    }
    return std::strcmp(name, "*") == 0 || std::strcmp(name, reinterpret_cast<const char*>(node->name)) == 0;
}

PyObject* elementChildIterator(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"element", "tag", nullptr};
    PyObject* parent = nullptr;
    PyObject* tag = Py_None;
    // The O! check accepts _Element and its subclasses, which is what makes the later cast of
    // parent to OstrelElement valid.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O:ElementChildIterator", const_cast<char**>(keywords),
                                     &ElementType, &parent, &tag))
        return nullptr;
    ObjRef nsTag;
    if (tag != Py_None) {
        nsTag = ObjRef::steal(getNsTagWithEmptyNs(tag));
        if (!nsTag) return nullptr;
    }
    // The matches are gathered up front, so every matching child gets its proxy before the first
    // one is handed out, and later changes to the tree do not alter the sequence. The returned
    // iterator keeps the list and its proxies alive.
    ObjRef children = ObjRef::steal(PyList_New(0));
    if (!children) return nullptr;
    for (xmlNode* node = asElement(parent)->_c_node->children; node; node = node->next) {
        if (!isElementLike(node) || !tagFilterMatches(node, nsTag.get())) continue;
        ObjRef child = ObjRef::steal(reinterpret_cast<PyObject*>(elementFactory(asElement(parent)->_doc, node)));
        if (!child || PyList_Append(children.get(), child.get()) < 0) return nullptr;
    }
    return PyObject_GetIter(children.get());
}

// ElementBase itself is accepted as well as its subclasses. The setting is shared by the whole
// module: it applies to proxies created afterwards for any document, and it stays in place if the
// call that set it fails later.
bool setProxyClass(PyObject* cls) {
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), &ElementBaseType)) {
        PyErr_SetString(PyExc_TypeError, "element class must be an ElementBase subclass");
        return false;
    }
    // cls is borrowed from the argument tuple, so the slot needs a reference of its own to outlast
    // the call.
    Py_INCREF(cls);
    ostrel::replaceSlot(&proxyClass, cls);
    return true;
}

// fromstring(text, element_class): the root element of a new document.
PyObject* fromstring(PyObject*, PyObject* args) {
    const char* text;
    Py_ssize_t length;
    PyObject* cls;
    if (!PyArg_ParseTuple(args, "s#O:fromstring", &text, &length, &cls) || !setProxyClass(cls)) return nullptr;
    // Network access is off, ignorable blank text nodes are dropped, and the parser's own messages
    // are silenced, so malformed input shows up only as the SyntaxError below.
    xmlDoc* c_doc = xmlReadMemory(text, static_cast<int>(length), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (!c_doc || !xmlDocGetRootElement(c_doc)) {
        if (c_doc) xmlFreeDoc(c_doc);
        PyErr_SetString(PyExc_SyntaxError, "cannot parse");
        return nullptr;
    }
    // From here on the document object owns c_doc. The local reference ends with this function,
    // and the root proxy's own reference then keeps the tree alive.
    ObjRef doc = ObjRef::steal(reinterpret_cast<PyObject*>(newDocument(c_doc)));
    if (!doc) return nullptr;
    return reinterpret_cast<PyObject*>(
        elementFactory(reinterpret_cast<OstrelDocument*>(doc.get()), xmlDocGetRootElement(c_doc)));
}

// detached(tag, element_class): an element node linked under nothing.
PyObject* detached(PyObject*, PyObject* args) {
    const char* tag;
    PyObject* cls;
    if (!PyArg_ParseTuple(args, "sO:detached", &tag, &cls) || !setProxyClass(cls)) return nullptr;
    xmlDoc* c_doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!c_doc) return PyErr_NoMemory();
    // xmlNewDocNode takes the node's name from the document's dictionary when there is one, so the
    // dictionary has to be in place before the node is created.
    c_doc->dict = xmlDictCreate();
    ObjRef doc = ObjRef::steal(reinterpret_cast<PyObject*>(newDocument(c_doc)));
    if (!doc) return nullptr;
    xmlNode* node = xmlNewDocNode(c_doc, nullptr, reinterpret_cast<const xmlChar*>(tag), nullptr);
    if (!node) return PyErr_NoMemory();
    // Set before the proxy is created, so that a failure in elementFactory still frees the node
    // when doc goes out of scope.
    c_doc->_private = node;  // freed with the document
    ObjRef element = ObjRef::steal(
        reinterpret_cast<PyObject*>(elementFactory(reinterpret_cast<OstrelDocument*>(doc.get()), node)));
    if (!element) return nullptr;
    return element.release();
}

// Stands behind strip_attributes and cleanup_namespaces: any positional arguments are accepted,
// and the tree is left unchanged.
PyObject* noop(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyMethodDef moduleFunctions[] = {
    {"fromstring", fromstring, METH_VARARGS, nullptr},
    {"detached", detached, METH_VARARGS, nullptr},
    {"ElementChildIterator", reinterpret_cast<PyCFunction>(elementChildIterator), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"strip_attributes", noop, METH_VARARGS, nullptr},
    {"cleanup_namespaces", noop, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ------------------------------------------------------------ the table

void* implementation(const char* name) {
    struct Entry {
        const char* name;
        void* function;
    };
    static const Entry implemented[] = {
        {"elementFactory", reinterpret_cast<void*>(elementFactory)},
        {"pyunicode", reinterpret_cast<void*>(pyunicode)},
        {"namespacedNameFromNsName", reinterpret_cast<void*>(namespacedNameFromNsName)},
        {"textOf", reinterpret_cast<void*>(textOf)},
        {"nextElement", reinterpret_cast<void*>(nextElement)},
        {"previousElement", reinterpret_cast<void*>(previousElement)},
        {"getNsTag", reinterpret_cast<void*>(getNsTag)},
        {"getNsTagWithEmptyNs", reinterpret_cast<void*>(getNsTagWithEmptyNs)},
    };
    for (const Entry& entry : implemented) {
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    }
    return nullptr;
}

PyObject* capsuleTable() {
    // Maps each name in the header's list to a capsule around a function pointer. The macro's
    // early return leaves this function, and table then releases the partly filled dict.
    ObjRef table = ObjRef::steal(PyDict_New());
    if (!table) return nullptr;
// params carries its own parentheses, so ret and params together form the function type Stub
// expects. The signature text becomes the capsule's name, which PyCapsule_GetPointer compares with
// the one its caller passes; the capsule keeps only the pointer, so the text must outlive it.
#define FAKE_SORVIK_ENTRY(name, ret, params, text)                                                     \
    {                                                                                                  \
        void* function = implementation(#name);                                                        \
        if (!function) function = reinterpret_cast<void*>(&Stub<ret params>::call);                    \
        ObjRef capsule = ObjRef::steal(PyCapsule_New(function, text, nullptr));                        \
        if (!capsule || PyDict_SetItemString(table.get(), #name, capsule.get()) < 0) return nullptr;   \
    }
    OSTREL_SORVIK_CAPI(FAKE_SORVIK_ENTRY)
#undef FAKE_SORVIK_ENTRY
    return table.release();
}

// Fills the slots the types have in common and must run before PyType_Ready. A null base becomes
// object, and the BASETYPE flag is what lets tests derive their own element classes.
void prepareType(PyTypeObject& type, const char* name, Py_ssize_t size, PyTypeObject* base) {
    type.tp_name = name;
    type.tp_basicsize = size;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_base = base;
    type.tp_new = refuseNew;
}

int readyTypes(PyObject* module) {
    prepareType(DocumentType, "_fake_sorvik._Document", sizeof(OstrelDocument), nullptr);
    DocumentType.tp_dealloc = documentDealloc;
    prepareType(ElementType, "_fake_sorvik._Element", sizeof(OstrelElement), nullptr);
    ElementType.tp_dealloc = elementDealloc;
    // Methods and properties have to be set before PyType_Ready, which builds the type's
    // dictionary from them. ElementBase gets them, and elementDealloc too, by inheritance.
    ElementType.tp_methods = elementMethods;
    ElementType.tp_getset = elementProperties;
    prepareType(ElementBaseType, "_fake_sorvik.ElementBase", sizeof(OstrelElement), &ElementType);
    prepareType(ElementTreeType, "_fake_sorvik._ElementTree", sizeof(OstrelElementTree), nullptr);
    prepareType(ElementClassLookupType, "_fake_sorvik.ElementClassLookup", sizeof(OstrelElementClassLookup), nullptr);
    prepareType(FallbackElementClassLookupType, "_fake_sorvik.FallbackElementClassLookup",
                sizeof(OstrelFallbackElementClassLookup), &ElementClassLookupType);
    // Lookups are made by their users, as in the library.
    ElementClassLookupType.tp_new = PyType_GenericNew;
    FallbackElementClassLookupType.tp_new = PyType_GenericNew;
    prepareType(ElementTagMatcherType, "_fake_sorvik._ElementTagMatcher", sizeof(OstrelElementTagMatcher), nullptr);
    prepareType(ElementIteratorType, "_fake_sorvik._ElementIterator", sizeof(OstrelElementIterator),
                &ElementTagMatcherType);
    struct Named {
        const char* name;
        PyTypeObject* type;
    };
    const Named types[] = {
        {"_Document", &DocumentType},
        {"_Element", &ElementType},
        {"ElementBase", &ElementBaseType},
        {"_ElementTree", &ElementTreeType},
        {"ElementClassLookup", &ElementClassLookupType},
        {"FallbackElementClassLookup", &FallbackElementClassLookupType},
        {"_ElementTagMatcher", &ElementTagMatcherType},
        {"_ElementIterator", &ElementIteratorType},
    };
    for (const Named& named : types) {
        if (PyType_Ready(named.type) < 0) return -1;
        // PyModule_AddObject takes over a reference on success, and a static type must not lose
        // its own to the module.
        Py_INCREF(named.type);
        if (PyModule_AddObject(module, named.name, reinterpret_cast<PyObject*>(named.type)) < 0) return -1;
    }
    ObjRef table = ObjRef::steal(capsuleTable());
    if (!table || PyModule_AddObject(module, OSTREL_SORVIK_CAPI_ATTRIBUTE, table.get()) < 0) return -1;
    // The module owns the table only once the add has succeeded, so the reference is given up here
    // and not earlier; on failure table still releases it.
    table.release();
    return PyModule_AddStringConstant(module, "__version__", "0.0.fake");
}

}  // namespace

#if OSTREL_PY2
PyMODINIT_FUNC init_fake_sorvik() {
    PyObject* module = Py_InitModule4("_fake_sorvik", moduleFunctions, nullptr, nullptr, PYTHON_API_VERSION);
    // A Python 2 init function returns nothing, so the result is not used: a failure reaches the
    // importer through the exception left pending.
    if (module) readyTypes(module);
}
#else
// The size of -1 says that the module keeps its state in globals, here the static types and
// proxyClass, and so does not support several independent copies.
static PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "_fake_sorvik", nullptr, -1, moduleFunctions};
PyMODINIT_FUNC PyInit__fake_sorvik() {
    PyObject* module = PyModule_Create(&moduleDef);
    // On failure the half-built module is dropped and null is returned with the exception still
    // set, which makes the import fail.
    if (module && readyTypes(module) < 0) Py_CLEAR(module);
    return module;
}
#endif
