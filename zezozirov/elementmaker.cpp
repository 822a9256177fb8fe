// zezozirov/elementmaker.cpp: ElementMaker and its per-tag callers, trees built in one expression.
//
// maker.tag (or maker("tag")) gives a caller for that tag; calling it makes
// the element from its children: text, elements, other callers, attribute
// dictionaries and values turned into text by the registry.  Callers are
// cached per maker; the cache is emptied whole before it would hold more
// than 201 entries.
#include <Python.h>

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "factories.h"
#include "parsers.h"
#include "registry.h"
#include "state.h"
#include "writers.h"

namespace zezozirov {

namespace {

using ostrel::compat::nativeString;

// Compared with the cache's size before an insertion, so the number of cached tags can reach one
// more than this.
constexpr Py_ssize_t kCacheLimit = 200;
// The formatted object is appended to this text in makerInit.
constexpr const char* kNotCallable = "argument of 'makeelement' parameter must be callable, got ";
constexpr const char* kNativeMethodsKey = "__native_methods__";
// PyCapsule_New keeps this pointer without copying the characters, and a consumer has to pass an
// equal name to get the pointer out. The string must therefore live as long as the capsule.
constexpr const char* kNativeMethodsCapsule = "ostrel.zezozirov.ElementMaker.__native_methods__";

// makerNew fills the object fields with None and makerInit replaces them. Until makerInit has run,
// maker_cache is None and not a dictionary, which cachedCaller checks for.
struct ElementMakerRecord {
    PyObject_HEAD
    PyObject* makeelement;
    // None, or the namespace in braces, ready to be put before a plain tag: namespace "urn:a" is
    // held as "{urn:a}".
    PyObject* tag_prefix;
    PyObject* nsmap;
    int annotate;
    // Maps the tag as the user wrote it, before any prefix, to its caller.
    PyObject* maker_cache;
};

// A snapshot of the maker's settings for one tag. It holds no reference to the maker, so a later
// __init__ of the maker does not change callers that were already handed out.
struct CallerRecord {
    PyObject_HEAD
    PyObject* tag = nullptr;
    // Passed on when this caller is called itself; addChildCaller does not use it for a caller
    // given as a child.
    PyObject* nsmap;
    PyObject* makeelement;
    int annotate;
};

// Both type objects are blank until readyElementMakerClasses fills them, so no instance may be
// made before that.
PyTypeObject ElementMakerType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject CallerType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// The maker's table of native methods, published in its class dictionary
// for native code that builds callers itself.
struct ElementMakerNativeMethods {
    // Takes the tag without prefix and returns a new reference, or null with an exception set. A
    // nonzero caching also stores the caller in the maker's cache, which must then be a
    // dictionary.
    PyObject* (*_build_element_maker)(ElementMakerRecord* self, PyObject* tag, int caching);
};

ElementMakerRecord* asMaker(PyObject* self) noexcept { return reinterpret_cast<ElementMakerRecord*>(self); }
CallerRecord* asCaller(PyObject* self) noexcept { return reinterpret_cast<CallerRecord*>(self); }
OstrelElement* asElement(PyObject* self) noexcept { return reinterpret_cast<OstrelElement*>(self); }

ObjRef text(const char* s) noexcept { return ObjRef::steal(nativeString(s)); }

// For borrowed values: it takes a new reference and hands that to the slot. Values that are
// already owned go to replaceSlot directly through release().
void setField(PyObject** field, PyObject* value) noexcept { ostrel::replaceSlot(field, ObjRef::borrow(value).release()); }

// ------------------------------------------------------------- life cycle

template <size_t N>
int traverseFields(PyObject* const (&fields)[N], visitproc visit, void* arg) noexcept {
    // Py_VISIT uses the names visit and arg, returns from this function when the visitor gives
    // nonzero, and skips null fields, as found in a record that is cleared or not yet filled.
    for (PyObject* field : fields) Py_VISIT(field);
    return 0;
}

int makerTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    ElementMakerRecord* m = asMaker(self);
    // Must list the same object fields as makerClear. A custom makeelement can lead back to the
    // maker, and the collector finds such a cycle only through the fields visited here.
    PyObject* const fields[] = {m->makeelement, m->tag_prefix, m->nsmap, m->maker_cache};
    return traverseFields(fields, visit, arg);
}

int makerClear(PyObject* self) noexcept {
    ElementMakerRecord* m = asMaker(self);
    for (PyObject** field : {&m->makeelement, &m->tag_prefix, &m->nsmap, &m->maker_cache}) ostrel::clearSlot(field);
    return 0;
}

PyObject* makerNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    ElementMakerRecord* m = asMaker(self);
    // None instead of null lets the other functions compare and pass on these fields without null
    // checks, even when a subclass skips __init__. The annotate flag stays 0 from the zeroed
    // allocation.
    for (PyObject** field : {&m->makeelement, &m->tag_prefix, &m->nsmap, &m->maker_cache}) setField(field, Py_None);
    return self;
}

