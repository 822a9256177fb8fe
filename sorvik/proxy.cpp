// sorvik/proxy.cpp: one Python proxy per libxml2 node.
//
// node->_private points at the node's live proxy (borrowed).  A proxy's class
// is chosen once, when it is made: comments, processing instructions and
// entity references get the library's own classes (or those a
// DefaultElementClassLookup names), elements the class that the document's
// class lookup answers, which must be _Element itself or an ElementBase
// subclass.  The proxy is allocated with the class's tp_alloc (no __init__
// runs), bound and registered, and then its _init() is called; if _init
// raises, the proxy is unbound again and dropped, so no broken proxy stays
// reachable from the node; the node itself is left to the caller, alive,
// even when that drop takes the last proxies inside its subtree.  The class
// lookup and _init run Python code that may detach the node, clear its
// parent or move it to another document: the node is pinned (NodePin) until
// the proxy is made, so it is never freed under the making.
//
// A subtree that is not part of its document's tree (parent null) lives while
// any of its nodes has a proxy; the deallocation of the last proxy frees it,
// together with the element's tail text.
#include "internal.h"

namespace sorvik {

bool isElementLike(const xmlNode* node) noexcept {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_COMMENT_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
            return true;
        default:
            return false;
    }
}

namespace {

constexpr const char* kInitName = "_init";

bool isLibraryOwnClass(PyTypeObject* type) noexcept {
    return type == &ElementType || type == &CommentType || type == &ProcessingInstructionType ||
           type == &EntityType;
}

// The class a node of this type may be given.
PyTypeObject* requiredBaseFor(const xmlNode* node) noexcept {
    switch (node->type) {
        case XML_COMMENT_NODE: return &CommentType;
        case XML_PI_NODE: return &ProcessingInstructionType;
        case XML_ENTITY_REF_NODE: return &EntityType;
        default: return &ElementBaseType;
    }
}

int checkProxyClass(PyObject* cls, const xmlNode* node) noexcept {
    if (PyType_Check(cls)) {
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
        PyTypeObject* base = requiredBaseFor(node);
        if (PyType_IsSubtype(type, base)) return 0;
        if (base == &ElementBaseType && type == &ElementType) return 0;
    }
    const char* answer = PyType_Check(cls) ? reinterpret_cast<PyTypeObject*>(cls)->tp_name : Py_TYPE(cls)->tp_name;
    PyErr_Format(PyExc_TypeError, "element class lookup answered %.200s%s, not a subclass of %.200s", answer,
                 PyType_Check(cls) ? "" : " instance", requiredBaseFor(node)->tp_name);
    return -1;
}

// Undoes the registration of a proxy whose set-up failed, so that dropping
// it leaves the node as it was before elementFactory was called.
void unbindProxy(OstrelElement* proxy, xmlNode* node) noexcept {
    if (node->_private == proxy) node->_private = nullptr;
    proxy->_c_node = nullptr;
}

// Interned, so that the interpreter's attribute cache answers for it; made
// on first use.
ostrel::StateRef<ModuleState> initName;

PyObject* initNameOrNull() noexcept {
    if (!initName && !initName.set(ObjRef::steal(ostrel::compat::internedString(kInitName)))) return nullptr;
    return initName;
}

// Classes whose _init is called as the function of their method, without
// looking it up on each new proxy (a lookup that makes a bound method, as the
// classes' attribute access is their own).  A class qualifies when its
// attribute access is written in C (no __getattribute__ or __getattr__ of
// Python code), its _init is a method without parameters, and the lookup on
// its first proxy gave exactly that method bound to the proxy.  An entry
// holds the class's version tag, so any change to the class ends it.
class DirectInits {
public:
    static PyCFunction functionFor(PyTypeObject* type, PyObject* descriptor) noexcept {
        const Entry& entry = entries_[slotOf(type)];
        if (entry.type != type || entry.version != type->tp_version_tag || !type->tp_version_tag) return nullptr;
        return noArgumentsFunction(descriptor);
    }

    // Could the class qualify, once a lookup confirmed it?
    static bool mayQualify(PyTypeObject* type, PyObject* descriptor) noexcept {
        return hasVersion(type) && attributeAccessIsNative(type) && noArgumentsFunction(descriptor);
    }

