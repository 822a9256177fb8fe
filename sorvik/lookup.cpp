// sorvik/lookup.cpp: element class lookups: ElementClassLookup, FallbackElementClassLookup,
// DefaultElementClassLookup and the dispatch that picks a new proxy's class.
//
// A lookup object carries a native lookup function (lookup object, document,
// node) -> class.  A document's class comes from its parser's lookup, else
// from the global default that setElementClassLookupFunction installs
// (initially the default lookup, answering _Element).  A bare
// ElementClassLookup has no function and answers as the default lookup.
// DefaultElementClassLookup(element=None, comment=None, pi=None, entity=None)
// answers the classes it was given; its comment, pi and entity classes apply
// when it is the lookup in charge.  Other lookups are asked about elements
// only, so comments, processing instructions and entity references keep the
// library's classes under them.  No namespace class registry exists: the
// namespace lookup function answers as the fallback (or default) lookup.
#include "internal.h"

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"

namespace sorvik {

// Chooses the Python class of a new proxy from the kind of its libxml2 node. lookupElementClass is
// the entry: it takes a native function and its state object from the document's parser, or else
// from the global pair, then answers through lookupDefaultElementClass or calls that function. A
// fallback lookup stores the next lookup beside that lookup's native function, so an element
// request runs down the chain by plain calls. The raw functions return a new reference, which
// ObjRef takes over on the C++ side. readyLookupTypes has to run first, as it readies the types
// and installs the global default.
PyTypeObject ElementClassLookupType;
PyTypeObject FallbackElementClassLookupType;
PyTypeObject DefaultElementClassLookupType;

namespace {

// The base struct has to stay first, because the same pointer is cast to PyObject,
// OstrelElementClassLookup and DefaultLookup. The four class fields hold owned references. They
// are null until defaultInit has run and again after defaultClear, and readers treat null like
// None: the library's class applies.
struct DefaultLookup {
    OstrelElementClassLookup base;
    PyObject* elementClass;
    PyObject* commentClass;
    PyObject* piClass;
    PyObject* entityClass;
};

// The global default lookup; a released state (the module freed) falls back
// on the library's default lookup, since the function installed with it may
// need its state.
_element_class_lookup_function globalFunction = nullptr;
// Tested before globalFunction is read, so that a function never runs with a state that has
// already been released.
ostrel::StateRef<ModuleState> globalState;

ObjRef newClassRef(PyTypeObject* type) noexcept { return ObjRef::borrow(reinterpret_cast<PyObject*>(type)); }

// The switch picks two things per node kind: the lookup's own class and the library class to use
// without one. A null lookup gives the library's classes throughout. With comment=C and
// element=None, a comment node answers C and an element node answers ElementType. The node must
// not be null; it is read at once.
ObjRef defaultClassFor(const xmlNode* node, DefaultLookup* lookup) noexcept {
    PyObject* chosen = nullptr;
    PyTypeObject* fallback = &ElementType;
    switch (node->type) {
        case XML_COMMENT_NODE:
            chosen = lookup ? lookup->commentClass : nullptr;
            fallback = &CommentType;
            break;
        case XML_PI_NODE:
            chosen = lookup ? lookup->piClass : nullptr;
            fallback = &ProcessingInstructionType;
            break;
        case XML_ENTITY_REF_NODE:
            chosen = lookup ? lookup->entityClass : nullptr;
            fallback = &EntityType;
            break;
        default:
            chosen = lookup ? lookup->elementClass : nullptr;
    }
    // Null (no __init__ yet, or cleared) and None (nothing chosen) both fall through to the
    // library class.
    if (chosen && chosen != Py_None) return ObjRef::borrow(chosen);
    return newClassRef(fallback);
}

// The native functions that lookup objects carry hand out raw references.
PyObject* lookupViaFallback(PyObject* state, OstrelDocument* doc, xmlNode* node) noexcept {
    return callLookupFallback(reinterpret_cast<OstrelFallbackElementClassLookup*>(state), doc, node).release();
}

// Also serves as a marker: lookupElementClass compares function pointers with it to recognise the
// default lookup, which may answer for comments, processing instructions and entity references
// too.
PyObject* lookupDefaultForDocument(PyObject* state, OstrelDocument* doc, xmlNode* node) noexcept {
    return lookupDefaultElementClass(state, reinterpret_cast<PyObject*>(doc), node).release();
}

// ------------------------------------------------------------ types

PyObject* lookupNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    // tp_alloc returns zeroed memory, so a bare ElementClassLookup keeps a null _lookup_function,
    // which the callers read as the default lookup, and a DefaultLookup starts with null classes.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    OstrelElementClassLookup* lookup = reinterpret_cast<OstrelElementClassLookup*>(self);
    if (PyType_IsSubtype(type, &DefaultElementClassLookupType)) lookup->_lookup_function = lookupDefaultForDocument;
    else if (PyType_IsSubtype(type, &FallbackElementClassLookupType)) {
        OstrelFallbackElementClassLookup* fallback = reinterpret_cast<OstrelFallbackElementClassLookup*>(self);
        // Set here and not in __init__, so that a Python subclass which never calls the base
        // __init__ still has a working lookup that falls back on the default one.
        lookup->_lookup_function = lookupViaFallback;
        Py_INCREF(Py_None);
        fallback->fallback = Py_None;
        fallback->_fallback_function = lookupDefaultForDocument;
    }
    return self;
}

// The base holds no object references, yet a type with Py_TPFLAGS_HAVE_GC needs a traverse
// function.
int baseTraverse(PyObject*, visitproc, void*) noexcept { return 0; }
int baseClear(PyObject*) noexcept { return 0; }

void baseDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    Py_TYPE(self)->tp_free(self);
}

int fallbackTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<OstrelFallbackElementClassLookup*>(self)->fallback);
    return 0;
}

int fallbackClear(PyObject* self) noexcept {
    ostrel::clearSlot(&reinterpret_cast<OstrelFallbackElementClassLookup*>(self)->fallback);
    return 0;
}

void fallbackDealloc(PyObject* self) noexcept {
    // Untracking comes first, so that a collection started by the steps below cannot traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    OstrelFallbackElementClassLookup* lookup = reinterpret_cast<OstrelFallbackElementClassLookup*>(self);
    // Weak references are cleared while the fallback is still in place, because their callbacks
    // can run Python code.
    if (lookup->_weakreflist) PyObject_ClearWeakRefs(self);
    fallbackClear(self);
    Py_TYPE(self)->tp_free(self);
}

// Shared by __init__ and set_fallback, so both keep chains free of cycles. It walks from the new
// fallback towards the chain's end and refuses if it meets self. If b falls back on a, then
// a.set_fallback(b) visits b, then a, and raises ValueError; a.set_fallback(a) fails at the first
// link. Nothing is changed until all the checks have passed, so a refused call leaves the old
// fallback working.
int installFallback(OstrelFallbackElementClassLookup* self, PyObject* fallback) noexcept {
    if (fallback != Py_None && !PyObject_TypeCheck(fallback, &ElementClassLookupType)) {
        PyErr_SetString(PyExc_TypeError, "fallback must be an ElementClassLookup instance or None");
        return -1;
    }
    // A chain that leads back to this lookup would recurse without end.
    for (PyObject* link = fallback; link != Py_None && PyObject_TypeCheck(link, &FallbackElementClassLookupType);
         link = reinterpret_cast<OstrelFallbackElementClassLookup*>(link)->fallback) {
        if (link == reinterpret_cast<PyObject*>(self)) {
            PyErr_SetString(PyExc_ValueError, "a lookup cannot fall back on itself");
            return -1;
        }
        // A null link ends the chain. Without this stop the loop condition would pass null to
        // PyObject_TypeCheck, which dereferences it.
        if (!reinterpret_cast<OstrelFallbackElementClassLookup*>(link)->fallback) break;
    }
    _element_class_lookup_function function = lookupDefaultForDocument;
    if (fallback != Py_None) {
        // The function is copied at this point, not read again at each lookup. A bare
        // ElementClassLookup has none, so the default function stands in and, finding no
        // DefaultLookup as its state, answers the library's class.
        function = reinterpret_cast<OstrelElementClassLookup*>(fallback)->_lookup_function;
        if (!function) function = lookupDefaultForDocument;
    }
    // The slot takes over a reference of its own. Taking it before the old value is dropped also
    // keeps the object alive when the same fallback is set again.
    Py_INCREF(fallback);
    ostrel::replaceSlot(&self->fallback, fallback);
    // Function and slot belong together: callLookupFallback passes the slot's object to this
    // function as its state, and the function may cast it to its own struct.
    self->_fallback_function = function;
    return 0;
}