void makerDealloc(PyObject* self) noexcept {
    // Untracked first, so that a collection started by the releases below does not traverse a
    // half-cleared record.
    PyObject_GC_UnTrack(self);
    makerClear(self);
    Py_TYPE(self)->tp_free(self);
}

int callerTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    CallerRecord* c = asCaller(self);
    // The same three fields as in callerClear; annotate is a plain int and holds no reference.
    PyObject* const fields[] = {c->tag, c->nsmap, c->makeelement};
    return traverseFields(fields, visit, arg);
}

int callerClear(PyObject* self) noexcept {
    CallerRecord* c = asCaller(self);
    for (PyObject** field : {&c->tag, &c->nsmap, &c->makeelement}) ostrel::clearSlot(field);
    return 0;
}

void callerDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    callerClear(self);
    Py_TYPE(self)->tp_free(self);
}

// ------------------------------------------------------------- the maker

const ostrel::Signature kMakerInit{"ElementMaker",
                                   {ostrel::keywordOnly("namespace", "None"), ostrel::keywordOnly("nsmap", "None"),
                                    ostrel::keywordOnly("annotate", "True"), ostrel::keywordOnly("makeelement", "None")},
                                   ostrel::Signature::withSelf};
const ostrel::Signature kMakerCall{"__call__", {ostrel::arg("tag"), ostrel::varArgs("children"),
                                                ostrel::varKeywords("attrib")}};

constexpr const char* kMakerDoc =
    "\n"
    "    An element factory: each attribute of a maker is a factory for\n"
    "    elements of that tag, E.root(E.child('text'), {'attr': 'value'}).  Tags\n"
    "    that are not Python identifiers are reached by calling the maker with\n"
    "    the tag first: E('tricky-tag', ...).  The module defines the maker E,\n"
    "    made with the defaults.\n"
    "    ";
// The caller takes its children and attributes as they come, unparsed.
const ostrel::Signature kCallerCall{"__call__", {ostrel::varArgs("children"), ostrel::varKeywords("attrib")},
                                    ostrel::Signature::withSelf};

