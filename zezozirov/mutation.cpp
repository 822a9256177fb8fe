// zezozirov/mutation.cpp: assigning and deleting children by attribute, item and slice.
//
// Element methods (getparent, replace, remove, addnext) are called as Python
// methods so that subclasses can override them; they may change the tree, so
// nothing here keeps a node pointer across them: every element still needed
// is held by its proxy, and nodes are read from proxies when used.
#include "mutation.h"

#include <libxml/tree.h>

#include <initializer_list>

#include "ostrel/args.h"
#include "children.h"
#include "data_elements.h"
#include "registry.h"
#include "state.h"
#include "writers.h"

namespace zezozirov {

namespace {

using ostrel::compat::keywordIs;
using ostrel::compat::nativeString;

constexpr const char* kRootAssignment = "assignment to root element is invalid";
constexpr const char* kRootDeletion = "deleting items not supported by root element";
constexpr const char* kInvalidSlice = "Invalid slice";
constexpr const char* kExtendedSliceSize = "attempt to assign sequence of size %zd to extended slice of size %zd";
constexpr const char* kExpectedList = "Expected %s, got %.200s";

const ostrel::Signature kAddattr{"addattr", {ostrel::arg("tag"), ostrel::arg("value")}, ostrel::Signature::withSelf};
constexpr const char* kAddattrDoc =
    "\n\n"
    "Appends a child called tag holding value (one child per item of a list\n"
    "or tuple), also where children of that name exist already.";

OstrelElement* asElement(PyObject* obj) noexcept { return reinterpret_cast<OstrelElement*>(obj); }

bool isTextOrBytes(PyObject* key) noexcept { return PyUnicode_Check(key) || PyBytes_Check(key); }

ObjRef text(const char* s) noexcept { return ObjRef::steal(nativeString(s)); }

ObjRef joined(std::initializer_list<PyObject*> pieces) noexcept {
    ObjRef whole = text("");
    for (PyObject* piece : pieces) {
        if (!whole || !piece) return nullptr;
        whole = ObjRef::steal(PyNumber_Add(whole.get(), piece));
    }
    return whole;
}

// ------------------------------------------------------------ attributes

int refuseWrite(PyObject* self, PyObject* name) noexcept {
    ObjRef typeName = _typename(self);
    ObjRef head = text("attribute '"), middle = text("' of '"), end = text("' objects is not writable");
    ObjRef message = joined({head.get(), name, middle.get(), typeName.get(), end.get()});
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return -1;
}

// tag and base are written through the tree library's own properties, which
// a subclass cannot override on this path.
int setThroughElementBase(PyObject* self, PyObject* name, PyObject* value) noexcept {
    if (!stateIsLive()) return -1;
    ObjRef property = ObjRef::borrow(_PyType_Lookup(treeTypes.ElementBase, name));
    descrsetfunc set = property ? Py_TYPE(property.get())->tp_descr_set : nullptr;
    if (!set) return refuseWrite(self, name);
    return set(property.get(), self, value);
}

// The tag of a child that name assigns or adds.  _buildChildTag reads an
// explicit empty namespace ({}name) as none given and so would put the child
// into the parent's namespace, while reading root["{}name"] reaches the child
// without namespace; such a name is kept as it is, which the lookup and the
// tree library both read as no namespace.
ObjRef assignedChildTag(PyObject* self, PyObject* name) noexcept {
    ObjRef nsTag = ObjRef::steal(tree.getNsTagWithEmptyNs(name));
    if (!nsTag) return nullptr;
    PyObject* ns = PyTuple_GET_ITEM(nsTag.get(), 0);
    if (ns != Py_None && PyBytes_GET_SIZE(ns) == 0) return ObjRef::borrow(name);
    return _buildChildTag(asElement(self), name);
}

// Replaces the first child called name (a local name means self's own
// namespace), or appends one when there is none.
int setChild(PyObject* self, PyObject* name, PyObject* value) noexcept {
    if (!nodeOrRaise(self)) return -1;
    ObjRef tag = assignedChildTag(self, name);
    if (!tag) return -1;
    ObjRef child = _lookupChild(asElement(self), tag.get());
    if (!child) return -1;
    if (child.get() == Py_None) return _appendValue(asElement(self), tag.get(), value);
    return _replaceElement(asElement(child.get()), value);
}

int deleteChild(PyObject* self, PyObject* name) noexcept {
    if (!nodeOrRaise(self)) return -1;
    ObjRef child = _lookupChildOrRaise(asElement(self), name);
    if (!child) return -1;
    ObjRef done = callMethod(self, "remove", child.get());
    return done ? 0 : -1;
}

// ------------------------------------------------------------ siblings

// The index-th element among parent's children with the name of `like` and
// an agreeing namespace (any namespace when `like` has none), searched from
// the last child when fromLast.
xmlNode* sameNamedChild(xmlNode* parent, const xmlNode* like, bool fromLast, Py_ssize_t index) noexcept {
    if (!parent) return nullptr;
    xmlNode* start = fromLast ? parent->last : parent->children;
    return _findFollowingSibling(start, namespaceHref(like), like->name, index);
}

// -1 with an error, else whether the ordinary comparison `value op 0` holds.
int comparedWithZero(PyObject* value, int op) noexcept {
    ObjRef zero = ObjRef::steal(ostrel::compat::intFromLong(0));
    return zero ? PyObject_RichCompareBool(value, zero.get(), op) : -1;
}

int raiseIndexError(PyObject* key) noexcept {
    setSiblingIndexError(key);
    return -1;
}

// The direction comes from comparing the key with 0 before it is converted,
// so a key is compared as Python compares it.
int setSibling(PyObject* self, PyObject* key, PyObject* value) noexcept {
    int negative = comparedWithZero(key, Py_LT);
    if (negative < 0) return -1;
    // A key beyond the native range is clipped: no element has that many
    // siblings, so it is reported as any other missing index.
    Py_ssize_t index = PyNumber_AsSsize_t(key, nullptr);
    if (index == -1 && PyErr_Occurred()) return -1;
    xmlNode* node = nodeOrRaise(self);
    if (!node) return -1;
    xmlNode* sibling = sameNamedChild(node->parent, node, negative != 0, index);
    if (!sibling) return PyErr_Occurred() ? -1 : raiseIndexError(key);
    ObjRef proxy = ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(asElement(self)->_doc, sibling)));
    return proxy ? _replaceElement(asElement(proxy.get()), value) : -1;
}

