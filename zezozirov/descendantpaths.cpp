// zezozirov/descendantpaths.cpp: the object paths of an element and all its descendants.
//
// The walk keeps its own stack of open levels instead of recursing on the
// native stack.  Paths grow with the depth, so the result of a chain grows
// with the square of its depth; trees deeper than the text-walk limit are
// refused (depth.h).
#include "objectpath.h"

#include <libxml/tree.h>

#include <vector>

#include "ostrel/args.h"
#include "depth.h"
#include "state.h"

namespace zezozirov {

namespace {

using ostrel::compat::nativeString;

constexpr const char* kWalking = "building descendant paths";

ObjRef text(const char* s) noexcept { return ObjRef::steal(nativeString(s)); }

const xmlChar* namespaceUri(const xmlNode* node) noexcept { return node->ns ? node->ns->href : nullptr; }

// The shortest step that names `child` below `parent`: the bare name in the
// parent's own namespace declaration, "{}" plus the name out of the parent's
// namespace, else the Clark name.  URIs are compared by identity.
ObjRef stepText(const xmlNode* parent, xmlNode* child) noexcept {
    const xmlChar* parentUri = namespaceUri(parent);
    const xmlChar* childUri = namespaceUri(child);
    if (childUri == parentUri) return ObjRef::steal(tree.pyunicode(child->name));
    if (parentUri && !childUri) {
        ObjRef braces = text("{}");
        ObjRef name = braces ? ObjRef::steal(tree.pyunicode(child->name)) : nullptr;
        return name ? ObjRef::steal(PyNumber_Add(braces.get(), name.get())) : nullptr;
    }
    return ObjRef::steal(tree.namespacedName(child));
}

// One open level: the element, its next child to look at, and how often
// each step text occurred among its children so far.
struct Level {
    xmlNode* node;
    xmlNode* next;
    ObjRef counts;
};

// The second and later siblings with the same step text get [1], [2], ...
ObjRef countedStep(PyObject* counts, ObjRef step) noexcept {
    PyObject* seen = ostrel::compat::dictLookup(counts, step.get());  // borrowed
    if (!seen) {
        if (PyErr_Occurred()) return nullptr;
        ObjRef one = ObjRef::steal(ostrel::compat::intFromLong(1));
        return one && PyDict_SetItem(counts, step.get(), one.get()) == 0 ? step : nullptr;
    }
    ObjRef count = ObjRef::borrow(seen);
    ObjRef one = ObjRef::steal(ostrel::compat::intFromLong(1));
    ObjRef next = one ? ObjRef::steal(PyNumber_Add(count.get(), one.get())) : nullptr;
    if (!next || PyDict_SetItem(counts, step.get(), next.get()) < 0) return nullptr;
    ObjRef format = text("%s[%s]");
    ObjRef args = format ? ObjRef::steal(PyTuple_Pack(2, step.get(), count.get())) : nullptr;
    return args ? ObjRef::steal(PyNumber_Remainder(format.get(), args.get())) : nullptr;
}

class PathWalk {
public:
    PathWalk(ObjRef steps, ObjRef result) noexcept : steps_(steps), result_(result) {}

    bool visit(xmlNode* node) noexcept {
        if (static_cast<Py_ssize_t>(open_.size()) >= textWalkDepthLimit()) return refuseDeepWalk(kWalking);
        ObjRef dot = text(".");
        ObjRef path = dot ? ObjRef::steal(PyObject_CallMethod(dot.get(), const_cast<char*>("join"),
                                                              const_cast<char*>("(O)"), steps_.get()))
                          : nullptr;
        ObjRef counts = path ? ObjRef::steal(PyDict_New()) : nullptr;
        if (!counts || PyList_Append(result_.get(), path.get()) < 0) return false;
        open_.push_back({node, node->children, counts});
        return true;
    }

    // Pre-order over the element children of everything visited.
    bool run() noexcept {
        while (!open_.empty()) {
            Level& level = open_.back();
            xmlNode* child = level.next;
            while (child && child->type != XML_ELEMENT_NODE) child = child->next;
            if (!child) {
                open_.pop_back();
                if (!open_.empty() && PySequence_DelItem(steps_.get(), PyList_GET_SIZE(steps_.get()) - 1) < 0)
                    return false;
                continue;
            }
            level.next = child->next;
            ObjRef step = stepText(level.node, child);
            step = step ? countedStep(level.counts.get(), step) : nullptr;
            if (!step || PyList_Append(steps_.get(), step.get()) < 0 || !visit(child)) return false;
        }
        return true;
    }

private:
    ObjRef steps_, result_;
    std::vector<Level> open_;
};

// The first component: the element's Clark name, after the prefix and a
// dot when a prefix is given.  An iterable prefix is joined first: its
// items are Python code that may rename the element.
ObjRef firstComponent(xmlNode* node, PyObject* prefix) noexcept {
    if (prefix == Py_None) return ObjRef::steal(tree.namespacedName(node));
    ObjRef joined = ObjRef::borrow(prefix);
    if (!PyUnicode_Check(prefix) && !PyBytes_Check(prefix)) {
        ObjRef dot = text(".");
        joined = dot ? ObjRef::steal(PyObject_CallMethod(dot.get(), const_cast<char*>("join"),
                                                         const_cast<char*>("(O)"), prefix))
                     : nullptr;
        if (!joined) return nullptr;
    }
    ObjRef tag = ObjRef::steal(tree.namespacedName(node));
    if (!tag) return nullptr;
    Py_ssize_t length = PyObject_Length(joined.get());
    if (length < 0) return nullptr;
    if (length == 0) return tag;
    ObjRef last = ObjRef::steal(PySequence_GetItem(joined.get(), length - 1));
    ObjRef dot = last ? text(".") : nullptr;
    int endsWithDot = dot ? PyObject_RichCompareBool(last.get(), dot.get(), Py_EQ) : -1;
    if (endsWithDot < 0) return nullptr;
    if (!endsWithDot && !(joined = ObjRef::steal(PyNumber_Add(joined.get(), dot.get())))) return nullptr;
    return ObjRef::steal(PyNumber_Add(joined.get(), tag.get()));
}

const ostrel::Signature kDescendantpaths{"descendantpaths", {ostrel::arg("prefix", "None")},
                                         ostrel::Signature::withSelf};

PyObject* descendantpaths(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* prefix = nullptr;
    if (!kDescendantpaths.parse(args, kwargs, prefix)) return nullptr;
    xmlNode* node = reinterpret_cast<OstrelElement*>(self)->_c_node;
    if (!withinTextWalkDepth(node, kWalking)) return nullptr;
    ObjRef first = firstComponent(node, prefix);
    ObjRef steps = first ? ObjRef::steal(PyList_New(0)) : nullptr;
    ObjRef result = steps ? ObjRef::steal(PyList_New(0)) : nullptr;
    if (!result || PyList_Append(steps.get(), first.get()) < 0) return nullptr;
    PathWalk walk(steps, result);
    if (!walk.visit(node) || !walk.run()) return nullptr;
    return result.release();
}

}  // namespace

PyMethodDef descendantpathsDef = kDescendantpaths.method(
    descendantpaths, "\n\nReturns a list of object path expressions for all descendants.");

}  // namespace zezozirov