// Every field is replaced, the cache included; fields set before a refused
// makeelement keep their new values.
int makerInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *ns = nullptr, *nsmap = nullptr, *annotateArg = nullptr, *makeelement = nullptr;
    if (!kMakerInit.parse(args, kwargs, ns, nsmap, annotateArg, makeelement)) return -1;
    if (!stateIsLive()) return -1;
    ElementMakerRecord* m = asMaker(self);
    // An nsmap given by the user is stored as it is, not copied, so later changes to that
    // dictionary are seen by the maker and its callers.
    ObjRef map = ObjRef::borrow(nsmap);
    if (nsmap == Py_None) {
        int annotating = PyObject_IsTrue(annotateArg);
        if (annotating < 0) return -1;
        // Annotating makers share the one default map from the module state, while the others get
        // an empty dictionary of their own.
        map = annotating ? ObjRef::borrow(state._defaultNsmap) : ObjRef::steal(PyDict_New());
        if (!map) return -1;
    }
    ostrel::replaceSlot(&m->nsmap, map.release());
    ObjRef prefix = ObjRef::borrow(Py_None);
    if (ns != Py_None) {
        ObjRef format = text("{%s}");
        // The one-element tuple makes the namespace a single format argument even when it is a
        // tuple itself.
        ObjRef formatArgs = ObjRef::steal(PyTuple_Pack(1, ns));
        prefix = format && formatArgs ? ObjRef::steal(PyNumber_Remainder(format.get(), formatArgs.get())) : nullptr;
        // Tested before the slot is touched, so a failed formatting leaves the old prefix in
        // place.
        if (!prefix) return -1;
    }
    ostrel::replaceSlot(&m->tag_prefix, prefix.release());
    // The flag's truth is asked where it is stored, after the namespace was
    // formatted; without nsmap it was asked once before, for the default map.
    int annotate = PyObject_IsTrue(annotateArg);
    if (annotate < 0) return -1;
    m->annotate = annotate;
    if (makeelement != Py_None && !PyCallable_Check(makeelement)) {
        // Formatting runs the object's own code and may fail; then that exception stays set and
        // the TypeError is not raised.
        ObjRef shown = ObjRef::steal(PyObject_Format(makeelement, nullptr));
        ObjRef head = shown ? text(kNotCallable) : nullptr;
        ObjRef message = head ? ObjRef::steal(PyNumber_Add(head.get(), shown.get())) : nullptr;
        if (message) PyErr_SetObject(PyExc_TypeError, message.get());
        return -1;
    }
    // None is stored as it is and later selects the library's own element creation in
    // makeOwnElement and addChildCaller.
    setField(&m->makeelement, makeelement);
    // A new dictionary drops the callers built with earlier settings. If __init__ runs again, a
    // cached caller would otherwise still carry the old prefix, nsmap and makeelement.
    ObjRef cache = ObjRef::steal(PyDict_New());
    if (!cache) return -1;
    ostrel::replaceSlot(&m->maker_cache, cache.release());
    return 0;
}

// Tags in Clark notation are never prefixed.
ObjRef prefixedTag(ElementMakerRecord* m, PyObject* tag) noexcept {
    // Without a prefix the tag is not inspected at all, so an empty tag gets through here; with a
    // prefix, reading its first item raises IndexError.
    if (m->tag_prefix == Py_None) return ObjRef::borrow(tag);
    ObjRef first = ObjRef::steal(PySequence_GetItem(tag, 0));
    ObjRef brace = first ? text("{") : nullptr;
    // With prefix "{urn:a}", the tag "b" becomes "{urn:a}b", while "{urn:x}b" starts with a brace
    // and is returned unchanged. A failed step before this gives -1, with its exception already
    // set.
    int clark = brace ? PyObject_RichCompareBool(first.get(), brace.get(), Py_EQ) : -1;
    if (clark < 0) return nullptr;
    if (clark) return ObjRef::borrow(tag);
    return ObjRef::steal(PyNumber_Add(m->tag_prefix, tag));
}

// Builds a caller from the maker's present settings and returns a new reference. makerGetattr,
// makerCall and the published native table all come through here.
PyObject* buildElementMaker(ElementMakerRecord* m, PyObject* tag, int caching) noexcept {
    // The memory is zeroed, so the fields are null while prefixedTag runs; traverse and clear
    // accept that if an error or a collection comes in between.
    ObjRef caller = ObjRef::steal(CallerType.tp_alloc(&CallerType, 0));
    if (!caller) return nullptr;
    CallerRecord* c = asCaller(caller.get());
    ObjRef fullTag = prefixedTag(m, tag);
    if (!fullTag) return nullptr;
    ostrel::replaceSlot(&c->tag, fullTag.release());
    setField(&c->nsmap, m->nsmap);
    setField(&c->makeelement, m->makeelement);
    // Copied like the other settings: callerCall reads the caller's flag and not the maker's.
    c->annotate = m->annotate;
    if (caching) {
        // Callers reach this only through a maker whose cache exists.
        ObjRef cache = ObjRef::borrow(m->maker_cache);
        // With 200 entries the test fails and the insertion makes 201. The next new tag finds 201,
        // empties the dictionary and leaves one entry. The local reference keeps the dictionary
        // alive if hashing or comparing a tag runs Python code that replaces the maker's cache.
        if (PyDict_Size(cache.get()) > kCacheLimit) PyDict_Clear(cache.get());
        // The key is the unprefixed tag, the same one that cachedCaller looks up; with fullTag as
        // key, lookups under a namespace would miss.
        if (PyDict_SetItem(cache.get(), tag, caller.get()) < 0) return nullptr;
    }
    return caller.release();
}

