// sorvik/internal.h: what the tree library's source files share.
//
// Ownership model, the part everything else relies on:
// - An OstrelDocument owns its xmlDoc and frees it in its deallocation.
// - A proxy (OstrelElement or subclass) exists at most once per node while
//   it lives: node->_private points at it (borrowed).  A proxy holds a strong
//   reference to the document its node belongs to.
// - A subtree unlinked from its document (remove, replace, a node made
//   without a parent) stays allocated while any proxy inside it lives; when
//   the last one goes, attemptDeallocation() frees the subtree.
// - Native code that holds a node without a proxy across Python code (class
//   lookups, _init, mappings, conversions) pins it with a NodePin: a pinned
//   subtree is not freed and its document stays alive.
// - All documents and parser contexts share one name dictionary, so interned
//   names stay valid when nodes move between documents.
// - Moving a subtree into another document (moveNodeToDocument) re-declares
//   the namespaces it uses, updates node->doc and moves its proxies' document
//   references.
#pragma once

#include <Python.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"
#include "ostrel/sorvik.h"
#include "ostrel/state.h"

namespace sorvik {

using ostrel::ObjRef;
using ostrel::Ref;

// The tag of the module's state: each file keeps what it holds for the
// process as ostrel::StateRef<ModuleState> handles, which a failed start-up
// and the module's release empty.
struct ModuleState;

// ---------------------------------------------------------------- types
// Readied by module.cpp in this order; each file defines its own.
extern PyTypeObject DocumentType;                    // _Document (document.cpp)
extern PyTypeObject ElementType;                     // _Element (element.cpp)
extern PyTypeObject ElementBaseType;                 // ElementBase (element.cpp)
extern PyTypeObject CommentType;                     // _Comment (nodetypes.cpp)
extern PyTypeObject ProcessingInstructionType;       // _ProcessingInstruction (nodetypes.cpp)
extern PyTypeObject EntityType;                      // _Entity (nodetypes.cpp)
extern PyTypeObject ElementTreeType;                 // _ElementTree (tree.cpp)
extern PyTypeObject ElementClassLookupType;          // ElementClassLookup (lookup.cpp)
extern PyTypeObject FallbackElementClassLookupType;  // FallbackElementClassLookup (lookup.cpp)
extern PyTypeObject DefaultElementClassLookupType;   // DefaultElementClassLookup (lookup.cpp)
extern PyTypeObject ElementTagMatcherType;           // _ElementTagMatcher (iterators.cpp)
extern PyTypeObject ElementIteratorType;             // _ElementIterator (iterators.cpp)
extern PyTypeObject ElementChildIteratorType;        // ElementChildIterator (iterators.cpp)
extern PyTypeObject XMLParserType;                   // XMLParser (parser.cpp)
extern PyTypeObject ParseErrorType;                  // XMLParseError, a SyntaxError (parser.cpp)

// Each file that defines types readies them and adds the public ones to the
// module; module.cpp calls these in order.  0 or -1.
int readyDocumentTypes(PyObject* module) noexcept;
int readyElementTypes(PyObject* module) noexcept;
int readyNodeTypes(PyObject* module) noexcept;
int readyTreeTypes(PyObject* module) noexcept;
int readyLookupTypes(PyObject* module) noexcept;
int readyIteratorTypes(PyObject* module) noexcept;
int readyAttributeTypes(PyObject* module) noexcept;
int readyParserTypes(PyObject* module) noexcept;
int readySerializerFunctions(PyObject* module) noexcept;
// Adds the functions of a null-terminated table as module attributes (module.cpp).
int addModuleFunctions(PyObject* module, PyMethodDef* functions) noexcept;
// An argument converted as the interpreter's "i" format converts it, with
// the same errors.  0 or -1.
inline int intArgument(PyObject* value, int* out) noexcept { return PyArg_Parse(value, "i", out) ? 0 : -1; }

// ------------------------------------------------------ messages (messages.cpp)
// While it lives, libxml2 reports the errors it raises without a parser
// context to handler (called with context) and prints nothing.
class LibraryMessages {
public:
    LibraryMessages(xmlStructuredErrorFunc handler, void* context) noexcept;
    ~LibraryMessages();
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

private:
    xmlStructuredErrorFunc savedStructured_;
    void* savedStructuredContext_;
    xmlGenericErrorFunc savedGeneric_;
    void* savedGenericContext_;
};
void discardLibraryError(void* context, xmlError* error) noexcept;  // a handler that drops every message

// ------------------------------------------------------ documents (document.cpp)
xmlDict* sharedDict() noexcept;                             // the one name dictionary
xmlDoc* newBlankDoc() noexcept;                             // empty xmlDoc using sharedDict()
// A new document object owning c_doc (freed on failure too); parser may be None/null.
Ref<OstrelDocument> newDocument(xmlDoc* c_doc, PyObject* parser) noexcept;
Ref<OstrelDocument> documentOrRaise(PyObject* elementOrTree) noexcept;
PyObject* documentParser(OstrelDocument* doc) noexcept;            // borrowed, may be Py_None

// --------------------------------------------------------- proxies (proxy.cpp)
inline OstrelElement* proxyOf(xmlNode* node) noexcept {
    return static_cast<OstrelElement*>(node->_private);
}
// Element, comment, processing instruction or entity reference.
bool isElementLike(const xmlNode* node) noexcept;
// The node's proxy (new reference): the existing one, or a new one whose class
// comes from the document's class lookup, with _init() called on it.
Ref<OstrelElement> elementFactory(OstrelDocument* doc, xmlNode* node) noexcept;
// Called from every proxy deallocation: forgets the proxy and frees a detached
// subtree that no proxy refers to any more.
void unregisterProxy(OstrelElement* proxy) noexcept;
// Frees the detached subtree holding node when no node in it has a proxy.
void attemptDeallocation(xmlNode* node) noexcept;
// Frees a subtree that has no parent and no proxies, with its tail text.
void freeDetachedSubtree(xmlNode* top) noexcept;
// Raises if the proxy has no node (never bound); 0 or -1.
int assertValidNode(OstrelElement* element) noexcept;

// Keeps a node that native code holds without a proxy allocated while that
// code runs Python code, which may detach the node, clear its parent, move
// it to another document or drop every reference to its document: a pinned
// subtree is not freed, and the pin holds the node's document (following
// moves).  When the pin goes, the node's subtree is freed if it is detached
// and nothing else holds it.  Pins live on the native stack.
class NodePin {
public:
    explicit NodePin(xmlNode* node) noexcept;  // node may be null
    ~NodePin();
    NodePin(const NodePin&) = delete;
    NodePin& operator=(const NodePin&) = delete;
    xmlNode* node() const noexcept { return node_; }

private:
    friend void followMovedPins(OstrelDocument* doc) noexcept;
    friend bool isPinned(xmlNode* top) noexcept;
    xmlNode* node_;
    OstrelDocument* doc_;  // owned
    NodePin* next_ = nullptr;
    NodePin* prev_ = nullptr;
};
// After a move into doc: pins of the moved nodes hold doc instead.
void followMovedPins(OstrelDocument* doc) noexcept;
// Whether a pin holds a node of the subtree under top.
bool isPinned(xmlNode* top) noexcept;

// ------------------------------------------ answers about ancestors (scopes.cpp)
// Remembered between calls, so that asking for every node of a deep tree
// costs time linear in its size.
// Top of the subtree holding node: the node below the document node, or the
// top of a detached subtree.
xmlNode* subtreeTop(xmlNode* node) noexcept;
// The nearest default namespace declaration (its href may be empty) on node
// or its ancestors, or null.
xmlNs* defaultDeclarationInScope(xmlNode* node) noexcept;
// The nearest element with namespace declarations from element up, or null;
// the next one above such an element.  Together they visit the
// declarations in scope, nearest first.
xmlNode* declaringElementInScope(xmlNode* element) noexcept;
xmlNode* declaringElementAbove(xmlNode* declaring) noexcept;
// The declaration of prefix (null: the default one) in scope at node, as
// xmlSearchNs gives it.
xmlNs* declarationInScope(xmlNode* node, const xmlChar* prefix) noexcept;
// xmlNewNs on an element, keeping the answers above right.
xmlNs* declareOn(xmlNode* element, const xmlChar* href, const xmlChar* prefix) noexcept;
// Drops what was remembered about the nodes of top's subtree: called when it
// is unlinked or freed, when default namespace declarations in it change, and
// when an element in it gets its first declaration or loses its last.
void forgetScopesUnder(xmlNode* top) noexcept;
void forgetScopesOf(xmlDoc* c_doc) noexcept;  // before the document is freed
void forgetScopes() noexcept;                 // everything
// xmlUnlinkNode for any node that may head a subtree of elements.
inline void unlinkNode(xmlNode* node) noexcept {
    xmlUnlinkNode(node);
    if (isElementLike(node)) forgetScopesUnder(node);
}

// ------------------------------------------ moving and namespaces (moving.cpp)
// Makes the subtree at node part of doc: namespace references that point
// outside the subtree are re-declared, node->doc and the proxies follow.
int moveNodeToDocument(OstrelDocument* doc, xmlDoc* sourceDoc, xmlNode* node) noexcept;
// A declaration of href in scope at node; declared on node when missing,
// with prefix when it is free there, else with a generated one (ns0, ...).
xmlNs* findOrBuildNodeNsPrefix(OstrelDocument* doc, xmlNode* node, const xmlChar* href,
                               const xmlChar* prefix) noexcept;
// As above for an attribute (never the default namespace).
xmlNs* findOrBuildNodeNsForAttribute(OstrelDocument* doc, xmlNode* node, const xmlChar* href) noexcept;
// Declares the prefix -> URI entries of nsmap (a dict or None) on node.
int declareNamespaces(OstrelDocument* doc, xmlNode* node, PyObject* nsmap) noexcept;
// Puts node into namespace href (null: none), declaring it as needed.
int setNodeNamespace(OstrelDocument* doc, xmlNode* node, const xmlChar* href) noexcept;

// ------------------------------------------------------------- names (names.cpp)
ObjRef pyunicode(const xmlChar* text) noexcept;          // UTF-8 -> text
// Text or bytes as UTF-8 bytes that XML can hold (no control characters).
ObjRef utf8(PyObject* text) noexcept;
ObjRef getNsTag(PyObject* tag) noexcept;                  // (href bytes or None, name bytes)
ObjRef getNsTagWithEmptyNs(PyObject* tag) noexcept;       // same, b"" for "{}name"
ObjRef namespacedName(xmlNode* node) noexcept;            // Clark name of node
ObjRef namespacedNameFromNsName(const xmlChar* href, const xmlChar* name) noexcept;
// Splits and validates a tag for creating or renaming an element: href is
// null or bytes, name is bytes holding a valid local name.  0 or -1.
int parseTagForWrite(PyObject* tag, ObjRef* href, ObjRef* name) noexcept;
// Same for attribute names.
int parseAttributeNameForWrite(PyObject* key, ObjRef* href, ObjRef* name) noexcept;
// The namespace reserved for declarations (xmlns), which nothing may be put in or bind.
bool isDeclarationNamespace(const char* uri) noexcept;

// --------------------------------------------------------------- text (text.cpp)
int hasText(xmlNode* node) noexcept;
int hasTail(xmlNode* node) noexcept;
ObjRef textOf(xmlNode* node) noexcept;
ObjRef tailOf(xmlNode* node) noexcept;
int setNodeText(xmlNode* node, PyObject* text) noexcept;
int setTailText(xmlNode* node, PyObject* text) noexcept;
// Unlinks and frees the text nodes following node (its tail).
void removeTail(xmlNode* node) noexcept;
// Moves the tail text nodes of source to follow target.
void moveTail(xmlNode* source, xmlNode* target) noexcept;

// ----------------------------------------------------- attributes (attributes.cpp)
ObjRef attributeValue(xmlNode* node, xmlAttr* attr) noexcept;
ObjRef attributeValueFromNsName(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept;
ObjRef getAttributeValue(OstrelElement* element, PyObject* key, PyObject* defaultValue) noexcept;
ObjRef iterattributes(OstrelElement* element, int keysValues) noexcept;  // 1 keys, 2 values, 3 items
ObjRef collectAttributes(xmlNode* node, int keysValues) noexcept;
int setAttributeValue(OstrelElement* element, PyObject* key, PyObject* value) noexcept;
int delAttribute(OstrelElement* element, PyObject* key) noexcept;
int delAttributeFromNsName(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept;
// Sets the entries of attrib (a mapping or None) and of extra (dict or null).
int initAttributes(OstrelElement* element, PyObject* attrib, PyObject* extra) noexcept;

// --------------------------------------------------- tree walking (walk.cpp)
int hasChild(xmlNode* node) noexcept;
xmlNode* findChild(xmlNode* node, Py_ssize_t index) noexcept;
xmlNode* findChildForwards(xmlNode* node, Py_ssize_t index) noexcept;
xmlNode* findChildBackwards(xmlNode* node, Py_ssize_t index) noexcept;
xmlNode* nextElement(xmlNode* node) noexcept;
xmlNode* previousElement(xmlNode* node) noexcept;
int tagMatches(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept;
Py_ssize_t countChildren(xmlNode* node) noexcept;   // element-like children

// ------------------------------------------------ raw linking of nodes
// libxml2's add functions merge adjacent text nodes and free one of them;
// these link a node exactly as given.  node->doc is left to the caller.
inline void linkLastChild(xmlNode* parent, xmlNode* node) noexcept {
    node->parent = parent;
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last) parent->last->next = node;
    else parent->children = node;
    parent->last = node;
}

inline void linkFirstChild(xmlNode* parent, xmlNode* node) noexcept {
    node->parent = parent;
    node->prev = nullptr;
    node->next = parent->children;
    if (parent->children) parent->children->prev = node;
    else parent->last = node;
    parent->children = node;
}

inline void linkBefore(xmlNode* target, xmlNode* node) noexcept {
    node->parent = target->parent;
    node->next = target;
    node->prev = target->prev;
    if (target->prev) target->prev->next = node;
    else if (target->parent) target->parent->children = node;
    target->prev = node;
}

inline void linkAfter(xmlNode* target, xmlNode* node) noexcept {
    node->parent = target->parent;
    node->prev = target;
    node->next = target->next;
    if (target->next) target->next->prev = node;
    else if (target->parent) target->parent->last = node;
    target->next = node;
}

// ------------------------------------------ structure changes (structure.cpp)
void appendChild(OstrelElement* parent, OstrelElement* child) noexcept;  // unchecked
int appendChildToElement(OstrelElement* parent, OstrelElement* child) noexcept;
// Refuses to move an element into its own subtree: 0 or -1 (ValueError).
int checkNotAncestor(xmlNode* node, xmlNode* newParentOrSibling) noexcept;

// ------------------------------------------------------ factories (factories.cpp)
Ref<OstrelElement> makeElement(PyObject* tag, OstrelDocument* doc, PyObject* parser, PyObject* text, PyObject* tail,
                               PyObject* attrib, PyObject* nsmap) noexcept;
Ref<OstrelElement> makeSubElement(OstrelElement* parent, PyObject* tag, PyObject* text, PyObject* tail,
                                  PyObject* attrib, PyObject* nsmap) noexcept;
Ref<OstrelElement> deepcopyNodeToDocument(OstrelDocument* doc, xmlNode* node) noexcept;
// A deep copy of top's subtree (without its tail) for doc, or null when out of memory.
xmlNode* copySubtree(xmlNode* top, xmlDoc* doc) noexcept;
// makeElement/makeSubElement with the keyword attributes of a Python call
// (extra: dict or null) set after attrib.
Ref<OstrelElement> makeElementWithExtra(PyObject* tag, OstrelDocument* doc, PyObject* parser, PyObject* text,
                                        PyObject* tail, PyObject* attrib, PyObject* nsmap, PyObject* extra) noexcept;
Ref<OstrelElement> makeSubElementWithExtra(OstrelElement* parent, PyObject* tag, PyObject* text, PyObject* tail,
                                           PyObject* attrib, PyObject* nsmap, PyObject* extra) noexcept;
// Node-level attribute writers (Clark name keys, text values, the namespace
// declared as needed); usable before the node has a proxy.  0 or -1.
int setNodeAttribute(OstrelDocument* doc, xmlNode* node, PyObject* key, PyObject* value) noexcept;
int setNodeAttributes(OstrelDocument* doc, xmlNode* node, PyObject* attrib, PyObject* extra) noexcept;

// -------------------------------------------------- class lookups (lookup.cpp)
// The class for a new proxy of node in doc (new reference): the parser's
// lookup, else the global default set by setElementClassLookupFunction.
ObjRef lookupElementClass(OstrelDocument* doc, xmlNode* node) noexcept;
void setElementClassLookupFunction(_element_class_lookup_function function, PyObject* state) noexcept;
ObjRef lookupDefaultElementClass(PyObject* state, PyObject* doc, xmlNode* node) noexcept;
ObjRef lookupNamespaceElementClass(PyObject* state, PyObject* doc, xmlNode* node) noexcept;
ObjRef callLookupFallback(OstrelFallbackElementClassLookup* lookup, OstrelDocument* doc, xmlNode* node) noexcept;

// ------------------------------------------------------------ trees (tree.cpp)
Ref<OstrelElementTree> elementTreeFactory(OstrelElement* context) noexcept;
Ref<OstrelElementTree> newElementTree(OstrelElement* context, PyObject* subclass) noexcept;
Ref<OstrelElementTree> adoptExternalDocument(xmlDoc* c_doc, PyObject* parser, int isFragment) noexcept;
Ref<OstrelElement> rootNodeOrRaise(PyObject* elementOrTree) noexcept;

// ------------------------------------------------------ iterators (iterators.cpp)
void iteratorStoreNext(OstrelElementIterator* iterator, OstrelElement* element) noexcept;
void initTagMatch(OstrelElementTagMatcher* matcher, PyObject* tag) noexcept;

// ---------------------------------------------------- serializer (serializer.cpp)
// Serialises an element or tree as tostring() does and writes the result to
// file (a file name or an object with write()).  0 or -1.
int writeSerialized(PyObject* elementOrTree, PyObject* file, PyObject* encoding, PyObject* xmlDeclaration,
                    int prettyPrint, int withTail) noexcept;

// ------------------------------------------------------------ parser (parser.cpp)
PyObject* parserClassLookup(PyObject* parser) noexcept;  // borrowed, may be null

// ------------------------------- element API helpers (element.cpp and the concern files)

// A keyword-taking C function as the PyCFunction a method table holds.
template <class F>
inline PyCFunction asMethod(F function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

inline OstrelElement* asElement(PyObject* o) noexcept { return reinterpret_cast<OstrelElement*>(o); }
inline PyObject* asObject(OstrelElement* e) noexcept { return reinterpret_cast<PyObject*>(e); }

// An element proxy of this library (any node type), else TypeError naming what.  0 or -1.
int checkElementArgument(PyObject* o, const char* what) noexcept;
// None or a mapping with items(), else TypeError.  0 or -1.
int checkAttribArgument(PyObject* attrib) noexcept;

// Calls visit(node) for each element of top's subtree in document order,
// without recursion; visit must not change the tree's links.
template <class Visit>
void forEachElement(xmlNode* top, Visit visit) {
    xmlNode* node = top;
    while (node) {
        if (node->type == XML_ELEMENT_NODE) visit(node);
        if (node->children && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) node = node->parent;
        if (node == top) break;
        node = node->next;
    }
}

// Element methods of each concern, listed in the method table of _Element
// (element.cpp).
extern const PyMethodDef elementAppendMethod, elementExtendMethod, elementInsertMethod, elementRemoveMethod,
    elementReplaceMethod, elementAddnextMethod, elementAddpreviousMethod;  // structure.cpp
extern const PyMethodDef elementGetMethod, elementSetMethod, elementKeysMethod, elementValuesMethod,
    elementItemsMethod;  // attributes.cpp
extern const PyMethodDef elementIterchildrenMethod, elementIterdescendantsMethod, elementIterMethod,
    elementItertextMethod;  // iterators.cpp

ObjRef newAttrib(OstrelElement* element) noexcept;                                         // attributes.cpp
ObjRef newChildIterator(OstrelElement* element, PyObject* tag, int reversed) noexcept;     // iterators.cpp
int readyCleanupFunctions(PyObject* module) noexcept;                                      // cleanup.cpp

}  // namespace sorvik