// --------------------------------------------------------------- slices

PySliceObject* asSlice(PyObject* slice) noexcept { return reinterpret_cast<PySliceObject*>(slice); }

int sliceStep(PyObject* slice, Py_ssize_t& step) noexcept {
    PyObject* given = asSlice(slice)->step;
    step = 1;
    if (given != Py_None) {
        // Only 1, 0 and the rest are told apart, so clipping is harmless.
        step = PyNumber_AsSsize_t(given, nullptr);
        if (step == -1 && PyErr_Occurred()) return -1;
    }
    if (step != 0) return 0;
    PyErr_SetString(PyExc_ValueError, kInvalidSlice);
    return -1;
}

// target[slice] as a tuple, so that later calls cannot change what is replaced.
ObjRef oldSiblings(PyObject* target, PyObject* slice) noexcept {
    ObjRef old = ObjRef::steal(PyObject_GetItem(target, slice));
    if (!old) return nullptr;
    if (!PyList_Check(old.get())) {
        PyErr_Format(PyExc_TypeError, kExpectedList, "list", Py_TYPE(old.get())->tp_name);
        return nullptr;
    }
    return ObjRef::steal(PySequence_Tuple(old.get()));
}

// Every new element, built before the tree is touched: a bad item leaves
// the tree as it was.
ObjRef newSiblings(PyObject* target, PyObject* items) noexcept {
    ObjRef tag = ObjRef::steal(PyObject_GetAttrString(target, "tag"));
    ObjRef fresh = ObjRef::steal(PyList_New(0));
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(items));
    if (!tag || !fresh || !iterator) return nullptr;
    while (ObjRef item = ObjRef::steal(PyIter_Next(iterator.get()))) {
        ObjRef element = newValueElement(asElement(target), tag.get(), item.get());
        if (!element || PyList_Append(fresh.get(), element.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    return ObjRef::steal(PySequence_Tuple(fresh.get()));
}

// The sibling that the first inserted element follows when nothing was
// replaced: the (start - 1)-th same-named child of parent.  Py_None when
// there is none.
ObjRef insertionAnchor(PyObject* slice, PyObject* target, PyObject* parent) noexcept {
    PyObject* start = asSlice(slice)->start;
    int forward = comparedWithZero(start, Py_GT);
    if (forward < 0) return nullptr;
    // A start beyond either end is clipped; it finds no sibling either way.
    Py_ssize_t index = PyNumber_AsSsize_t(start, nullptr);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    if (index != PY_SSIZE_T_MIN) --index;
    if (!stateIsLive()) return nullptr;
    if (!elementOrRefuse(parent)) return nullptr;
    xmlNode* parentNode = nodeOrRaise(parent);
    xmlNode* targetNode = parentNode ? nodeOrRaise(target) : nullptr;
    if (!targetNode) return nullptr;
    xmlNode* anchor = sameNamedChild(parentNode, targetNode, forward == 0, index);
    if (!anchor) return PyErr_Occurred() ? nullptr : ObjRef::borrow(Py_None);
    return ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(asElement(parent)->_doc, anchor)));
}