ElementMakerNativeMethods nativeMethods = {buildElementMaker};

// maker_cache.get(tag): borrowed, null when absent; a maker whose __init__
// never ran has no cache and fails as a lookup of get on None does.
PyObject* cachedCaller(ElementMakerRecord* m, PyObject* tag) noexcept {
    if (!PyDict_Check(m->maker_cache)) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%.30s'", Py_TYPE(m->maker_cache)->tp_name,
                     "get");
        return nullptr;
    }
    // Null has two meanings here, absent or failed (an unhashable tag, for example), so both users
    // of this function ask PyErr_Occurred before they build a caller.
    return ostrel::compat::dictLookup(m->maker_cache, tag);
}

// Finds or builds the caller for a tag. Unlike makerCall it caches special names too, as it passes
// 1 whatever the tag looks like.
PyObject* makerGetattr(PyObject* self, PyObject* tag) noexcept {
    ElementMakerRecord* m = asMaker(self);
    PyObject* cached = cachedCaller(m, tag);
    // The dictionary's reference is borrowed, so the result needs one of its own.
    if (cached) return ObjRef::borrow(cached).release();
    if (PyErr_Occurred()) return nullptr;
    return buildElementMaker(m, tag, 1);
}

// Methods and attributes of the class win over tags of the same name.
PyObject* makerGetattro(PyObject* self, PyObject* name) noexcept {
    // Null without an exception means that the name was not found. An error raised inside a
    // property or descriptor is passed on and does not turn into a tag.
    PyObject* found = ostrel::compat::genericGetAttrOrNull(self, name);
    if (found || PyErr_Occurred()) return found;
    return makerGetattr(self, name);
}

// Two steps in one: find the caller for the first argument, then call it with the rest. E("a",
// "x", k="1") calls the caller for "a" with children ("x",) and attributes {"k": "1"}.
PyObject* makerCall(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* tag = nullptr;
    ObjRef children, attrib;
    if (!kMakerCall.parse(args, kwargs, tag, children, attrib)) return nullptr;
    if (!stateIsLive()) return nullptr;
    ElementMakerRecord* m = asMaker(self);
    // An own reference is needed, because the call below can run Python code that empties the
    // cache and would otherwise free the caller in use.
    ObjRef caller = ObjRef::borrow(cachedCaller(m, tag));
    if (!caller) {
        if (PyErr_Occurred()) return nullptr;
        // Special names ("__x__") get a fresh caller each time, never cached.
        ObjRef special = ObjRef::steal(PyObject_CallFunctionObjArgs(state._specialNameMatch, tag, nullptr));
        if (!special) return nullptr;
        // A result of None means that the tag is not a special name, and gives caching 1; a match
        // gives 0.
        caller = ObjRef::steal(buildElementMaker(m, tag, special.get() == Py_None ? 1 : 0));
        if (!caller) return nullptr;
    }
    return PyObject_Call(caller.get(), children.get(), attrib.get());
}

// ------------------------------------------------------------ the caller

// A result of a custom makeelement must be a tree library element.
bool checkElement(const ObjRef& result) noexcept { return result && elementOrRefuse(result.get()); }

