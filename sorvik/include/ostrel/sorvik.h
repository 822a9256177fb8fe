// sorvik/include/ostrel/sorvik.h: the tree library's public native interface.
//
// Declares the object records of ostrel.sorvik and the native functions it
// exports through its capsule table, the dictionary held as the module
// attribute `_capi` (function name -> capsule named by its signature text).
// Extension modules include this header, fetch the capsules at start-up and
// check each capsule's name against the text given here.
//
// Records are one machine word per field after the object header, so their
// sizes follow the platform: an extension built against this header checks
// each sorvik type's instance size against sizeof of its record.
#pragma once

#include <Python.h>
#include <libxml/tree.h>

extern "C" {

struct OstrelDocument;
struct OstrelElement;

// A native element class lookup: (lookup object, document, node) -> new
// reference to the class to instantiate, or null with an error set.
typedef PyObject* (*_element_class_lookup_function)(PyObject*, struct OstrelDocument*, xmlNode*);

// One step of a node walk: the next node to visit, or null at the end.
typedef xmlNode* (*_node_to_node_function)(xmlNode*);

// One libxml2 document.  Owns c_doc and frees it when the last proxy of any
// of its nodes (and the document object itself) is gone.
struct OstrelDocument {
    PyObject_HEAD
    Py_ssize_t _ns_counter;   // next number for a generated prefix (ns0, ns1, ...)
    PyObject* _prefix_tail;   // reserved for prefix generation state; None
    xmlDoc* _c_doc;
    PyObject* _parser;        // the parser whose class lookup picks proxy classes
    PyObject* _weakreflist;
};

// The proxy of one node: at most one per node while it lives (the node's
// _private field points back at it).  Keeps its document alive.
struct OstrelElement {
    PyObject_HEAD
    struct OstrelDocument* _doc;
    xmlNode* _c_node;
    PyObject* _weakreflist;
};

struct OstrelElementTree {
    PyObject_HEAD
    struct OstrelDocument* _doc;
    struct OstrelElement* _context_node;
    PyObject* _weakreflist;
};

struct OstrelElementClassLookup {
    PyObject_HEAD
    _element_class_lookup_function _lookup_function;
};

struct OstrelFallbackElementClassLookup {
    struct OstrelElementClassLookup base;
    PyObject* fallback;                              // the next lookup, or None
    _element_class_lookup_function _fallback_function;
    PyObject* _weakreflist;
};

// A compiled tag filter: which node types and which (href, name) pairs match.
struct OstrelElementTagMatcher {
    PyObject_HEAD
    PyObject* _pystrings;       // keeps the byte strings that the pairs point into
    Py_ssize_t _node_types;     // bit set of matching libxml2 node types
    void* _cached_tags;         // native array of (href, name) pairs
    Py_ssize_t _tag_count;
    struct OstrelDocument* _cached_doc;  // document the pairs were interned for
};

// An iterator over nodes that a tag matcher accepts.
struct OstrelElementIterator {
    struct OstrelElementTagMatcher base;
    struct OstrelElement* _node;             // the next element to return
    _node_to_node_function _next_element;    // the walk step
};

}  // extern "C"

