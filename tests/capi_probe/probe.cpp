// tests/capi_probe/probe.cpp: test access to ostrel.sorvik's native functions through its capsules.
//
// Binds every function of the table at import, as an importer would, and
// exposes each one to Python with elements standing in for nodes, so the
// tests can drive the main path and the error path of each function.
#include <Python.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"
#include "ostrel/sorvik.h"

using ostrel::ObjRef;

namespace {

// Binds the native functions listed by OSTREL_SORVIK_CAPI into a struct of function pointers and
// wraps them as Python callables. The same macro list is expanded for the struct, the binding and
// the signature listing, which keeps the three in step. A wrapper unpacks its arguments, turns
// elements into the nodes or documents the native function wants, calls through capi and converts
// the result, often through a shared helper that also looks for a pending exception. Import order
// matters: the table is bound first, then the types used for argument checks are fetched, and
// CallbackLookup is built last, on top of one of them.
struct Table {
#define OSTREL_PROBE_SLOT(name, ret, params, text) sorvik_##name##_t name;
    OSTREL_SORVIK_CAPI(OSTREL_PROBE_SLOT)
#undef OSTREL_PROBE_SLOT
};
// All null until bindTable has run. The wrappers call through it without testing the pointers,
// which is why a failed binding has to fail the import.
Table capi;
// initProbe stores a reference in each of these four and never gives it back, so the types stay
// valid for the life of the process.
PyTypeObject* elementType = nullptr;
PyTypeObject* lookupType = nullptr;
PyTypeObject* matcherType = nullptr;
PyTypeObject* iteratorType = nullptr;

// The attribute is a dictionary from function name to capsule. The capsules are borrowed from it,
// so table must stay alive through the loop; the pointers copied into capi are function addresses
// and are used after it is released.
int bindTable(PyObject* sorvik) noexcept {
    ObjRef table = ObjRef::steal(PyObject_GetAttrString(sorvik, OSTREL_SORVIK_CAPI_ATTRIBUTE));
    if (!table) return -1;
// PyCapsule_GetPointer compares the capsule's name with the signature text from the list. A
// function exported under a different signature therefore stops the import with an exception
// instead of being called with the wrong argument types. The first failure ends the binding and
// leaves the later slots null.
#define OSTREL_PROBE_BIND(name, ret, params, text)                                                \
    {                                                                                             \
        PyObject* capsule = PyDict_GetItemString(table.get(), #name);                             \
        if (!capsule) {                                                                           \
            PyErr_SetString(PyExc_ImportError, "missing " #name);                                 \
            return -1;                                                                            \
        }                                                                                         \
        capi.name = reinterpret_cast<sorvik_##name##_t>(PyCapsule_GetPointer(capsule, text));      \
        if (!capi.name) return -1;                                                                \
    }
    OSTREL_SORVIK_CAPI(OSTREL_PROBE_BIND)
#undef OSTREL_PROBE_BIND
    return 0;
}

// ------------------------------------------------------------ helpers

OstrelElement* asElement(PyObject* o) noexcept {
    // Subclasses pass as well, so elements with custom classes can be used. The result is the same
    // object without a new reference: it is valid as long as the caller's argument is.
    if (!PyObject_TypeCheck(o, elementType)) {
        PyErr_SetString(PyExc_TypeError, "expected an element");
        return nullptr;
    }
    return reinterpret_cast<OstrelElement*>(o);
}

xmlNode* nodeOf(PyObject* o) noexcept {
    OstrelElement* element = asElement(o);
    return element ? element->_c_node : nullptr;
}

// A node result as its proxy (None for null; the error passes through).
PyObject* proxyOrNone(OstrelDocument* doc, xmlNode* node) noexcept {
    // Null has two meanings that only the pending exception tells apart: a failure, or simply no
    // such node. Stepping past the last sibling, for example, gives None.
    if (!node) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    return reinterpret_cast<PyObject*>(capi.elementFactory(doc, node));
}

PyObject* status(int result) noexcept {
    // A result of -1 without an exception is returned to Python as the number -1, so a native
    // function that fails without setting an error shows up in a test. With an exception set, the
    // same -1 raises it.
    if (result == -1 && PyErr_Occurred()) return nullptr;
    return ostrel::compat::intFromLong(result);
}

const xmlChar* optionalChars(PyObject* bytes) noexcept {
    // The pointer leads into the bytes object and is valid only while the caller's arguments hold
    // that object. None becomes a null pointer, while empty bytes become a pointer to a
    // terminating zero, so the native functions can tell the two apart.
    return bytes == Py_None ? nullptr : reinterpret_cast<const xmlChar*>(PyBytes_AsString(bytes));
}

// Expands to an early return of nullptr and reads a variable called args, so it fits only
// functions that have both. Objects parsed with "O" are borrowed from the tuple and must not be
// released.
#define PROBE_ARGS(format, ...) \
    if (!PyArg_ParseTuple(args, format, __VA_ARGS__)) return nullptr

// --------------------------------------------------------- functions

PyObject* deepcopyNodeToDocument(PyObject*, PyObject* args) noexcept {
    PyObject *target, *source;
    PROBE_ARGS("OO", &target, &source);
    OstrelElement* t = asElement(target);
    // The source is looked at only once the target has passed, so the exception raised is the one
    // for the first wrong argument.
    xmlNode* node = t ? nodeOf(source) : nullptr;
    return node ? reinterpret_cast<PyObject*>(capi.deepcopyNodeToDocument(t->_doc, node)) : nullptr;
}

PyObject* elementTreeFactory(PyObject*, PyObject* element) noexcept {
    OstrelElement* e = asElement(element);
    return e ? reinterpret_cast<PyObject*>(capi.elementTreeFactory(e)) : nullptr;
}

PyObject* newElementTree(PyObject*, PyObject* args) noexcept {
    PyObject *element, *subclass;
    PROBE_ARGS("OO", &element, &subclass);
    OstrelElement* e = asElement(element);
    return e ? reinterpret_cast<PyObject*>(capi.newElementTree(e, subclass)) : nullptr;
}

PyObject* adoptExternalDocument(PyObject*, PyObject* args) noexcept {
    const char* text;
    PyObject* parser;
    int isFragment;
    PROBE_ARGS("sOi", &text, &parser, &isFragment);
    // The "s" format refuses strings with an embedded zero byte, so strlen covers the whole text.
    // Parsing with plain libxml2 gives the document a dictionary of that parser's own, which sends
    // the adoption through its copying branch.
    xmlDoc* doc = xmlReadMemory(text, static_cast<int>(strlen(text)), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) {
        PyErr_SetString(PyExc_ValueError, "probe could not parse");
        return nullptr;
    }
    // The document is handed over with this call and is not touched here afterwards, since
    // adoption may already have replaced it by a copy and freed it.
    return reinterpret_cast<PyObject*>(capi.adoptExternalDocument(doc, parser, isFragment));
}

// elementFactory(element, index): the proxy of the element's index-th raw
// child node (text nodes included, to reach the error path).
PyObject* elementFactory(PyObject*, PyObject* args) noexcept {
    PyObject* element;
    Py_ssize_t index;
    PROBE_ARGS("On", &element, &index);
    OstrelElement* e = asElement(element);
    if (!e) return nullptr;
    // Counts siblings of every kind. For an element holding the text x and then a child b, index 0
    // is the text, 1 is b, and 2 runs off the end and passes a null node to the factory. A
    // negative index doesn't move at all and gives the first child.
    xmlNode* child = e->_c_node->children;
    while (child && index-- > 0) child = child->next;
    return reinterpret_cast<PyObject*>(capi.elementFactory(e->_doc, child));
}

// Null is returned both for None and for a wrong argument, so ok carries the difference: true with
// null means that no document was given, false means that a TypeError is set.
OstrelDocument* optionalDocument(PyObject* o, bool* ok) noexcept {
    *ok = true;
    if (o == Py_None) return nullptr;
    OstrelElement* e = asElement(o);
    *ok = e != nullptr;
    return e ? e->_doc : nullptr;
}

PyObject* makeElement(PyObject*, PyObject* args) noexcept {
    PyObject *tag, *docOf, *parser, *text, *tail, *attrib, *nsmap;
    PROBE_ARGS("OOOOOOO", &tag, &docOf, &parser, &text, &tail, &attrib, &nsmap);
    bool ok;
    OstrelDocument* doc = optionalDocument(docOf, &ok);
    if (!ok) return nullptr;
    return reinterpret_cast<PyObject*>(capi.makeElement(tag, doc, parser, text, tail, attrib, nsmap));
}

PyObject* makeSubElement(PyObject*, PyObject* args) noexcept {
    PyObject *parent, *tag, *text, *tail, *attrib, *nsmap;
    PROBE_ARGS("OOOOOO", &parent, &tag, &text, &tail, &attrib, &nsmap);
    OstrelElement* p = asElement(parent);
    return p ? reinterpret_cast<PyObject*>(capi.makeSubElement(p, tag, text, tail, attrib, nsmap)) : nullptr;
}

// setElementClassLookupFunction(lookup or None): installs the lookup's own
// function as the global default; None restores the library's default.
PyObject* setElementClassLookupFunction(PyObject*, PyObject* lookup) noexcept {
    if (lookup == Py_None) {
        capi.setElementClassLookupFunction(nullptr, nullptr);
        Py_RETURN_NONE;
    }
    if (!PyObject_TypeCheck(lookup, lookupType)) {
        PyErr_SetString(PyExc_TypeError, "expected a lookup");
        return nullptr;
    }
    // The lookup supplies both the function and the state the function is later called with, which
    // callbackLookupFunction relies on when it casts its first argument. The pointer is read now,
    // so the lookup must already be initialised.
    capi.setElementClassLookupFunction(reinterpret_cast<OstrelElementClassLookup*>(lookup)->_lookup_function, lookup);
    Py_RETURN_NONE;
}

PyObject* lookupDefaultElementClass(PyObject*, PyObject* args) noexcept {
    PyObject *state, *element;
    PROBE_ARGS("OO", &state, &element);
    OstrelElement* e = asElement(element);
    return e ? capi.lookupDefaultElementClass(state, reinterpret_cast<PyObject*>(e->_doc), e->_c_node) : nullptr;
}

PyObject* lookupNamespaceElementClass(PyObject*, PyObject* args) noexcept {
    PyObject *state, *element;
    PROBE_ARGS("OO", &state, &element);
    OstrelElement* e = asElement(element);
    return e ? capi.lookupNamespaceElementClass(state, reinterpret_cast<PyObject*>(e->_doc), e->_c_node) : nullptr;
}

PyObject* callLookupFallback(PyObject*, PyObject* args) noexcept {
    PyObject *lookup, *element;
    PROBE_ARGS("OO", &lookup, &element);
    OstrelElement* e = asElement(element);
    if (!e) return nullptr;
    return capi.callLookupFallback(reinterpret_cast<OstrelFallbackElementClassLookup*>(lookup), e->_doc, e->_c_node);
}

PyObject* tagMatches(PyObject*, PyObject* args) noexcept {
    PyObject *element, *href, *name;
    PROBE_ARGS("OOO", &element, &href, &name);
    xmlNode* node = nodeOf(element);
    if (!node) return nullptr;
    // The result is a plain 0 or 1 and needs no error test. For an element a in namespace u, href
    // None with name b"a" gives 1, because a null href accepts any namespace; empty bytes as href
    // give 0, because they ask for no namespace.
    return ostrel::compat::intFromLong(capi.tagMatches(node, optionalChars(href), optionalChars(name)));
}

// These two pass the object on without a type check, so that a wrong type reaches the native
// function and its own exception can be observed.
PyObject* documentOrRaise(PyObject*, PyObject* o) noexcept { return reinterpret_cast<PyObject*>(capi.documentOrRaise(o)); }
PyObject* rootNodeOrRaise(PyObject*, PyObject* o) noexcept { return reinterpret_cast<PyObject*>(capi.rootNodeOrRaise(o)); }


// Suits functions that only answer yes or no: the number is returned without looking for an
// exception. The argument capi.hasText and its like are read at each call, after the import has
// filled the table.
PyObject* nodeInt(PyObject* element, int (*fn)(xmlNode*)) noexcept {
    xmlNode* node = nodeOf(element);
    return node ? ostrel::compat::intFromLong(fn(node)) : nullptr;
}
PyObject* hasText(PyObject*, PyObject* e) noexcept { return nodeInt(e, capi.hasText); }
PyObject* hasTail(PyObject*, PyObject* e) noexcept { return nodeInt(e, capi.hasTail); }
PyObject* hasChild(PyObject*, PyObject* e) noexcept { return nodeInt(e, capi.hasChild); }

PyObject* nodeObject(PyObject* element, PyObject* (*fn)(xmlNode*)) noexcept {
    xmlNode* node = nodeOf(element);
    return node ? fn(node) : nullptr;
}
PyObject* textOf(PyObject*, PyObject* e) noexcept { return nodeObject(e, capi.textOf); }
PyObject* tailOf(PyObject*, PyObject* e) noexcept { return nodeObject(e, capi.tailOf); }
PyObject* namespacedName(PyObject*, PyObject* e) noexcept { return nodeObject(e, capi.namespacedName); }

// The value is passed on as it is, so None and an empty string stay distinct: after setting an
// element's text to None hasText gives 0, after setting it to an empty string it gives 1.
PyObject* nodeSet(PyObject* args, int (*fn)(xmlNode*, PyObject*)) noexcept {
    PyObject *element, *value;
    PROBE_ARGS("OO", &element, &value);
    xmlNode* node = nodeOf(element);
    return node ? status(fn(node, value)) : nullptr;
}
PyObject* setNodeText(PyObject*, PyObject* args) noexcept { return nodeSet(args, capi.setNodeText); }
PyObject* setTailText(PyObject*, PyObject* args) noexcept { return nodeSet(args, capi.setTailText); }

PyObject* attributeValue(PyObject*, PyObject* args) noexcept {
    PyObject* element;
    Py_ssize_t index;
    PROBE_ARGS("On", &element, &index);
    xmlNode* node = nodeOf(element);
    if (!node) return nullptr;
    // Follows the element's attribute list in its stored order. With two attributes, index 0 and 1
    // are found and 2 raises IndexError; a negative index gives the first one.
    xmlAttr* attr = node->properties;
    while (attr && index-- > 0) attr = attr->next;
    if (!attr) {
        PyErr_SetString(PyExc_IndexError, "no such attribute");
        return nullptr;
    }
    return capi.attributeValue(node, attr);
}

PyObject* attributeValueFromNsName(PyObject*, PyObject* args) noexcept {
    PyObject *element, *href, *name;
    PROBE_ARGS("OOO", &element, &href, &name);
    xmlNode* node = nodeOf(element);
    return node ? capi.attributeValueFromNsName(node, optionalChars(href), optionalChars(name)) : nullptr;
}

PyObject* getAttributeValue(PyObject*, PyObject* args) noexcept {
    PyObject *element, *key, *fallback;
    PROBE_ARGS("OOO", &element, &key, &fallback);
    OstrelElement* e = asElement(element);
    return e ? capi.getAttributeValue(e, key, fallback) : nullptr;
}

PyObject* iterattributes(PyObject*, PyObject* args) noexcept {
    PyObject* element;
    int kind;
    PROBE_ARGS("Oi", &element, &kind);
    OstrelElement* e = asElement(element);
    return e ? capi.iterattributes(e, kind) : nullptr;
}

PyObject* collectAttributes(PyObject*, PyObject* args) noexcept {
    PyObject* element;
    int kind;
    PROBE_ARGS("Oi", &element, &kind);
    xmlNode* node = nodeOf(element);
    return node ? capi.collectAttributes(node, kind) : nullptr;
}

PyObject* setAttributeValue(PyObject*, PyObject* args) noexcept {
    PyObject *element, *key, *value;
    PROBE_ARGS("OOO", &element, &key, &value);
    OstrelElement* e = asElement(element);
    return e ? status(capi.setAttributeValue(e, key, value)) : nullptr;
}

PyObject* delAttribute(PyObject*, PyObject* args) noexcept {
    PyObject *element, *key;
    PROBE_ARGS("OO", &element, &key);
    OstrelElement* e = asElement(element);
    return e ? status(capi.delAttribute(e, key)) : nullptr;
}

PyObject* delAttributeFromNsName(PyObject*, PyObject* args) noexcept {
    PyObject *element, *href, *name;
    PROBE_ARGS("OOO", &element, &href, &name);
    xmlNode* node = nodeOf(element);
    return node ? status(capi.delAttributeFromNsName(node, optionalChars(href), optionalChars(name))) : nullptr;
}

// Shared by the three child lookups, which differ in how they treat the index. findChild(e, -2)
// becomes findChildBackwards with index 1, the last child but one, while findChildForwards(e, -2)
// never enters its loop and gives the first child. An index past the end gives None.
PyObject* nodeIndex(PyObject* args, xmlNode* (*fn)(xmlNode*, Py_ssize_t)) noexcept {
    PyObject* element;
    Py_ssize_t index;
    PROBE_ARGS("On", &element, &index);
    OstrelElement* e = asElement(element);
    // The proxy is made for the document of the element asked, which is right because a child
    // belongs to the same document as its parent.
    return e ? proxyOrNone(e->_doc, fn(e->_c_node, index)) : nullptr;
}
PyObject* findChild(PyObject*, PyObject* args) noexcept { return nodeIndex(args, capi.findChild); }
PyObject* findChildForwards(PyObject*, PyObject* args) noexcept { return nodeIndex(args, capi.findChildForwards); }
PyObject* findChildBackwards(PyObject*, PyObject* args) noexcept { return nodeIndex(args, capi.findChildBackwards); }

PyObject* nodeStep(PyObject* element, xmlNode* (*fn)(xmlNode*)) noexcept {
    OstrelElement* e = asElement(element);
    return e ? proxyOrNone(e->_doc, fn(e->_c_node)) : nullptr;
}
PyObject* nextElement(PyObject*, PyObject* e) noexcept { return nodeStep(e, capi.nextElement); }
PyObject* previousElement(PyObject*, PyObject* e) noexcept { return nodeStep(e, capi.previousElement); }

PyObject* appendChild(PyObject*, PyObject* args) noexcept {
    PyObject *parent, *child;
    PROBE_ARGS("OO", &parent, &child);
    OstrelElement* p = asElement(parent);
    OstrelElement* c = p ? asElement(child) : nullptr;
    if (!c) return nullptr;
    // The native function returns nothing, so a pending exception is the only sign that it failed.
    // iteratorStoreNext and initTagMatch below follow the same pattern.
    capi.appendChild(p, c);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* appendChildToElement(PyObject*, PyObject* args) noexcept {
    PyObject *parent, *child;
    PROBE_ARGS("OO", &parent, &child);
    OstrelElement* p = asElement(parent);
    OstrelElement* c = p ? asElement(child) : nullptr;
    return c ? status(capi.appendChildToElement(p, c)) : nullptr;
}

PyObject* pyunicode(PyObject*, PyObject* bytes) noexcept { return capi.pyunicode(optionalChars(bytes)); }
PyObject* utf8(PyObject*, PyObject* o) noexcept { return capi.utf8(o); }
PyObject* getNsTag(PyObject*, PyObject* o) noexcept { return capi.getNsTag(o); }
PyObject* getNsTagWithEmptyNs(PyObject*, PyObject* o) noexcept { return capi.getNsTagWithEmptyNs(o); }

PyObject* namespacedNameFromNsName(PyObject*, PyObject* args) noexcept {
    PyObject *href, *name;
    PROBE_ARGS("OO", &href, &name);
    return capi.namespacedNameFromNsName(optionalChars(href), optionalChars(name));
}

PyObject* iteratorStoreNext(PyObject*, PyObject* args) noexcept {
    PyObject *iterator, *element;
    PROBE_ARGS("OO", &iterator, &element);
    // Called only for its check and its exception; the pointer is cast again below. None is
    // allowed and is passed on as a null element.
    if (element != Py_None && !asElement(element)) return nullptr;
    if (!PyObject_TypeCheck(iterator, iteratorType)) {
        PyErr_SetString(PyExc_TypeError, "expected an element iterator");
        return nullptr;
    }
    capi.iteratorStoreNext(reinterpret_cast<OstrelElementIterator*>(iterator),
                           element == Py_None ? nullptr : reinterpret_cast<OstrelElement*>(element));
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* initTagMatch(PyObject*, PyObject* args) noexcept {
    PyObject *matcher, *tag;
    PROBE_ARGS("OO", &matcher, &tag);
    // The cast below reads the object as a matcher record, so an object of another type has to be
    // turned away first.
    if (!PyObject_TypeCheck(matcher, matcherType)) {
        PyErr_SetString(PyExc_TypeError, "expected a tag matcher");
        return nullptr;
    }
    capi.initTagMatch(reinterpret_cast<OstrelElementTagMatcher*>(matcher), tag);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// findOrBuildNodeNsPrefix(element, href, prefix): (prefix, href) of the
// declaration it gives.
PyObject* findOrBuildNodeNsPrefix(PyObject*, PyObject* args) noexcept {
    PyObject *element, *href, *prefix;
    PROBE_ARGS("OOO", &element, &href, &prefix);
    OstrelElement* e = asElement(element);
    if (!e) return nullptr;
    xmlNs* ns = capi.findOrBuildNodeNsPrefix(e->_doc, e->_c_node, optionalChars(href), optionalChars(prefix));
    if (!ns) return nullptr;
    // The "z" format turns a null prefix into None, so a default namespace declaration for u gives
    // (None, "u"). Py_BuildValue copies the strings; the declaration itself stays with the tree
    // and is not freed here.
    return Py_BuildValue("(zz)", reinterpret_cast<const char*>(ns->prefix), reinterpret_cast<const char*>(ns->href));
}

// tailDocumentAgrees(element): whether every node of the element's tail
// belongs to the element's own document (libxml2 reads the document when it
// frees a node, so a stale one is a use after free).
PyObject* tailDocumentAgrees(PyObject*, PyObject* element) noexcept {
    xmlNode* node = nodeOf(element);
    if (!node) return nullptr;
    // Stops at the first node that is neither text nor CDATA, the same limit that moveTail uses
    // when it moves a tail and updates each node's document. If one of the two accepted another
    // kind, the other would have to follow. An empty tail gives True.
    for (xmlNode* tail = node->next; tail && (tail->type == XML_TEXT_NODE || tail->type == XML_CDATA_SECTION_NODE);
         tail = tail->next)
        if (tail->doc != node->doc) Py_RETURN_FALSE;
    Py_RETURN_TRUE;
}

// ------------------------------------------------- capsule names and sizes

PyObject* capsuleName(PyObject*, PyObject* capsule) noexcept {
    const char* name = PyCapsule_GetName(capsule);
    // A capsule may have no name at all, which also gives null but sets no exception; that case is
    // returned as an empty string.
    if (!name && PyErr_Occurred()) return nullptr;
    return ostrel::compat::nativeString(name ? name : "");
}

PyObject* signatures(PyObject*, PyObject*) noexcept {
    ObjRef result = ObjRef::steal(PyList_New(0));
    if (!result) return nullptr;
// PyList_Append takes its own reference, so entry can drop its one at the end of each block. On an
// early return, result releases the partly filled list.
#define OSTREL_PROBE_SIGNATURE(name, ret, params, text)                                     \
    {                                                                                       \
        ObjRef entry = ObjRef::steal(Py_BuildValue("(ss)", #name, text));                   \
        if (!entry || PyList_Append(result.get(), entry.get()) < 0) return nullptr;         \
    }
    OSTREL_SORVIK_CAPI(OSTREL_PROBE_SIGNATURE)
#undef OSTREL_PROBE_SIGNATURE
    return result.release();
}

PyObject* recordSizes(PyObject*, PyObject*) noexcept {
    // The format holds eight "sn" pairs, one for each name and size that follow. The compiler
    // can't match them up, so a new record needs both a pair and its two arguments. "n" reads a
    // Py_ssize_t, which has the width of size_t.
    return Py_BuildValue("{snsnsnsnsnsnsnsn}", "ElementBase", sizeof(OstrelElement), "ElementClassLookup",
                         sizeof(OstrelElementClassLookup), "_Document", sizeof(OstrelDocument), "_Element",
                         sizeof(OstrelElement), "_ElementTree", sizeof(OstrelElementTree), "FallbackElementClassLookup",
                         sizeof(OstrelFallbackElementClassLookup), "_ElementTagMatcher",
                         sizeof(OstrelElementTagMatcher), "_ElementIterator", sizeof(OstrelElementIterator));
}

// ------------------------------------------- a lookup with a native function

// CallbackLookup(answer): a lookup whose native function returns answer(tag)
// for each new element proxy; an answer of None stands for a null result
// with a LookupError set.
struct CallbackLookup {
    // Has to stay the first member: the object is also used through pointers to the base record,
    // and the base type's own slots expect their fields at the start.
    OstrelElementClassLookup base;
    PyObject* answer;
};
PyTypeObject callbackLookupType;

PyObject* callbackLookupFunction(PyObject* self, OstrelDocument*, xmlNode* node) noexcept {
    PyObject* answer = reinterpret_cast<CallbackLookup*>(self)->answer;
    // Only the local name is passed: for p:a the callable receives "a". The "s" format makes a new
    // string, so the callable may keep it after the node is gone.
    ObjRef result = ObjRef::steal(PyObject_CallFunction(answer, const_cast<char*>("s"),
                                                        reinterpret_cast<const char*>(node->name)));
    if (!result) return nullptr;
    if (result.get() == Py_None) {
        PyErr_SetString(PyExc_LookupError, "no class for this node");
        return nullptr;
    }
    return result.release();
}

int callbackLookupInit(PyObject* self, PyObject* args, PyObject*) noexcept {
    PyObject* answer;
    if (!PyArg_ParseTuple(args, "O", &answer)) return -1;
    CallbackLookup* lookup = reinterpret_cast<CallbackLookup*>(self);
    // Parsing with "O" only lends the reference, and the argument tuple may be gone after this
    // call, so the slot needs one of its own.
    Py_INCREF(answer);
    ostrel::replaceSlot(&lookup->answer, answer);
    // Set by __init__, not when the type is made, so a lookup has this function only once it has
    // been constructed.
    lookup->base._lookup_function = callbackLookupFunction;
    return 0;
}

int callbackLookupTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    // Only the added field is visited here; the base's tp_traverse reports what the base record
    // holds. Leaving out either part would hide references from the collector, and cycles through
    // the callable could not be found.
    Py_VISIT(reinterpret_cast<CallbackLookup*>(self)->answer);
    return lookupType->tp_traverse(self, visit, arg);
}

int callbackLookupClear(PyObject* self) noexcept {
    ostrel::clearSlot(&reinterpret_cast<CallbackLookup*>(self)->answer);
    return lookupType->tp_clear(self);
}

void callbackLookupDealloc(PyObject* self) noexcept {
    // Taken off the collector's list before the callable is released, since releasing it can run
    // Python code. The base's tp_dealloc must come last because it ends the object's life, and
    // answer could not be reached after that.
    PyObject_GC_UnTrack(self);
    ostrel::clearSlot(&reinterpret_cast<CallbackLookup*>(self)->answer);
    lookupType->tp_dealloc(self);
}

int readyCallbackLookup(PyObject* module) noexcept {
    // Filled in at run time because the base type is known only once ostrel.sorvik has been
    // imported. Everything has to be set before PyType_Ready, which inherits slots left null from
    // the base. Without Py_TPFLAGS_BASETYPE, Python code can't subclass it.
    callbackLookupType.tp_name = "_capi_probe.CallbackLookup";
    callbackLookupType.tp_basicsize = sizeof(CallbackLookup);
    callbackLookupType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    callbackLookupType.tp_base = lookupType;
    callbackLookupType.tp_init = callbackLookupInit;
    callbackLookupType.tp_traverse = callbackLookupTraverse;
    callbackLookupType.tp_clear = callbackLookupClear;
    callbackLookupType.tp_dealloc = callbackLookupDealloc;
    if (PyType_Ready(&callbackLookupType) < 0) return -1;
    // PyModule_AddObject takes over a reference when it succeeds, so one is added for it.
    Py_INCREF(&callbackLookupType);
    return PyModule_AddObject(module, "CallbackLookup", reinterpret_cast<PyObject*>(&callbackLookupType));
}

// The macro chosen must fit the way the function reads its second argument: PROBE_O passes the
// single object itself, PROBE_V a tuple for PROBE_ARGS to unpack. The C++ name also becomes the
// Python name.
#define PROBE_O(name) {#name, name, METH_O, nullptr}
#define PROBE_V(name) {#name, name, METH_VARARGS, nullptr}
PyMethodDef probeFunctions[] = {
    PROBE_V(deepcopyNodeToDocument), PROBE_O(elementTreeFactory), PROBE_V(newElementTree),
    PROBE_V(adoptExternalDocument), PROBE_V(elementFactory), PROBE_V(makeElement), PROBE_V(makeSubElement),
    PROBE_O(setElementClassLookupFunction), PROBE_V(lookupDefaultElementClass), PROBE_V(lookupNamespaceElementClass),
    PROBE_V(callLookupFallback), PROBE_V(tagMatches), PROBE_O(documentOrRaise), PROBE_O(rootNodeOrRaise),
    PROBE_O(hasText), PROBE_O(hasTail), PROBE_O(textOf), PROBE_O(tailOf), PROBE_V(setNodeText), PROBE_V(setTailText),
    PROBE_V(attributeValue), PROBE_V(attributeValueFromNsName), PROBE_V(getAttributeValue), PROBE_V(iterattributes),
    PROBE_V(collectAttributes), PROBE_V(setAttributeValue), PROBE_V(delAttribute), PROBE_V(delAttributeFromNsName),
    PROBE_O(hasChild), PROBE_V(findChild), PROBE_V(findChildForwards), PROBE_V(findChildBackwards),
    PROBE_O(nextElement), PROBE_O(previousElement), PROBE_V(appendChild), PROBE_V(appendChildToElement),
    PROBE_O(pyunicode), PROBE_O(utf8), PROBE_O(getNsTag), PROBE_O(getNsTagWithEmptyNs), PROBE_O(namespacedName),
    PROBE_V(namespacedNameFromNsName), PROBE_V(iteratorStoreNext), PROBE_V(initTagMatch),
    PROBE_V(findOrBuildNodeNsPrefix), PROBE_O(capsuleName), PROBE_O(tailDocumentAgrees), {"signatures", signatures, METH_NOARGS, nullptr},
    {"record_sizes", recordSizes, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr},
};

int initProbe(PyObject* module) noexcept {
    ObjRef sorvik = ObjRef::steal(PyImport_ImportModule("ostrel.sorvik"));
    if (!sorvik || bindTable(sorvik.get()) < 0) return -1;
    ObjRef element = ObjRef::steal(PyObject_GetAttrString(sorvik.get(), "_Element"));
    ObjRef lookup = ObjRef::steal(PyObject_GetAttrString(sorvik.get(), "ElementClassLookup"));
    ObjRef matcher = ObjRef::steal(PyObject_GetAttrString(sorvik.get(), "_ElementTagMatcher"));
    ObjRef iterator = ObjRef::steal(PyObject_GetAttrString(sorvik.get(), "_ElementIterator"));
    // All four types are fetched before any global is set, so a failed lookup leaves the globals
    // as they were.
    if (!element || !lookup || !matcher || !iterator) return -1;
    elementType = reinterpret_cast<PyTypeObject*>(element.release());
    lookupType = reinterpret_cast<PyTypeObject*>(lookup.release());
    matcherType = reinterpret_cast<PyTypeObject*>(matcher.release());
    iteratorType = reinterpret_cast<PyTypeObject*>(iterator.release());
    // Comes last because it uses lookupType as the base type.
    return readyCallbackLookup(module);
}

}  // namespace

#if OSTREL_PY2
PyMODINIT_FUNC init_capi_probe() {
    PyObject* module = Py_InitModule4("_capi_probe", probeFunctions, nullptr, nullptr, PYTHON_API_VERSION);
    // The result can be dropped here: a Python 2 init function returns nothing, and the import
    // machinery looks for a pending exception instead.
    if (module) initProbe(module);
}
#else
// The size of -1 says that the module keeps its state in C++ globals, here capi and the type
// pointers, and so doesn't support separate copies for sub-interpreters.
static PyModuleDef probeModule = {PyModuleDef_HEAD_INIT, "_capi_probe", nullptr, -1, probeFunctions};
PyMODINIT_FUNC PyInit__capi_probe() {
    ObjRef module = ObjRef::steal(PyModule_Create(&probeModule));
    // On failure the module reference is released on return, and the null result tells the
    // importer to raise the pending exception.
    if (!module || initProbe(module.get()) < 0) return nullptr;
    return module.release();
}
#endif