    // Takes note of a lookup of _init on a new proxy of a class that may qualify.
    static void noteLookup(PyTypeObject* type, PyObject* descriptor, PyObject* proxy, PyObject* found) noexcept {
        if (!mayQualify(type, descriptor)) return;
        const PyMethodDef* method = reinterpret_cast<PyMethodDescrObject*>(descriptor)->d_method;
        if (!PyCFunction_Check(found) || reinterpret_cast<PyCFunctionObject*>(found)->m_ml != method ||
            PyCFunction_GET_SELF(found) != proxy)
            return;
        entries_[slotOf(type)] = Entry{type, type->tp_version_tag};
    }

private:
    struct Entry {
        PyTypeObject* type;
        unsigned int version;
    };

    static bool hasVersion(PyTypeObject* type) noexcept {
#if OSTREL_PY2
        if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return false;
#endif
        return type->tp_version_tag != 0;
    }

    // No class on the way up from type to the first one defined in C
    // replaced the attribute access: Python code that defines
    // __getattribute__ or __getattr__ installs a hook of its own.
    static bool attributeAccessIsNative(PyTypeObject* type) noexcept {
        PyTypeObject* base = type;
        while (base && PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE)) base = base->tp_base;
        return base && type->tp_getattro == base->tp_getattro;
    }

    static PyCFunction noArgumentsFunction(PyObject* descriptor) noexcept {
        if (!descriptor || Py_TYPE(descriptor) != ostrel::compat::methodDescriptorType()) return nullptr;
        const PyMethodDef* method = reinterpret_cast<PyMethodDescrObject*>(descriptor)->d_method;
        return (method->ml_flags & ~METH_COEXIST) == METH_NOARGS ? method->ml_meth : nullptr;
    }

    static size_t slotOf(const PyTypeObject* type) noexcept {
        return (reinterpret_cast<uintptr_t>(type) >> 4) % kEntries;
    }

    static constexpr size_t kEntries = 16;
    static inline Entry entries_[kEntries] = {};
};

// The method call itself, as the interpreter calls a method without
// parameters.
int callWithoutArguments(PyCFunction function, PyObject* proxy) noexcept {
    if (Py_EnterRecursiveCall(const_cast<char*>(" while calling a Python object"))) return -1;
    ObjRef result = ObjRef::steal(function(proxy, nullptr));
    Py_LeaveRecursiveCall();
    return result ? 0 : -1;
}

int callInit(PyObject* proxy) noexcept {
    PyTypeObject* type = Py_TYPE(proxy);
    if (isLibraryOwnClass(type)) return 0;
    PyObject* name = initNameOrNull();
    if (!name) return -1;
    // A class that does not override _init inherits the library's no-op; the
    // call is skipped then, which matters for trees with many proxies.
    ObjRef descriptor = ObjRef::borrow(_PyType_Lookup(type, name));
    if (descriptor.get() == _PyType_Lookup(&ElementType, name)) return 0;
    if (PyCFunction function = DirectInits::functionFor(type, descriptor.get()))
        return callWithoutArguments(function, proxy);
    if (!DirectInits::mayQualify(type, descriptor.get())) {
        ObjRef result = ObjRef::steal(ostrel::compat::callMethodNoArgs(proxy, name));
        return result ? 0 : -1;
    }
    ObjRef method = ObjRef::steal(PyObject_GetAttr(proxy, name));
    if (!method) return -1;
    DirectInits::noteLookup(type, descriptor.get(), proxy, method.get());
    ObjRef result = ObjRef::steal(PyObject_CallObject(method.get(), nullptr));
    return result ? 0 : -1;
}

OstrelDocument* ownerOf(xmlNode* node) noexcept {
    return node->doc ? static_cast<OstrelDocument*>(node->doc->_private) : nullptr;
}

bool subtreeHasProxy(xmlNode* top) noexcept {
    xmlNode* node = top;
    while (node) {
        if (node->_private && isElementLike(node)) return true;
        if (node->children && node->type != XML_ENTITY_REF_NODE) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) node = node->parent;
        if (node == top) break;
        node = node->next;
    }
    return false;
}

// The node's proxy unless that proxy is being deallocated: weak reference
// callbacks and the attributes of a subclass dropped then run Python code
// that may ask for the node again, and must get a new proxy, not the dying
// one.  The dying proxy lets go of the node, which the new one then keeps.
OstrelElement* liveProxyOf(xmlNode* node) noexcept {
    OstrelElement* proxy = proxyOf(node);
    if (!proxy || Py_REFCNT(reinterpret_cast<PyObject*>(proxy)) > 0) return proxy;
    node->_private = nullptr;
    proxy->_c_node = nullptr;
    return nullptr;
}

}  // namespace