// The capsule table, in binding order: X(name, return type, parameter list,
// signature text).  The signature text is the capsule's name and is checked
// byte for byte by importers.
#define OSTREL_SORVIK_CAPI(X)                                                                              \
    X(deepcopyNodeToDocument, struct OstrelElement*, (struct OstrelDocument*, xmlNode*),                   \
      "struct OstrelElement *(struct OstrelDocument *, xmlNode *)")                                        \
    X(elementTreeFactory, struct OstrelElementTree*, (struct OstrelElement*),                              \
      "struct OstrelElementTree *(struct OstrelElement *)")                                                \
    X(newElementTree, struct OstrelElementTree*, (struct OstrelElement*, PyObject*),                       \
      "struct OstrelElementTree *(struct OstrelElement *, PyObject *)")                                    \
    X(adoptExternalDocument, struct OstrelElementTree*, (xmlDoc*, PyObject*, int),                         \
      "struct OstrelElementTree *(xmlDoc *, PyObject *, int)")                                             \
    X(elementFactory, struct OstrelElement*, (struct OstrelDocument*, xmlNode*),                           \
      "struct OstrelElement *(struct OstrelDocument *, xmlNode *)")                                        \
    X(makeElement, struct OstrelElement*,                                                                  \
      (PyObject*, struct OstrelDocument*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*),          \
      "struct OstrelElement *(PyObject *, struct OstrelDocument *, PyObject *, PyObject *, PyObject *, "   \
      "PyObject *, PyObject *)")                                                                           \
    X(makeSubElement, struct OstrelElement*,                                                               \
      (struct OstrelElement*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*),                      \
      "struct OstrelElement *(struct OstrelElement *, PyObject *, PyObject *, PyObject *, PyObject *, "    \
      "PyObject *)")                                                                                       \
    X(setElementClassLookupFunction, void, (_element_class_lookup_function, PyObject*),                    \
      "void (_element_class_lookup_function, PyObject *)")                                                 \
    X(lookupDefaultElementClass, PyObject*, (PyObject*, PyObject*, xmlNode*),                              \
      "PyObject *(PyObject *, PyObject *, xmlNode *)")                                                     \
    X(lookupNamespaceElementClass, PyObject*, (PyObject*, PyObject*, xmlNode*),                            \
      "PyObject *(PyObject *, PyObject *, xmlNode *)")                                                     \
    X(callLookupFallback, PyObject*,                                                                       \
      (struct OstrelFallbackElementClassLookup*, struct OstrelDocument*, xmlNode*),                        \
      "PyObject *(struct OstrelFallbackElementClassLookup *, struct OstrelDocument *, xmlNode *)")         \
    X(tagMatches, int, (xmlNode*, const xmlChar*, const xmlChar*),                                         \
      "int (xmlNode *, const xmlChar *, const xmlChar *)")                                                 \
    X(documentOrRaise, struct OstrelDocument*, (PyObject*), "struct OstrelDocument *(PyObject *)")         \
    X(rootNodeOrRaise, struct OstrelElement*, (PyObject*), "struct OstrelElement *(PyObject *)")           \
    X(hasText, int, (xmlNode*), "int (xmlNode *)")                                                         \
    X(hasTail, int, (xmlNode*), "int (xmlNode *)")                                                         \
    X(textOf, PyObject*, (xmlNode*), "PyObject *(xmlNode *)")                                              \
    X(tailOf, PyObject*, (xmlNode*), "PyObject *(xmlNode *)")                                              \
    X(setNodeText, int, (xmlNode*, PyObject*), "int (xmlNode *, PyObject *)")                              \
    X(setTailText, int, (xmlNode*, PyObject*), "int (xmlNode *, PyObject *)")                              \
    X(attributeValue, PyObject*, (xmlNode*, xmlAttr*), "PyObject *(xmlNode *, xmlAttr *)")                 \
    X(attributeValueFromNsName, PyObject*, (xmlNode*, const xmlChar*, const xmlChar*),                     \
      "PyObject *(xmlNode *, const xmlChar *, const xmlChar *)")                                           \
    X(getAttributeValue, PyObject*, (struct OstrelElement*, PyObject*, PyObject*),                         \
      "PyObject *(struct OstrelElement *, PyObject *, PyObject *)")                                        \
    X(iterattributes, PyObject*, (struct OstrelElement*, int), "PyObject *(struct OstrelElement *, int)")  \
    X(collectAttributes, PyObject*, (xmlNode*, int), "PyObject *(xmlNode *, int)")                         \
    X(setAttributeValue, int, (struct OstrelElement*, PyObject*, PyObject*),                               \
      "int (struct OstrelElement *, PyObject *, PyObject *)")                                              \
    X(delAttribute, int, (struct OstrelElement*, PyObject*), "int (struct OstrelElement *, PyObject *)")   \
    X(delAttributeFromNsName, int, (xmlNode*, const xmlChar*, const xmlChar*),                             \
      "int (xmlNode *, const xmlChar *, const xmlChar *)")                                                 \
    X(hasChild, int, (xmlNode*), "int (xmlNode *)")                                                        \
    X(findChild, xmlNode*, (xmlNode*, Py_ssize_t), "xmlNode *(xmlNode *, Py_ssize_t)")                     \
    X(findChildForwards, xmlNode*, (xmlNode*, Py_ssize_t), "xmlNode *(xmlNode *, Py_ssize_t)")             \
    X(findChildBackwards, xmlNode*, (xmlNode*, Py_ssize_t), "xmlNode *(xmlNode *, Py_ssize_t)")            \
    X(nextElement, xmlNode*, (xmlNode*), "xmlNode *(xmlNode *)")                                           \
    X(previousElement, xmlNode*, (xmlNode*), "xmlNode *(xmlNode *)")                                       \
    X(appendChild, void, (struct OstrelElement*, struct OstrelElement*),                                   \
      "void (struct OstrelElement *, struct OstrelElement *)")                                             \
    X(appendChildToElement, int, (struct OstrelElement*, struct OstrelElement*),                           \
      "int (struct OstrelElement *, struct OstrelElement *)")                                              \
    X(pyunicode, PyObject*, (const xmlChar*), "PyObject *(const xmlChar *)")                               \
    X(utf8, PyObject*, (PyObject*), "PyObject *(PyObject *)")                                              \
    X(getNsTag, PyObject*, (PyObject*), "PyObject *(PyObject *)")                                          \
    X(getNsTagWithEmptyNs, PyObject*, (PyObject*), "PyObject *(PyObject *)")                               \
    X(namespacedName, PyObject*, (xmlNode*), "PyObject *(xmlNode *)")                                      \
    X(namespacedNameFromNsName, PyObject*, (const xmlChar*, const xmlChar*),                               \
      "PyObject *(const xmlChar *, const xmlChar *)")                                                      \
    X(iteratorStoreNext, void, (struct OstrelElementIterator*, struct OstrelElement*),                     \
      "void (struct OstrelElementIterator *, struct OstrelElement *)")                                     \
    X(initTagMatch, void, (struct OstrelElementTagMatcher*, PyObject*),                                    \
      "void (struct OstrelElementTagMatcher *, PyObject *)")                                               \
    X(findOrBuildNodeNsPrefix, xmlNs*, (struct OstrelDocument*, xmlNode*, const xmlChar*, const xmlChar*), \
      "xmlNs *(struct OstrelDocument *, xmlNode *, const xmlChar *, const xmlChar *)")

// Name of the sorvik module attribute that holds the capsule table.
#define OSTREL_SORVIK_CAPI_ATTRIBUTE "_capi"

// Function-pointer types, one per exported function: sorvik_<name>_t.
#define OSTREL_SORVIK_DECLARE_FN_TYPE(name, ret, params, text) typedef ret(*sorvik_##name##_t) params;
OSTREL_SORVIK_CAPI(OSTREL_SORVIK_DECLARE_FN_TYPE)
#undef OSTREL_SORVIK_DECLARE_FN_TYPE
