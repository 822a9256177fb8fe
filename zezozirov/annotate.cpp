// zezozirov/annotate.cpp: writing type annotations over whole trees, and removing them.
//
// The walk follows the libxml2 links itself, in document order and without
// recursion, and makes no proxies: the class lookup never runs, and proxies
// that exist keep their classes.  The module's own checks run natively on
// the element's text read in place; any other check is called with the text
// object, as the class lookup calls it.
//
// Checks are documented to leave the tree alone; one that removes the
// element being decided stops the walk with RuntimeError (FreeWatch).
#include "annotate.h"

#include <Python.h>
#include <libxml/globals.h>
#include <libxml/tree.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "ostrel/args.h"
#include "children.h"
#include "data_elements.h"
#include "registry.h"
#include "state.h"

namespace zezozirov {

namespace {

using ostrel::arg;
using ostrel::keywordOnly;
using ostrel::compat::nativeString;

const xmlChar* const kNilName = reinterpret_cast<const xmlChar*>("nil");
const xmlChar* const kTypeName = reinterpret_cast<const xmlChar*>("type");
const xmlChar* const kTrue = reinterpret_cast<const xmlChar*>("true");

// The prefixes asked for when a declaration has to be made.
const xmlChar* const kPytypePrefix = reinterpret_cast<const xmlChar*>("py");
const xmlChar* const kXsiPrefix = reinterpret_cast<const xmlChar*>("xsi");
const xmlChar* const kXsdPrefix = reinterpret_cast<const xmlChar*>("xsd");

PyTypeRecord* asRecord(PyObject* pytype) noexcept { return reinterpret_cast<PyTypeRecord*>(pytype); }

bool isTextNode(const xmlNode* node) noexcept {
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

xmlNode* firstElementLike(xmlNode* node) noexcept {
    while (node && !isElementLike(node)) node = node->next;
    return node;
}

// ------------------------------------------------------------ one walk

// A namespace declaration obtained for an element, reused for its children
// and following siblings: with no declaration of their own between them,
// the tree library would find the same one.  Python code may move or drop
// declarations, so an answer stands only until a check of the caller's runs.
struct ObtainedNamespace {
    const xmlChar* href = nullptr;
    xmlNode* node = nullptr;
    xmlNs* ns = nullptr;
    unsigned long pythonCalls = 0;
};

enum NamespaceKind { pytypeNamespace, xsiNamespace, xsdNamespace, kNamespaceKinds };

// The UTF-8 form of the text last written, kept with the text it came from:
// most elements write the very name object the element before them wrote.
class LastUtf8 {
public:
    // tree.utf8(text), borrowed from the cache; null on failure.
    PyObject* of(PyObject* text) noexcept {
        if (text != text_.get()) {
            ObjRef bytes = ObjRef::steal(tree.utf8(text));
            if (!bytes) return nullptr;
            text_ = ObjRef::borrow(text);
            bytes_ = bytes;
        }
        return bytes_.get();
    }

private:
    ObjRef text_;
    ObjRef bytes_;
};

// What a walk resolves once and what it keeps between elements.  Types are
// owned PyType records; null stands for None.
struct Walk {
    bool writeXsi = false;
    bool writePytype = false;
    bool ignoreXsi = false;
    bool ignorePytype = false;
    OstrelDocument* document = nullptr;  // held by the caller for the whole walk
    ObjRef defaultSchemaName;
    ObjRef emptyType;
    ObjRef stringType;
    ObjRef noneType;
    ObjRef trueText, noneName, noneTypeName;
    unsigned long pythonCalls = 0;  // checks of the caller's called so far
    const class FreeWatch* elementWatch = nullptr;  // on the element being decided
    ObtainedNamespace obtained[kNamespaceKinds];
    LastUtf8 schemaNameUtf8, typeNameUtf8;

    bool isStringType(PyObject* pytype) const noexcept { return pytype == stringType.get(); }

    // The declaration of href in scope at node (made when missing), as the
    // tree library's findOrBuildNodeNsPrefix gives it.  False on failure.
    bool namespaceFor(xmlNode* node, NamespaceKind kind, const xmlChar* href, const xmlChar* prefix,
                      xmlNs*& ns) noexcept {
        ObtainedNamespace& last = obtained[kind];
        if (last.node && last.href == href && last.pythonCalls == pythonCalls && sameScope(last.node, node)) {
            ns = last.ns;
            last.node = node;
            return true;
        }
        ns = tree.findOrBuildNodeNsPrefix(document, node, href, prefix);
        if (!ns && PyErr_Occurred()) return false;
        if (kind != xsdNamespace && ns && !(ns->prefix && ns->prefix[0])) {
            ns = prefixedDeclaration(node, href, prefix);
            if (!ns) return false;
        }
        last.href = href;
        last.node = node;
        last.ns = ns;
        last.pythonCalls = pythonCalls;
        return true;
    }

private:
    // Attributes cannot be in a default namespace: one set in the default
    // declaration that the tree library may answer with would be written
    // without prefix, and so in no namespace at all.  Such an attribute gets
    // a prefixed declaration on the element: the preferred prefix, or the
    // first of prefix0, prefix1, ... that is bound nowhere in scope there.
    static xmlNs* prefixedDeclaration(xmlNode* node, const xmlChar* href, const xmlChar* preferred) noexcept {
        char prefix[64];
        PyOS_snprintf(prefix, sizeof prefix, "%s", reinterpret_cast<const char*>(preferred));
        for (unsigned long n = 0; xmlSearchNs(node->doc, node, reinterpret_cast<const xmlChar*>(prefix)); ++n)
            PyOS_snprintf(prefix, sizeof prefix, "%s%lu", reinterpret_cast<const char*>(preferred), n);
        xmlNs* ns = xmlNewNs(node, href, reinterpret_cast<const xmlChar*>(prefix));
        if (!ns) PyErr_NoMemory();
        return ns;
    }

    // Does node see the same declarations as `earlier`, the element asked
    // before it: as its child, or as a later sibling, neither declaring any?
    static bool sameScope(const xmlNode* earlier, const xmlNode* node) noexcept {
        if (node->nsDef) return false;
        return node->parent == earlier || (!earlier->nsDef && earlier->parent == node->parent);
    }
};

// ------------------------------------------------------------ text and checks

constexpr const char* kFreedByCheck = "a type check removed the element being annotated from its tree";
constexpr const char* kFreedWhileDeciding = "code run while annotating removed the element being annotated from its tree";

// Code of the caller's (a check, a comparison) may remove the element being
// decided from its tree, which frees the node when no proxy holds it.  While
// an element is decided, libxml2 reports every node it frees to this watch,
// so that the walk stops instead of reading freed memory.  Watches nest (a check
// may annotate another tree) and pass the reports on to whoever listened
// before.
class FreeWatch {
public:
    explicit FreeWatch(xmlNode* node) noexcept : watched_(node), outer_(innermost) {
        xmlDeregisterNodeFunc previous = xmlDeregisterNodeDefault(noticeFree);
        if (!outer_) listenedBefore = previous;
        innermost = this;
    }
    ~FreeWatch() {
        innermost = outer_;
        if (!outer_) xmlDeregisterNodeDefault(listenedBefore);
    }
    FreeWatch(const FreeWatch&) = delete;
    FreeWatch& operator=(const FreeWatch&) = delete;

    bool freed() const noexcept { return freed_; }

private:
    static void noticeFree(xmlNode* node) {
        for (FreeWatch* watch = innermost; watch; watch = watch->outer_)
            if (watch->watched_ == node) watch->freed_ = true;
        if (listenedBefore) listenedBefore(node);
    }

    static FreeWatch* innermost;
    static xmlDeregisterNodeFunc listenedBefore;
    xmlNode* watched_;
    FreeWatch* outer_;
    bool freed_ = false;
};

FreeWatch* FreeWatch::innermost = nullptr;
xmlDeregisterNodeFunc FreeWatch::listenedBefore = nullptr;

// Registry lookups and schema-name tests compare with objects of the
// caller's (a name's __eq__, an item of an xmlSchemaTypes list), which may
// run code that removes the element being decided.  After each such step the
// walk asks whether the element is still there; `why` names the culprit.
bool elementStillThere(const Walk& walk, const char* why = kFreedWhileDeciding) noexcept {
    if (!walk.elementWatch || !walk.elementWatch->freed()) return true;
    PyErr_SetString(PyExc_RuntimeError, why);
    return false;
}

// An element's text as textOf gives it, read in place.  Once a check of the
// caller's has run, the text may have changed under the view: from then on
// the text object made for that check stands for it.
class ElementText {
public:
    ElementText(xmlNode* node, Walk& walk) noexcept : node_(node), walk_(walk) {}

    // False with MemoryError set when a run of text nodes cannot be joined.
    bool read() noexcept {
        xmlNode* first = node_->children;
        present_ = isTextNode(first);
        if (!present_) return true;
        if (!isTextNode(first->next)) return view(reinterpret_cast<const char*>(first->content));
        try {
            for (xmlNode* text = first; isTextNode(text); text = text->next)
                if (text->content) joined_ += reinterpret_cast<const char*>(text->content);
        } catch (...) {
            PyErr_NoMemory();
            return false;
        }
        data_ = joined_.data();
        size_ = joined_.size();
        return true;
    }

    bool present() const noexcept { return present_; }

    // 1 when the check accepts the text, 0 when it rejects it (ValueError
    // or TypeError), -1 on any other error.
    int acceptedBy(PyObject* check) noexcept {
        // Calling None raises TypeError: a type without a check rejects.
        if (check == Py_None) return 0;
        NativeCheck native = nativeCheckOf(check);
        if (native != NativeCheck::none) return present_ && nativeCheckAcceptsUtf8(native, data_, size_);
        if (!object_) {
            object_ = ObjRef::steal(tree.textOf(node_));
            if (!object_) return -1;
        }
        ++walk_.pythonCalls;
        int accepted = callCheck(check);
        if (!elementStillThere(walk_, kFreedByCheck)) return -1;
        adoptObject();
        return accepted;
    }

private:
    // The check called with the text object, as acceptedBy answers.  Its
    // result and a rejection are dropped here, before the element is looked
    // at again: their finalizers may run Python code too.
    int callCheck(PyObject* check) noexcept {
        ObjRef result = ObjRef::steal(PyObject_CallFunctionObjArgs(check, object_.get(), nullptr));
        if (result) return 1;
        if (!PyErr_ExceptionMatches(state._typeCheckErrors)) return -1;
        PyErr_Clear();
        return 0;
    }

    bool view(const char* content) noexcept {
        data_ = content ? content : "";
        size_ = std::strlen(data_);
        return true;
    }

    // Points the view at the UTF-8 form of the text object, which no
    // Python code can change.
    void adoptObject() noexcept {
        if (objectUtf8_ || object_.get() == Py_None) return;
        ostrel::ErrorGuard keepCheckError;
        objectUtf8_ = ObjRef::steal(ostrel::compat::utf8BytesOf(object_.get()));
        if (!objectUtf8_) {
            // A text that has no UTF-8 form is no number or boolean either.
            PyErr_Clear();
            present_ = false;
            return;
        }
        data_ = PyBytes_AS_STRING(objectUtf8_.get());
        size_ = static_cast<size_t>(PyBytes_GET_SIZE(objectUtf8_.get()));
    }

    xmlNode* node_;
    Walk& walk_;
    bool present_ = false;
    const char* data_ = "";
    size_t size_ = 0;
    std::string joined_;
    ObjRef object_;
    ObjRef objectUtf8_;
};

// registry.get(key): a PyType record or null (None).  False on failure; an
// unhashable key fails as dict.get fails.
bool registered(PyObject* registry, PyObject* key, ObjRef& found) noexcept {
    found = ObjRef();
    if (PyObject_Hash(key) == -1) return false;
    PyObject* value = ostrel::compat::dictLookup(registry, key);  // borrowed
    if (!value) return !PyErr_Occurred();
    if (isPyType(value)) found = ObjRef::borrow(value);
    return true;
}

// registered() for the element being decided, which must survive the lookup.
bool registeredFor(const Walk& walk, PyObject* registry, PyObject* key, ObjRef& found) noexcept {
    return registered(registry, key, found) && elementStillThere(walk);
}

// pytype when its check accepts the node's text, else null.  False on failure.
bool _check_type(xmlNode* node, Walk& walk, PyObject* pytype, ObjRef& confirmed) noexcept {
    confirmed = ObjRef();
    if (!pytype) return true;
    ObjRef keep = ObjRef::borrow(pytype);
    ObjRef check = ObjRef::borrow(asRecord(pytype)->type_check ? asRecord(pytype)->type_check : Py_None);
    ElementText text(node, walk);
    if (!text.read()) return false;
    int accepted = text.acceptedBy(check.get());
    if (accepted < 0) return false;
    if (accepted) confirmed = keep;
    return true;
}

// The type of the first check in _typeCheckList that accepts the text,
// else defaultType; null for no text.  Checks may change the registry: the
// list object is held, its length re-read at each step, and each entry held
// while its check runs.  False on failure.
bool _guessPyType(ElementText& text, PyObject* defaultType, ObjRef& guessed) noexcept {
    guessed = ObjRef();
    if (!text.present()) return true;
    ObjRef checks = ObjRef::borrow(state._typeCheckList);
    if (!PyList_Check(checks.get())) {
        PyErr_SetString(PyExc_TypeError, "the type check list is no list");
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(checks.get()); ++i) {
        ObjRef entry = ObjRef::borrow(PyList_GET_ITEM(checks.get(), i));
        if (!PyTuple_Check(entry.get()) || PyTuple_GET_SIZE(entry.get()) != 2) continue;
        PyObject* record = PyTuple_GET_ITEM(entry.get(), 1);
        if (!isPyType(record)) continue;
        int accepted = text.acceptedBy(PyTuple_GET_ITEM(entry.get(), 0));
        if (accepted < 0) return false;
        if (accepted) {
            guessed = ObjRef::borrow(record);
            return true;
        }
    }
    guessed = ObjRef::borrow(defaultType);
    return true;
}

// ------------------------------------------------------------ one element

// The per-element working values: the chosen type, the schema name and the
// structural mark.
struct Decision {
    ObjRef type;
    ObjRef schemaName;
    bool structural = false;
};

ObjRef attributeOf(xmlNode* node, const xmlChar* ns, const xmlChar* name) noexcept {
    return ObjRef::steal(tree.attributeValueFromNsName(node, ns, name));
}

// 1 when value (a text or None) equals the text `expected`, 0 when not, -1 on error.
int equalsText(PyObject* value, PyObject* expected) noexcept {
    if (value == Py_None) return 0;
    return PyObject_RichCompareBool(value, expected, Py_EQ);
}

// The part of text after its first ":", or null when it has none.  False on failure.
bool afterFirstColon(PyObject* text, ObjRef& local) noexcept {
    local = ObjRef();
    ObjRef parts = ObjRef::steal(PyObject_CallMethod(text, const_cast<char*>("partition"), const_cast<char*>("s"), ":"));
    if (!parts) return false;
    if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3) return true;
    Py_ssize_t separator = PyObject_Length(PyTuple_GET_ITEM(parts.get(), 1));
    if (separator < 0) return false;
    if (separator > 0) local = ObjRef::borrow(PyTuple_GET_ITEM(parts.get(), 2));
    return true;
}

// xsi:type: a registered schema type, or one found by the part after the
// first ":" (the prefix is not resolved), confirmed by its check unless it
// is the string type.  An unregistered value stays the schema name.
bool schemaTypeStep(xmlNode* node, Walk& walk, Decision& d) noexcept {
    ObjRef value = attributeOf(node, state._xsiNsChars(), kTypeName);
    if (!value) return false;
    if (value.get() == Py_None) return true;
    d.schemaName = value;
    ObjRef found;
    if (!registeredFor(walk, state._pytypeBySchemaType, value.get(), found)) return false;
    if (!found) {
        ObjRef local;
        if (!afterFirstColon(value.get(), local)) return false;
        if (local) {
            d.schemaName = local;
            if (!registeredFor(walk, state._pytypeBySchemaType, local.get(), found)) return false;
        }
    }
    if (found && !walk.isStringType(found.get())) {
        ObjRef confirmed;
        if (!_check_type(node, walk, found.get(), confirmed)) return false;
        found = confirmed;
        if (!found) d.schemaName = ObjRef();
    }
    d.type = found;
    return true;
}

// The type annotation: "TREE" only on an element without element children,
// else a registered type name ("none" read as "NoneType") confirmed by its
// check unless it is the string type.
bool annotationStep(xmlNode* node, Walk& walk, Decision& d) noexcept {
    ObjRef value = attributeOf(node, state._pytypeNsChars(), state._pytypeAttrNameChars());
    if (!value) return false;
    if (value.get() == Py_None) return true;
    int isTree = equalsText(value.get(), state._treeTypeName);
    if (isTree < 0) return false;
    if (isTree) {
        if (!tree.hasChild(node) && isPyType(state._treePyType)) d.type = ObjRef::borrow(state._treePyType);
        return true;
    }
    int isNone = equalsText(value.get(), walk.noneName.get());
    if (isNone < 0) return false;
    if (isNone) value = walk.noneTypeName;
    ObjRef found;
    if (!registeredFor(walk, state._pytypeByName, value.get(), found)) return false;
    if (found && !walk.isStringType(found.get())) {
        ObjRef confirmed;
        if (!_check_type(node, walk, found.get(), confirmed)) return false;
        found = confirmed;
    }
    d.type = found;
    return true;
}

// The element's type, from xsi:nil, xsi:type, the type annotation, a guess
// from its text or the empty types, in this order: the first that finds
// one wins.
bool decideType(xmlNode* node, Walk& walk, Decision& d) noexcept {
    ObjRef nil = attributeOf(node, state._xsiNsChars(), kNilName);
    if (!nil) return false;
    int isNil = equalsText(nil.get(), walk.trueText.get());
    if (isNil < 0) return false;
    if (isNil && walk.noneType) {
        d.type = walk.noneType;
        return true;
    }
    if (!walk.ignoreXsi) {
        if (!schemaTypeStep(node, walk, d)) return false;
        if (d.type) return true;
    }
    if (!walk.ignorePytype) {
        if (!annotationStep(node, walk, d)) return false;
        if (d.type) return true;
    }
    if (tree.hasChild(node)) {
        d.structural = true;
    } else {
        ElementText text(node, walk);
        if (!text.read() || !_guessPyType(text, walk.stringType.get(), d.type)) return false;
        if (d.type) return true;
    }
    if (tree.hasText(node)) {
        d.type = walk.stringType;
    } else {
        d.type = walk.emptyType;
        if (!d.schemaName) d.schemaName = walk.defaultSchemaName;
    }
    return true;
}

// The schema name becomes one of the chosen type's own names.  A
// type without names meeting another name fails with the IndexError of its
// empty list.
bool chooseSchemaName(Decision& d) noexcept {
    ObjRef names = ObjRef::borrow(asRecord(d.type.get())->schema_type_names);
    if (!names) names = ObjRef::borrow(Py_None);
    if (!d.schemaName) {
        if (d.structural) return true;
        int nonEmpty = PyObject_IsTrue(names.get());
        if (nonEmpty < 0) return false;
        if (nonEmpty) d.schemaName = ObjRef::steal(PySequence_GetItem(names.get(), 0));
        return !nonEmpty || d.schemaName;
    }
    int known = PySequence_Contains(names.get(), d.schemaName.get());
    if (known < 0) return false;
    if (!known) d.schemaName = ObjRef::steal(PySequence_GetItem(names.get(), 0));
    return d.schemaName ? true : false;
}

// The xsi:type value of the UTF-8 schema name, qualified with the prefix
// of the XML Schema declaration obtained (none obtained: as it is).
std::string qualifiedSchemaName(const xmlNs* xsd, const char* name, size_t length) {
    const std::string whole(name, length);
    if (!xsd) return whole;
    const char* q = xsd->prefix ? reinterpret_cast<const char*>(xsd->prefix) : "";
    const bool unprefixed = q[0] == '\0';
    const void* colon = std::memchr(name, ':', length);
    if (!colon) return unprefixed ? whole : std::string(q) + ":" + whole;
    const size_t prefixLength = static_cast<size_t>(static_cast<const char*>(colon) - name);
    const std::string local(name + prefixLength + 1, length - prefixLength - 1);
    if (unprefixed) return local;
    if (std::strlen(q) != prefixLength || std::memcmp(q, name, prefixLength) != 0) return std::string(q) + ":" + local;
    return whole;
}

bool setAttribute(xmlNode* node, xmlNs* ns, const xmlChar* name, const xmlChar* value) noexcept {
    if (xmlSetNsProp(node, ns, name, value)) return true;
    PyErr_NoMemory();
    return false;
}

// Writes xsi:type, or removes it where there is no schema name or the
// element is structural.
bool writeXsiType(xmlNode* node, Walk& walk, const Decision& d) noexcept {
    if (!d.schemaName || d.structural) {
        tree.delAttributeFromNsName(node, state._xsiNsChars(), kTypeName);
        return true;
    }
    PyObject* bytes = walk.schemaNameUtf8.of(d.schemaName.get());
    if (!bytes) return false;
    xmlNs* xsd = nullptr;
    if (!walk.namespaceFor(node, xsdNamespace, state._xsdNsChars(), kXsdPrefix, xsd)) return false;
    std::string value;
    try {
        value = qualifiedSchemaName(xsd, PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    xmlNs* xsi = nullptr;
    if (!walk.namespaceFor(node, xsiNamespace, state._xsiNsChars(), kXsiPrefix, xsi)) return false;
    return setAttribute(node, xsi, kTypeName, reinterpret_cast<const xmlChar*>(value.c_str()));
}

// Writes the type annotation attribute, or removes it where no type was
// found; the none type also gets xsi:nil="true".
bool writePytype(xmlNode* node, Walk& walk, const Decision& d) noexcept {
    if (!d.type) {
        tree.delAttributeFromNsName(node, state._pytypeNsChars(), state._pytypeAttrNameChars());
        return true;
    }
    PyObject* name = asRecord(d.type.get())->name;
    PyObject* bytes = walk.typeNameUtf8.of(name ? name : Py_None);
    if (!bytes) return false;
    xmlNs* py = nullptr;
    if (!walk.namespaceFor(node, pytypeNamespace, state._pytypeNsChars(), kPytypePrefix, py) ||
        !setAttribute(node, py, state._pytypeAttrNameChars(),
                      reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes))))
        return false;
    if (d.type.get() != walk.noneType.get()) return true;
    xmlNs* xsi = nullptr;
    return walk.namespaceFor(node, xsiNamespace, state._xsiNsChars(), kXsiPrefix, xsi) &&
           setAttribute(node, xsi, kNilName, kTrue);
}

// The decision for one element and the attributes it writes.  0 or -1.
int _annotate_element(xmlNode* node, Walk& walk) noexcept {
    FreeWatch watch(node);
    walk.elementWatch = &watch;
    struct Unwatch {
        Walk& walk;
        ~Unwatch() { walk.elementWatch = nullptr; }
    } unwatch{walk};
    Decision d;
    if (!decideType(node, walk, d)) return -1;
    if (d.type && (!chooseSchemaName(d) || !elementStillThere(walk))) return -1;
    if (walk.writeXsi && !writeXsiType(node, walk, d)) return -1;
    if (walk.writePytype && !writePytype(node, walk, d)) return -1;
    return 0;
}

// ------------------------------------------------------------ the walk

// The next element-like node after node in document order, never leaving
// the subtree of top; entity references are not entered.
xmlNode* nextInDocumentOrder(xmlNode* node, xmlNode* top) noexcept {
    if (node->type != XML_ENTITY_REF_NODE)
        if (xmlNode* child = firstElementLike(node->children)) return child;
    while (node != top) {
        if (xmlNode* sibling = firstElementLike(node->next)) return sibling;
        node = node->parent;
        if (!node || !isElementLike(node)) return nullptr;
    }
    return nullptr;
}

// A bytes value decoded as ASCII (Python 2 keeps its plain-ASCII str as
// given); anything else as it is.
ObjRef asciiDecoded(PyObject* value) noexcept {
    if (!PyBytes_Check(value)) return ObjRef::borrow(value);
    ObjRef decoded = ObjRef::steal(PyUnicode_DecodeASCII(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), "strict"));
    if (!decoded || !ostrel::compat::isNativeString(value)) return decoded;
    return ObjRef::borrow(value);
}

// Everything the walk resolves before it touches an element.  False on
// failure, with nothing changed.
bool resolveWalk(PyObject* emptyType, PyObject* emptyPytype, Walk& walk) noexcept {
    if (emptyType != Py_None) {
        walk.defaultSchemaName = asciiDecoded(emptyType);
        if (!walk.defaultSchemaName ||
            !registered(state._pytypeBySchemaType, walk.defaultSchemaName.get(), walk.emptyType))
            return false;
    } else if (emptyPytype != Py_None) {
        ObjRef name = asciiDecoded(emptyPytype);
        if (!name || !registered(state._pytypeByName, name.get(), walk.emptyType)) return false;
    }
    walk.trueText = ObjRef::steal(nativeString("true"));
    walk.noneName = ObjRef::steal(nativeString("none"));
    walk.noneTypeName = ObjRef::steal(nativeString("NoneType"));
    ObjRef str = ObjRef::steal(nativeString("str"));
    if (!walk.trueText || !walk.noneName || !walk.noneTypeName || !str) return false;
    return registered(state._pytypeByName, str.get(), walk.stringType) &&
           registered(state._pytypeByName, walk.noneTypeName.get(), walk.noneType);
}

// The walk: every element of start's subtree, start first.  The first
// failure ends it; elements annotated before stay annotated.  0 or -1.
int _annotate(OstrelElement* start, Walk& walk, PyObject* emptyType, PyObject* emptyPytype) noexcept {
    if (!walk.writeXsi && !walk.writePytype) return 0;
    if (!resolveWalk(emptyType, emptyPytype, walk)) return -1;
    Ref<OstrelDocument> document = Ref<OstrelDocument>::borrow(start->_doc);
    walk.document = document.get();
    xmlNode* top = start->_c_node;
    for (xmlNode* node = top; node; node = nextInDocumentOrder(node, top)) {
        if (node->type == XML_ELEMENT_NODE && _annotate_element(node, walk) < 0) return -1;
    }
    return 0;
}

// ------------------------------------------------------------ the functions

// The truth values of flags, in order; false when a truth test fails.
bool truthOf(std::initializer_list<std::pair<PyObject*, bool*>> flags) noexcept {
    for (const auto& flag : flags) {
        int truth = PyObject_IsTrue(flag.first);
        if (truth < 0) return false;
        *flag.second = truth != 0;
    }
    return true;
}

// The common part of the three annotating functions, once their flags are
// taken: the start element first, then the flags, then the walk.
template <class TakeFlags>
ObjRef annotateTree(PyObject* elementOrTree, TakeFlags takeFlags, PyObject* emptyType,
                    PyObject* emptyPytype) noexcept {
    if (!stateIsLive()) return nullptr;
    Ref<OstrelElement> start = Ref<OstrelElement>::steal(tree.rootNodeOrRaise(elementOrTree));
    if (!start) return nullptr;
    Walk walk;
    if (!takeFlags(walk) || _annotate(start.get(), walk, emptyType, emptyPytype) < 0) return nullptr;
    return ObjRef::borrow(Py_None);
}

const ostrel::Signature kAnnotate{
    "annotate",
    {arg("element_or_tree"), keywordOnly("ignore_old", "True"), keywordOnly("ignore_xsi", "False"),
     keywordOnly("empty_pytype", "None"), keywordOnly("empty_type", "None"), keywordOnly("annotate_xsi", "0"),
     keywordOnly("annotate_pytype", "1")}};
const ostrel::Signature kXsiannotate{
    "xsiannotate",
    {arg("element_or_tree"), keywordOnly("ignore_old", "False"), keywordOnly("ignore_pytype", "False"),
     keywordOnly("empty_type", "None")}};
const ostrel::Signature kPyannotate{
    "pyannotate",
    {arg("element_or_tree"), keywordOnly("ignore_old", "False"), keywordOnly("ignore_xsi", "False"),
     keywordOnly("empty_pytype", "None")}};
const ostrel::Signature kDeannotate{
    "deannotate",
    {arg("element_or_tree"), keywordOnly("pytype", "True"), keywordOnly("xsi", "True"),
     keywordOnly("xsi_nil", "False"), keywordOnly("cleanup_namespaces", "False")}};

constexpr const char* kAnnotateDoc =
    "\n\n"
    "Recursively annotates the elements of an XML tree with the type\n"
    "annotation attribute (annotate_pytype, on by default) and xsi:type\n"
    "(annotate_xsi, off by default).\n\n"
    "Each element's type is taken from xsi:nil=\"true\", from a confirmed\n"
    "xsi:type (unless ignore_xsi is true), from a confirmed type annotation\n"
    "(unless ignore_old is true, the default) or guessed from its text.\n"
    "Elements without text get the type of the XML Schema type named by\n"
    "empty_type or, failing that, of the type named by empty_pytype.";

constexpr const char* kXsiannotateDoc =
    "\n\n"
    "Recursively annotates the elements of an XML tree with xsi:type.\n\n"
    "A confirmed xsi:type is kept unless ignore_old is true; a confirmed type\n"
    "annotation decides next unless ignore_pytype is true; otherwise the type\n"
    "is guessed from the element's text.  Elements without text get the XML\n"
    "Schema type named by empty_type.";

constexpr const char* kPyannotateDoc =
    "\n\n"
    "Recursively annotates the elements of an XML tree with the type\n"
    "annotation attribute.\n\n"
    "A confirmed type annotation is kept unless ignore_old is true; a\n"
    "confirmed xsi:type decides first unless ignore_xsi is true; otherwise the\n"
    "type is guessed from the element's text.  Elements without text get the\n"
    "type named by empty_pytype.";

constexpr const char* kDeannotateDoc =
    "\n\n"
    "Recursively removes the type annotation attributes (pytype), xsi:type\n"
    "(xsi) and xsi:nil (xsi_nil, off by default) from an element or tree.\n\n"
    "With cleanup_namespaces, namespace declarations that are no longer used\n"
    "are removed as well.";

PyObject* annotate(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *elementOrTree = nullptr, *ignoreOld = nullptr, *ignoreXsi = nullptr, *emptyPytype = nullptr,
             *emptyType = nullptr, *annotateXsi = nullptr, *annotatePytype = nullptr;
    if (!kAnnotate.parse(args, kwargs, elementOrTree, ignoreOld, ignoreXsi, emptyPytype, emptyType, annotateXsi,
                         annotatePytype))
        return nullptr;
    auto takeFlags = [&](Walk& walk) {
        return truthOf({{ignoreOld, &walk.ignorePytype},
                        {ignoreXsi, &walk.ignoreXsi},
                        {annotateXsi, &walk.writeXsi},
                        {annotatePytype, &walk.writePytype}});
    };
    return annotateTree(elementOrTree, takeFlags, emptyType, emptyPytype).release();
}

PyObject* xsiannotate(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *elementOrTree = nullptr, *ignoreOld = nullptr, *ignorePytype = nullptr, *emptyType = nullptr;
    if (!kXsiannotate.parse(args, kwargs, elementOrTree, ignoreOld, ignorePytype, emptyType)) return nullptr;
    auto takeFlags = [&](Walk& walk) {
        walk.writeXsi = true;
        return truthOf({{ignoreOld, &walk.ignoreXsi}, {ignorePytype, &walk.ignorePytype}});
    };
    return annotateTree(elementOrTree, takeFlags, emptyType, Py_None).release();
}

PyObject* pyannotate(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *elementOrTree = nullptr, *ignoreOld = nullptr, *ignoreXsi = nullptr, *emptyPytype = nullptr;
    if (!kPyannotate.parse(args, kwargs, elementOrTree, ignoreOld, ignoreXsi, emptyPytype)) return nullptr;
    auto takeFlags = [&](Walk& walk) {
        walk.writePytype = true;
        return truthOf({{ignoreOld, &walk.ignorePytype}, {ignoreXsi, &walk.ignoreXsi}});
    };
    return annotateTree(elementOrTree, takeFlags, Py_None, emptyPytype).release();
}

// The Clark names deannotate strips, in order.  PYTYPE_ATTRIBUTE is read
// from the module at each call, so rebinding it changes what goes.
ObjRef strippedNames(bool pytype, bool xsi, bool xsiNil) noexcept {
    ObjRef names = ObjRef::steal(PyList_New(0));
    if (!names) return nullptr;
    if (pytype) {
        ObjRef attribute = pytypeAttribute();
        if (!attribute || PyList_Append(names.get(), attribute.get()) < 0) return nullptr;
    }
    if (xsi && PyList_Append(names.get(), state._xsiTypeAttr) < 0) return nullptr;
    if (xsiNil && PyList_Append(names.get(), state._xsiNilAttr) < 0) return nullptr;
    return names;
}

PyObject* deannotate(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *elementOrTree = nullptr, *pytypeFlag = nullptr, *xsiFlag = nullptr, *xsiNilFlag = nullptr,
             *cleanupFlag = nullptr;
    if (!kDeannotate.parse(args, kwargs, elementOrTree, pytypeFlag, xsiFlag, xsiNilFlag, cleanupFlag)) return nullptr;
    if (!stateIsLive()) return nullptr;
    bool pytype, xsi, xsiNil, cleanup;
    if (!truthOf({{pytypeFlag, &pytype}, {xsiFlag, &xsi}, {xsiNilFlag, &xsiNil}, {cleanupFlag, &cleanup}}))
        return nullptr;
    ObjRef names = strippedNames(pytype, xsi, xsiNil);
    if (!names || PyList_Insert(names.get(), 0, elementOrTree) < 0) return nullptr;
    ObjRef callArgs = ObjRef::steal(PyList_AsTuple(names.get()));
    if (!callArgs) return nullptr;
    ObjRef stripped = ObjRef::steal(PyObject_Call(state._treeStripAttributes, callArgs.get(), nullptr));
    if (!stripped) return nullptr;
    if (cleanup) {
        ObjRef cleaned = ObjRef::steal(PyObject_CallFunctionObjArgs(state._treeCleanupNamespaces, elementOrTree, nullptr));
        if (!cleaned) return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef pyannotateDef = kPyannotate.method(pyannotate, kPyannotateDoc);
PyMethodDef xsiannotateDef = kXsiannotate.method(xsiannotate, kXsiannotateDoc);
PyMethodDef annotateDef = kAnnotate.method(annotate, kAnnotateDoc);
PyMethodDef deannotateDef = kDeannotate.method(deannotate, kDeannotateDoc);

}  // namespace

int defineAnnotationFunctions() noexcept {
    if (defineModuleFunction(&pyannotateDef) < 0 || defineModuleFunction(&xsiannotateDef) < 0) return -1;
    return defineModuleFunction(&annotateDef);
}

int defineDeannotate() noexcept { return defineModuleFunction(&deannotateDef); }

}  // namespace zezozirov