const ostrel::Signature kFallbackInit{
    "FallbackElementClassLookup", {ostrel::arg("fallback", "None")}, ostrel::Signature::withSelf};

int fallbackInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* fallback;
    if (!kFallbackInit.parse(args, kwargs, fallback)) return -1;
    return installFallback(reinterpret_cast<OstrelFallbackElementClassLookup*>(self), fallback);
}

PyObject* setFallback(PyObject* self, PyObject* lookup) noexcept {
    if (installFallback(reinterpret_cast<OstrelFallbackElementClassLookup*>(self), lookup) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* getFallback(PyObject* self, void*) noexcept {
    PyObject* fallback = reinterpret_cast<OstrelFallbackElementClassLookup*>(self)->fallback;
    return ObjRef::borrow(fallback ? fallback : Py_None).release();
}

PyMethodDef fallbackMethods[] = {
    {"set_fallback", setFallback, METH_O,
     "set_fallback(self, lookup)\n\nSets the lookup asked when this one has no answer of its own."},
    {nullptr, nullptr, 0, nullptr},
};

// The property has no setter, so assignment from Python cannot bypass installFallback, which
// checks for cycles and updates the stored function.
PyGetSetDef fallbackProperties[] = {
    {const_cast<char*>("fallback"), getFallback, nullptr, const_cast<char*>("The fallback lookup, or None."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

DefaultLookup* asDefault(PyObject* self) noexcept { return reinterpret_cast<DefaultLookup*>(self); }

// A chosen class can refer back to the lookup, for example through a class attribute. Visiting all
// four fields lets the collector find such cycles.
int defaultTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    DefaultLookup* lookup = asDefault(self);
    Py_VISIT(lookup->elementClass);
    Py_VISIT(lookup->commentClass);
    Py_VISIT(lookup->piClass);
    Py_VISIT(lookup->entityClass);
    return 0;
}

int defaultClear(PyObject* self) noexcept {
    DefaultLookup* lookup = asDefault(self);
    ostrel::clearSlot(&lookup->elementClass);
    ostrel::clearSlot(&lookup->commentClass);
    ostrel::clearSlot(&lookup->piClass);
    ostrel::clearSlot(&lookup->entityClass);
    return 0;
}

void defaultDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    defaultClear(self);
    Py_TYPE(self)->tp_free(self);
}

// The class given for one node kind: None (the library's class) or a
// subclass of required (or required itself when allowSelf).
int checkChosenClass(PyObject* cls, PyTypeObject* required, PyTypeObject* alsoAllowed, const char* what) noexcept {
    if (cls == Py_None) return 0;
    if (PyType_Check(cls)) {
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
        // ElementType passes for "element" only through alsoAllowed, by identity; a class derived
        // from it must also derive from ElementBaseType. For the other kinds alsoAllowed is null
        // and matches nothing, while the required class itself passes because a type counts as its
        // own subtype.
        if (PyType_IsSubtype(type, required) || type == alsoAllowed) return 0;
    }
    PyErr_Format(PyExc_TypeError, "%s class must be a subclass of %.200s", what, required->tp_name);
    return -1;
}

const ostrel::Signature kDefaultInit{"DefaultElementClassLookup",
                                     {ostrel::arg("element", "None"), ostrel::arg("comment", "None"),
                                      ostrel::arg("pi", "None"), ostrel::arg("entity", "None")},
                                     ostrel::Signature::withSelf};

int defaultInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *element, *comment, *pi, *entity;
    if (!kDefaultInit.parse(args, kwargs, element, comment, pi, entity)) return -1;
    // All four arguments are checked before any slot is written, so a bad entity class cannot
    // leave a new element class behind.
    if (checkChosenClass(element, &ElementBaseType, &ElementType, "element") < 0 ||
        checkChosenClass(comment, &CommentType, nullptr, "comment") < 0 ||
        checkChosenClass(pi, &ProcessingInstructionType, nullptr, "pi") < 0 ||
        checkChosenClass(entity, &EntityType, nullptr, "entity") < 0)
        return -1;
    DefaultLookup* lookup = asDefault(self);
    // Both arrays must list the kinds in the same order, since the loop pairs them by index.
    PyObject* chosen[] = {element, comment, pi, entity};
    PyObject** slots[] = {&lookup->elementClass, &lookup->commentClass, &lookup->piClass, &lookup->entityClass};
    for (int i = 0; i < 4; ++i) {
        Py_INCREF(chosen[i]);
        ostrel::replaceSlot(slots[i], chosen[i]);
    }
    return 0;
}

// Instantiated once per property with the field and its library class. It reports the class in
// effect, so a lookup made with pi=None shows ProcessingInstructionType, not None.
template <PyObject* DefaultLookup::*Field, PyTypeObject* Library>
PyObject* chosenClass(PyObject* self, void*) noexcept {
    PyObject* cls = asDefault(self)->*Field;
    if (!cls || cls == Py_None) return newClassRef(Library).release();
    return ObjRef::borrow(cls).release();
}

PyGetSetDef defaultProperties[] = {
    {const_cast<char*>("element_class"), chosenClass<&DefaultLookup::elementClass, &ElementType>, nullptr,
     const_cast<char*>("The class of element proxies."), nullptr},
    {const_cast<char*>("comment_class"), chosenClass<&DefaultLookup::commentClass, &CommentType>, nullptr,
     const_cast<char*>("The class of comment proxies."), nullptr},
    {const_cast<char*>("pi_class"), chosenClass<&DefaultLookup::piClass, &ProcessingInstructionType>, nullptr,
     const_cast<char*>("The class of processing instruction proxies."), nullptr},
    {const_cast<char*>("entity_class"), chosenClass<&DefaultLookup::entityClass, &EntityType>, nullptr,
     const_cast<char*>("The class of entity reference proxies."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The state may be null, None or another kind of lookup; anything but a DefaultElementClassLookup
// selects the library's classes. The type check has to come before the cast, as the class fields
// exist only in that struct.
ObjRef lookupDefaultElementClass(PyObject* state, PyObject*, xmlNode* node) noexcept {
    if (!node) {
        PyErr_SetString(PyExc_ValueError, "no node to look up a class for");
        return ObjRef();
    }
    DefaultLookup* lookup = state && PyObject_TypeCheck(state, &DefaultElementClassLookupType) ? asDefault(state)
                                                                                                : nullptr;
    return defaultClassFor(node, lookup);
}

ObjRef lookupNamespaceElementClass(PyObject* state, PyObject* doc, xmlNode* node) noexcept {
    if (state && PyObject_TypeCheck(state, &FallbackElementClassLookupType))
        return callLookupFallback(reinterpret_cast<OstrelFallbackElementClassLookup*>(state),
                                  reinterpret_cast<OstrelDocument*>(doc), node);
    return lookupDefaultElementClass(state, doc, node);
}

// Takes one step down the chain. With F1 falling back on F2, and F2 on a default lookup whose
// element class is C, the call for F1 runs lookupViaFallback with F2, which comes back here and
// runs lookupDefaultForDocument with the default lookup, giving C.
ObjRef callLookupFallback(OstrelFallbackElementClassLookup* lookup, OstrelDocument* doc, xmlNode* node) noexcept {
    if (!lookup) {
        PyErr_SetString(PyExc_TypeError, "no lookup");
        return ObjRef();
    }
    PyObject* fallback = lookup->fallback ? lookup->fallback : Py_None;
    if (!lookup->_fallback_function) return lookupDefaultElementClass(fallback, reinterpret_cast<PyObject*>(doc), node);
    return ObjRef::steal(lookup->_fallback_function(fallback, doc, node));
}

// A null state is stored as None, and a null function is accepted: lookupElementClass then answers
// as the default lookup with that state.
void setElementClassLookupFunction(_element_class_lookup_function function, PyObject* state) noexcept {
    globalState.set(ObjRef::borrow(state ? state : Py_None));
    globalFunction = function;
}

ObjRef lookupElementClass(OstrelDocument* doc, xmlNode* node) noexcept {
    PyObject* lookup = doc ? parserClassLookup(documentParser(doc)) : nullptr;
    _element_class_lookup_function function = nullptr;
    PyObject* state = nullptr;
    if (lookup) {
        function = reinterpret_cast<OstrelElementClassLookup*>(lookup)->_lookup_function;
        state = lookup;
    } else {
        function = globalState ? globalFunction : nullptr;
        state = globalState ? globalState.get() : Py_None;
    }
    bool askDefault = !function || function == lookupDefaultForDocument;
    // This branch comes before the node type test because a DefaultElementClassLookup in charge
    // also answers for nodes that are not elements.
    if (askDefault) return lookupDefaultElementClass(state, reinterpret_cast<PyObject*>(doc), node);
    if (node->type != XML_ELEMENT_NODE) return defaultClassFor(node, nullptr);
    ObjRef keep = ObjRef::borrow(state);  // the lookup may drop its last other reference
    ObjRef cls = ObjRef::steal(function(state, doc, node));
    // A null result without an exception would surface in Python as an obscure SystemError, so a
    // clear error is set instead.
    if (!cls && !PyErr_Occurred())
        PyErr_SetString(PyExc_TypeError, "element class lookup gave no class and set no error");
    return cls;
}

int readyLookupTypes(PyObject* module) noexcept {
    const ostrel::TypeSpec baseSpec{
        "ostrel.sorvik.ElementClassLookup",
        "ElementClassLookup(self)\n\nBase of the element class lookups: holds the native function that chooses "
        "the class of each new element proxy.",
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        nullptr,
        sizeof(OstrelElementClassLookup),
        {{ostrel::Slot::tp_new, lookupNew},
         {ostrel::Slot::tp_dealloc, baseDealloc},
         {ostrel::Slot::tp_traverse, baseTraverse},
         {ostrel::Slot::tp_clear, baseClear}},
        nullptr, nullptr, nullptr, {}, 0, 0,
    };
    const ostrel::TypeSpec fallbackSpec{
        "ostrel.sorvik.FallbackElementClassLookup",
        kFallbackInit.doc("\n\nA lookup that asks another lookup (the default one when None) for what it does not "
                          "decide itself."),
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        &ElementClassLookupType,
        sizeof(OstrelFallbackElementClassLookup),
        {{ostrel::Slot::tp_new, lookupNew},
         {ostrel::Slot::tp_init, fallbackInit},
         {ostrel::Slot::tp_dealloc, fallbackDealloc},
         {ostrel::Slot::tp_traverse, fallbackTraverse},
         {ostrel::Slot::tp_clear, fallbackClear}},
        fallbackMethods, fallbackProperties, nullptr, {}, 0,
        offsetof(OstrelFallbackElementClassLookup, _weakreflist),
    };
    const ostrel::TypeSpec defaultSpec{
        "ostrel.sorvik.DefaultElementClassLookup",
        kDefaultInit.doc("\n\nA lookup that answers one class per node kind; None keeps the library's own class."),
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        &ElementClassLookupType,
        sizeof(DefaultLookup),
        {{ostrel::Slot::tp_new, lookupNew},
         {ostrel::Slot::tp_init, defaultInit},
         {ostrel::Slot::tp_dealloc, defaultDealloc},
         {ostrel::Slot::tp_traverse, defaultTraverse},
         {ostrel::Slot::tp_clear, defaultClear}},
        nullptr, defaultProperties, nullptr, {}, 0, 0,
    };
    // The order matters: the other two name ElementClassLookupType as their base, so it is readied
    // first. The chain stops at the first failure.
    if (ostrel::readyType(ElementClassLookupType, baseSpec) < 0 ||
        ostrel::addType(module, &ElementClassLookupType) < 0 ||
        ostrel::readyType(FallbackElementClassLookupType, fallbackSpec) < 0 ||
        ostrel::addType(module, &FallbackElementClassLookupType) < 0 ||
        ostrel::readyType(DefaultElementClassLookupType, defaultSpec) < 0 ||
        ostrel::addType(module, &DefaultElementClassLookupType) < 0)
        return -1;
    setElementClassLookupFunction(lookupDefaultForDocument, Py_None);
    return 0;
}

}  // namespace sorvik