// Makes the element without children. The keyword attributes are set at this point, before any
// child is handled, which is why addAttributes can let them win by skipping names.
ObjRef makeOwnElement(CallerRecord* c, PyObject* attrib) noexcept {
    if (c->makeelement == Py_None) return _makeElement(c->tag, Py_None, attrib, c->nsmap);
    ObjRef makeelement = ObjRef::borrow(c->makeelement);
    // A custom makeelement gets tag, attributes and nsmap by position. It receives the same
    // dictionary that addAttributes consults later, so changes it makes there have an effect.
    ObjRef made = ObjRef::steal(PyObject_CallFunctionObjArgs(makeelement.get(), c->tag, attrib, c->nsmap, nullptr));
    return checkElement(made) ? made : nullptr;
}

// Appends text after the element's last child (its tail) or, without
// children, to its own text.  The last child is looked up again after the
// concatenation, which may run Python code of a text subclass.
bool _add_text(PyObject* element, PyObject* addition) noexcept {
    // In a call with "a", an element and then "c", "a" becomes the parent's text and "c" the tail
    // of that element. A further "d" makes the tail "cd".
    xmlNode* node = asElement(element)->_c_node;
    xmlNode* last = tree.findChildBackwards(node, 0);
    ObjRef old = ObjRef::steal(last ? tree.tailOf(last) : tree.textOf(node));
    if (!old) return false;
    // None stands for no text yet; the addition is then stored alone, since None cannot be
    // concatenated.
    ObjRef joined = old.get() == Py_None ? ObjRef::borrow(addition) : ObjRef::steal(PyNumber_Add(old.get(), addition));
    if (!joined) return false;
    // The node pointer is read again for the same reason as the last child: neither may be carried
    // across code that can change the tree.
    node = asElement(element)->_c_node;
    last = tree.findChildBackwards(node, 0);
    return (last ? tree.setTailText(last, joined.get()) : tree.setNodeText(node, joined.get())) == 0;
}

// A dictionary child: its items become attributes, converted by the
// registry; keyword attributes win.
bool addAttributes(PyObject* element, PyObject* dict, PyObject* attrib) noexcept {
    // Called as a method, so a dictionary subclass with its own items() is honoured.
    ObjRef items = ObjRef::steal(PyObject_CallMethod(dict, const_cast<char*>("items"), nullptr));
    ObjRef iterator = items ? ObjRef::steal(PyObject_GetIter(items.get())) : nullptr;
    if (!iterator) return false;
    while (ObjRef pair = ObjRef::steal(PyIter_Next(iterator.get()))) {
        ObjRef name = ObjRef::steal(PySequence_GetItem(pair.get(), 0));
        ObjRef value = name ? ObjRef::steal(PySequence_GetItem(pair.get(), 1)) : nullptr;
        if (!value) return false;
        int given = PyDict_Contains(attrib, name.get());
        if (given < 0) return false;
        // The keyword value is already on the element: {"x": "1"} together with x="2" leaves "2".
        if (given) continue;
        ObjRef typeName = _typename(value.get());
        if (!typeName) return false;
        // Null without an exception means an unregistered type; such a value is turned into text
        // by str() unless it is text already.
        PyTypeRecord* type = registeredType(state._pytypeByName, typeName.get());
        if (type) {
            value = stringifyWith(type, value.get());
        } else if (PyErr_Occurred()) {
            return false;
        } else if (!PyUnicode_Check(value.get()) && !PyBytes_Check(value.get())) {
            value = ObjRef::steal(PyObject_Str(value.get()));
        }
        if (!value || tree.setAttributeValue(asElement(element), name.get(), value.get()) < 0) return false;
    }
    // PyIter_Next gives null both at the end and on an error, and only the pending exception tells
    // them apart.
    return !PyErr_Occurred();
}

// What the children of one call left to annotate.
struct ChildState {
    // Type name of the latest value handled by addValue; null as long as there was none.
    ObjRef valueTypeName;
    // Set for elements and callers alike, and enough to keep the parent unannotated.
    bool hasElementChild = false;
    // Set when the content can no longer be described by one registered type: by text, by a second
    // value or by a value of an unregistered type.
    bool hasText = false;
};