// The live pins, in no particular order: threads interleave their pins
// whenever Python code they run lets another thread go on.
NodePin* livePins = nullptr;  // shared by NodePin, isPinned and followMovedPins

bool isPinned(xmlNode* top) noexcept {
    for (NodePin* pin = livePins; pin; pin = pin->next_)
        if (pin->node() && subtreeTop(pin->node()) == top) return true;
    return false;
}

Ref<OstrelElement> elementFactory(OstrelDocument* doc, xmlNode* node) noexcept {
    if (!node || !doc) {
        PyErr_SetString(PyExc_ValueError, "no node or document to make a proxy for");
        return nullptr;
    }
    if (OstrelElement* existing = liveProxyOf(node)) return Ref<OstrelElement>::borrow(existing);
    // The proxy must hold the document that owns the node, whatever the
    // caller passed: holding another would let the owner free the node.
    if (OstrelDocument* owner = ownerOf(node)) doc = owner;
    if (!isElementLike(node)) {
        PyErr_SetString(PyExc_TypeError, "only elements, comments, processing instructions and entities have proxies");
        return nullptr;
    }
    // The lookup and _init run Python code, which may detach the node, clear
    // its parent, move it to another document or drop its document.
    NodePin pin(node);
    ObjRef cls = lookupElementClass(doc, node);
    if (!cls || checkProxyClass(cls.get(), node) < 0) return nullptr;
    // The lookup may have run Python code that made this node's proxy.
    if (OstrelElement* existing = liveProxyOf(node)) return Ref<OstrelElement>::borrow(existing);
    if (OstrelDocument* owner = ownerOf(node)) doc = owner;  // it may have moved meanwhile
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    Ref<OstrelElement> proxy = ostrel::stealAs<OstrelElement>(type->tp_alloc(type, 0));
    if (!proxy) return nullptr;
    proxy->_doc = Ref<OstrelDocument>::borrow(doc).release();
    proxy->_c_node = node;
    node->_private = proxy.get();
    if (callInit(proxy.obj()) < 0) {
        unbindProxy(proxy.get(), node);
        proxy.reset();
        return nullptr;
    }
    return proxy;
}

void unregisterProxy(OstrelElement* proxy) noexcept {
    xmlNode* node = proxy->_c_node;
    if (!node) return;
    proxy->_c_node = nullptr;
    if (node->_private != proxy) return;
    node->_private = nullptr;
    attemptDeallocation(node);
}

void attemptDeallocation(xmlNode* node) noexcept {
    xmlNode* top = subtreeTop(node);
    if (top->parent) return;  // part of its document's tree
    if (subtreeHasProxy(top) || isPinned(top)) return;
    freeDetachedSubtree(top);
}

void freeDetachedSubtree(xmlNode* top) noexcept {
    // The element's tail text travels with a detached element; it goes too.
    xmlNode* tail = top->next;
    while (tail && (tail->type == XML_TEXT_NODE || tail->type == XML_CDATA_SECTION_NODE)) {
        xmlNode* next = tail->next;
        xmlUnlinkNode(tail);
        xmlFreeNode(tail);
        tail = next;
    }
    unlinkNode(top);
    xmlFreeNode(top);
}

NodePin::NodePin(xmlNode* node) noexcept : node_(node), doc_(node ? ownerOf(node) : nullptr) {
    Py_XINCREF(reinterpret_cast<PyObject*>(doc_));
    next_ = livePins;
    if (livePins) livePins->prev_ = this;
    livePins = this;
}

NodePin::~NodePin() {
    if (next_) next_->prev_ = prev_;
    if (prev_) prev_->next_ = next_;
    else livePins = next_;
    // Freeing reads the document, which the pin may hold last.
    if (node_) attemptDeallocation(node_);
    Py_XDECREF(reinterpret_cast<PyObject*>(doc_));
}

void followMovedPins(OstrelDocument* doc) noexcept {
    for (NodePin* pin = livePins; pin; pin = pin->next_) {
        if (!pin->node_ || pin->doc_ == doc || pin->node_->doc != doc->_c_doc) continue;
        // The old document stays held by the caller of the move.
        Py_INCREF(reinterpret_cast<PyObject*>(doc));
        Py_XDECREF(reinterpret_cast<PyObject*>(pin->doc_));
        pin->doc_ = doc;
    }
}

int assertValidNode(OstrelElement* element) noexcept {
    if (element && element->_c_node) return 0;
    PyErr_Format(PyExc_AssertionError, "invalid Element proxy at %p", static_cast<void*>(element));
    return -1;
}

}  // namespace sorvik