// Each element follows the one before it: after the anchor, or at the end
// of parent's children when there is no anchor.
int insertRest(PyObject* parent, ObjRef anchor, PyObject* fresh, Py_ssize_t from) noexcept {
    for (Py_ssize_t pos = from; pos < PyTuple_GET_SIZE(fresh); ++pos) {
        PyObject* element = PyTuple_GET_ITEM(fresh, pos);
        if (anchor.get() == Py_None) {
            if (tree.appendChildToElement(asElement(parent), asElement(element)) < 0) return -1;
            continue;
        }
        ObjRef done = callMethod(anchor.get(), "addnext", element);
        if (!done) return -1;
        anchor = ObjRef::borrow(element);
    }
    return 0;
}

int setSlice(PyObject* slice, PyObject* target, PyObject* items) noexcept {
    Py_ssize_t step;
    if (sliceStep(slice, step) < 0) return -1;
    ObjRef old = oldSiblings(target, slice);
    ObjRef fresh = old ? newSiblings(target, items) : nullptr;
    if (!fresh) return -1;
    Py_ssize_t oldCount = PyTuple_GET_SIZE(old.get()), newCount = PyTuple_GET_SIZE(fresh.get());
    if (step != 1 && oldCount != newCount) {
        PyErr_Format(PyExc_ValueError, kExtendedSliceSize, newCount, oldCount);
        return -1;
    }
    ObjRef parent = callMethod(target, "getparent");
    if (!parent) return -1;
    Py_ssize_t pos = 0;
    for (; pos < oldCount && pos < newCount; ++pos) {
        ObjRef done = callMethod(parent.get(), "replace", PyTuple_GET_ITEM(old.get(), pos),
                                 PyTuple_GET_ITEM(fresh.get(), pos));
        if (!done) return -1;
    }
    for (Py_ssize_t rest = pos; rest < oldCount; ++rest) {
        ObjRef done = callMethod(parent.get(), "remove", PyTuple_GET_ITEM(old.get(), rest));
        if (!done) return -1;
    }
    if (pos == newCount) return 0;
    ObjRef anchor = pos > 0 ? ObjRef::borrow(PyTuple_GET_ITEM(fresh.get(), pos - 1))
                            : insertionAnchor(slice, target, parent.get());
    if (!anchor) return -1;
    return insertRest(parent.get(), anchor, fresh.get(), pos);
}

// ------------------------------------------------------------------ items

int deleteItem(PyObject* self, PyObject* key) noexcept {
    ObjRef parent = callMethod(self, "getparent");
    if (!parent) return -1;
    if (parent.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, kRootDeletion);
        return -1;
    }
    if (!PySlice_Check(key)) {
        ObjRef item = callMethod(self, "__getitem__", key);
        ObjRef done = item ? callMethod(parent.get(), "remove", item.get()) : nullptr;
        return done ? 0 : -1;
    }
    ObjRef siblings = ObjRef::steal(PySequence_List(self));
    ObjRef chosen = siblings ? ObjRef::steal(PyObject_GetItem(siblings.get(), key)) : nullptr;
    ObjRef doomed = chosen ? ObjRef::steal(PySequence_Tuple(chosen.get())) : nullptr;
    if (!doomed) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(doomed.get()); ++i) {
        ObjRef done = callMethod(parent.get(), "remove", PyTuple_GET_ITEM(doomed.get(), i));
        if (!done) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- addattr

PyObject* addattr(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *tag = nullptr, *value = nullptr;
    if (!kAddattr.parse(args, kwargs, tag, value) || !nodeOrRaise(self)) return nullptr;
    ObjRef childTag = assignedChildTag(self, tag);
    if (!childTag || _appendValue(asElement(self), childTag.get(), value) < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

int setChildAttribute(PyObject* self, PyObject* name, PyObject* value) noexcept {
    if (!value) return deleteChild(self, name);
    if (keywordIs(name, "text") || keywordIs(name, "pyval")) return refuseWrite(self, name);
    if (keywordIs(name, "tag") || keywordIs(name, "base")) return setThroughElementBase(self, name, value);
    if (keywordIs(name, "tail")) {
        xmlNode* node = nodeOrRaise(self);
        return node ? tree.setTailText(node, value) : -1;
    }
    return setChild(self, name, value);
}

int assignChildItem(PyObject* self, PyObject* key, PyObject* value) noexcept {
    if (!value) return deleteItem(self, key);
    if (isTextOrBytes(key)) return setChild(self, key, value);
    ObjRef parent = callMethod(self, "getparent");
    if (!parent) return -1;
    if (parent.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, kRootAssignment);
        return -1;
    }
    if (PySlice_Check(key)) return setSlice(key, self, value);
    return setSibling(self, key, value);
}

PyMethodDef addattrDef = kAddattr.method(addattr, kAddattrDoc);

}  // namespace zezozirov