// A caller passed without being called stands for an empty child: E.a(E.b) puts an empty b into a.
// The child gets neither attributes nor an annotation here, whatever its caller's annotate flag
// says.
bool addChildCaller(PyObject* element, CallerRecord* child) noexcept {
    if (child->makeelement == Py_None) {
        // makeSubElement creates the child within the parent, so the returned reference is only
        // tested and then dropped.
        ObjRef made = ObjRef::steal(reinterpret_cast<PyObject*>(
            tree.makeSubElement(asElement(element), child->tag, Py_None, Py_None, Py_None, Py_None)));
        return static_cast<bool>(made);
    }
    ObjRef makeelement = ObjRef::borrow(child->makeelement);
    // Here the custom function gets the tag alone, not the three arguments of makeOwnElement, and
    // its result still has to be appended.
    ObjRef made = ObjRef::steal(PyObject_CallFunctionObjArgs(makeelement.get(), child->tag, nullptr));
    return checkElement(made) && tree.appendChildToElement(asElement(element), asElement(made.get())) == 0;
}

bool addValue(PyObject* element, PyObject* value, ChildState& children) noexcept {
    // Must come before the name is overwritten. With the children 1 and 2, the first leaves
    // hasText false; the second finds a name already set and marks the content as text, so the
    // annotation becomes "str".
    if (children.valueTypeName) children.hasText = true;
    children.valueTypeName = _typename(value);
    if (!children.valueTypeName) return false;
    PyTypeRecord* type = registeredType(state._pytypeByName, children.valueTypeName.get());
    ObjRef valueText;
    if (type) {
        valueText = stringifyWith(type, value);
    } else {
        if (PyErr_Occurred()) return false;
        children.hasText = true;
        // An unregistered type has no conversion of its own, so its str() is stored and the
        // element counts as text.
        valueText = ObjRef::steal(PyObject_Str(value));
    }
    return valueText && _add_text(element, valueText.get());
}

bool addChild(PyObject* element, PyObject* child, Py_ssize_t childCount, PyObject* attrib,
              ChildState& children) noexcept {
    if (child == Py_None) {
        // A None that is the single positional argument marks the element as nil; among several it
        // is ignored. The count covers dictionaries too, so None with an attribute dictionary sets
        // no nil attribute.
        if (childCount != 1) return true;
        ObjRef trueText = text("true");
        return trueText && tree.setAttributeValue(asElement(element), state._xsiNilAttr, trueText.get()) == 0;
    }
    // Tested before the registry is reached in addValue, so strings are added as they are and are
    // not recorded as typed values.
    if (PyUnicode_Check(child) || PyBytes_Check(child)) {
        children.hasText = true;
        return _add_text(element, child);
    }
    if (PyObject_TypeCheck(child, treeTypes.Element)) {
        children.hasElementChild = true;
        return tree.appendChildToElement(asElement(element), asElement(child)) == 0;
    }
    // An exact comparison is enough, as the caller type is readied without the flag that permits
    // subclasses.
    if (Py_TYPE(child) == &CallerType) {
        children.hasElementChild = true;
        return addChildCaller(element, asCaller(child));
    }
    // Attributes leave the child state alone, so a dictionary has no influence on the annotation.
    if (PyDict_Check(child)) return addAttributes(element, child, attrib);
    return addValue(element, child, children);
}

// One value of a registered type names its type; text or several values
// make "str"; elements with element children are not annotated.
bool annotateElement(PyObject* element, const ChildState& children) noexcept {
    if (children.hasElementChild) return true;
    ObjRef annotation = children.hasText ? text("str") : children.valueTypeName;
    // A null annotation has two causes. With hasText set, creating the string failed and the
    // result is false; without it there was no value to name, and the element stays unannotated
    // with success.
    if (!annotation) return !children.hasText;
    ObjRef name = pytypeAttribute();
    return name && tree.setAttributeValue(asElement(element), name.get(), annotation.get()) == 0;
}

// Makes the element, adds the children in argument order and annotates at the end. An error at any
// step returns null and drops the reference to the unfinished element.
PyObject* callerCall(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    if (!stateIsLive()) return nullptr;
    CallerRecord* c = asCaller(self);
    // The copy keeps a custom makeelement from changing the dictionary of whoever called, and an
    // empty one replaces missing keywords because addAttributes needs a real dictionary for its
    // lookups.
    ObjRef attrib = ObjRef::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
    if (!attrib) return nullptr;
    ObjRef element = makeOwnElement(c, attrib.get());
    if (!element) return nullptr;
    ChildState children;
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        ObjRef child = ObjRef::borrow(PyTuple_GET_ITEM(args, i));
        if (!addChild(element.get(), child.get(), count, attrib.get(), children)) return nullptr;
    }
    // Comes after the loop because a later child can change the outcome: a single number alone
    // names its type, but a following element cancels the annotation.
    if (c->annotate && !annotateElement(element.get(), children)) return nullptr;
    return element.release();
}

// Makes __getattr__ reachable as a method. Called explicitly, it skips the generic lookup of
// makerGetattro, so even the name of an existing method gives a caller.
PyMethodDef makerMethods[] = {
    {"__getattr__", reinterpret_cast<PyCFunction>(makerGetattr), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int publishNativeMethods() noexcept {
    // The table is a static object, so the capsule needs no destructor.
    ObjRef capsule = ObjRef::steal(PyCapsule_New(&nativeMethods, kNativeMethodsCapsule, nullptr));
    if (!capsule || PyDict_SetItemString(ElementMakerType.tp_dict, kNativeMethodsKey, capsule.get()) < 0) return -1;
    // The entry was written straight into the type's dictionary, which bypasses the interpreter's
    // attribute caches; this call invalidates them.
    PyType_Modified(&ElementMakerType);
    return 0;
}

}  // namespace

// Has to succeed before defineE or any use of a maker, since buildElementMaker allocates through
// the caller type readied here.
int readyElementMakerClasses(PyObject* module) noexcept {
    using ostrel::Slot;
    if (ostrel::readyType(CallerType, {"ostrel.zezozirov._ZezozirovElementMakerCaller", nullptr, Py_TPFLAGS_HAVE_GC,
                                       nullptr, sizeof(CallerRecord),
                                       {{Slot::tp_dealloc, callerDealloc}, {Slot::tp_traverse, callerTraverse},
                                        {Slot::tp_clear, callerClear}, {Slot::tp_call, callerCall}},
                                       nullptr, nullptr, nullptr, {{"__call__", kCallerCall.doc("")}}, 0}) < 0)
        return -1;
    // Static, so that the characters behind c_str() outlive this call and stay valid for the type.
    static const std::string makerDoc = kMakerInit.line(false) + kMakerDoc;
    if (ostrel::readyType(ElementMakerType,
                          {"ostrel.zezozirov.ElementMaker", makerDoc.c_str(), Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                           nullptr, sizeof(ElementMakerRecord),
                           {{Slot::tp_new, makerNew}, {Slot::tp_init, makerInit}, {Slot::tp_dealloc, makerDealloc},
                            {Slot::tp_traverse, makerTraverse}, {Slot::tp_clear, makerClear},
                            {Slot::tp_getattro, makerGetattro}, {Slot::tp_call, makerCall}},
                           makerMethods, nullptr, nullptr, {}, 0}) < 0)
        return -1;
    // The table is published only when the key is absent, so readying again keeps the capsule that
    // native code may already have fetched.
    PyObject* published = ostrel::compat::dictLookupString(ElementMakerType.tp_dict, kNativeMethodsKey);
    if (!published && (PyErr_Occurred() || publishNativeMethods() < 0)) return -1;
    return ostrel::addType(module, &ElementMakerType);
}

// Calls the class without arguments, which runs makerInit with its defaults. The maker type must
// be readied and the module state live, with its default nsmap in place, before this step.
int defineE() noexcept {
    PyObject* makerClass = reinterpret_cast<PyObject*>(&ElementMakerType);
    return addToNamespace("E", ObjRef::steal(PyObject_CallObject(makerClass, nullptr)));
}

}  // namespace zezozirov
