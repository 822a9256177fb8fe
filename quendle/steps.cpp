// quendle/steps.cpp: the structural steps: child, all children, self, descendant and parent.
#include "quendle/internal.h"
#include "quendle/walks.h"

namespace quendle {

namespace {

constexpr const char* kInvalidDescendant = "invalid descendant";

// for elem in result: for e in elem.<method>(tag): yield e
class EachOfMethod final : public GeneratorCode {
public:
    EachOfMethod(PyObject* result, PyObject* method, PyObject* tag) noexcept
        : input_(result), method_(method), tag_(ObjRef::borrow(tag)) {}

    PyObject* resume() noexcept override {
        for (;;) {
            if (inner_) {
                if (PyObject* found = PyIter_Next(inner_.get())) return found;
                if (PyErr_Occurred()) return nullptr;
                inner_.reset();
            }
            ObjRef elem = input_.next();
            if (!elem) return nullptr;
            ObjRef found = callMethod(elem.get(), method_, tag_.get());
            inner_ = found ? ObjRef::steal(PyObject_GetIter(found.get())) : nullptr;
            if (!inner_) return nullptr;
        }
    }

    int traverse(visitproc visit, void* arg) noexcept override {
        if (int rc = input_.traverse(visit, arg)) return rc;
        if (int rc = visitRef(tag_, visit, arg)) return rc;
        return visitRef(inner_, visit, arg);
    }

private:
    InputStream input_;
    PyObject* method_;  // an interned name, kept for the process
    ObjRef tag_;
    ObjRef inner_;
};

// for elem in result: parent = elem.getparent(); if parent is not None: yield parent
class ParentOfEach final : public FilterCode {
public:
    using FilterCode::FilterCode;

private:
    int pass(PyObject* elem, ObjRef& out) noexcept override {
        out = callMethod(elem, constants().getparent);
        if (!out) return -1;
        return out.get() != Py_None;
    }
};

// The tag a child or descendant select closes over.
PyObject* capturedTag(Function* select) noexcept { return PyTuple_GET_ITEM(select->captures, 0); }

PyObject* childSelect(Function* self, PyObject* const* args) noexcept {
    return startGenerator<EachOfMethod>(self, args[0], constants().iterchildren, capturedTag(self));
}

PyObject* starSelect(Function* self, PyObject* const* args) noexcept {
    return startGenerator<EachOfMethod>(self, args[0], constants().iterchildren, constants().star.get());
}

PyObject* selfSelect(Function*, PyObject* const* args) noexcept { return ObjRef::borrow(args[0]).release(); }

PyObject* descendantSelect(Function* self, PyObject* const* args) noexcept {
    return startGenerator<EachOfMethod>(self, args[0], constants().iterdescendants, capturedTag(self));
}

PyObject* parentSelect(Function* self, PyObject* const* args) noexcept {
    return startGenerator<ParentOfEach>(self, args[0]);
}

const FunctionSpec kChildSelect = {"select", "prepare_child.<locals>.select", nullptr, {"result"}, 1, childSelect};
const FunctionSpec kStarSelect = {"select", "prepare_star.<locals>.select", nullptr, {"result"}, 1, starSelect};
const FunctionSpec kSelfSelect = {"select", "prepare_self.<locals>.select", nullptr, {"result"}, 1, selfSelect};
const FunctionSpec kDescendantSelect = {
    "select", "prepare_descendant.<locals>.select", nullptr, {"result"}, 1, descendantSelect,
};
const FunctionSpec kParentSelect = {"select", "prepare_parent.<locals>.select", nullptr, {"result"}, 1, parentSelect};

PyObject* selectCapturingTag(Function* self, const FunctionSpec& spec, PyObject* tag) noexcept {
    ObjRef captures = ObjRef::steal(PyTuple_Pack(1, tag));
    return captures ? newFunction(spec, self->globals, nullptr, captures.get()) : nullptr;
}

PyObject* prepareChild(Function* self, PyObject* const* args) noexcept {
    ObjRef tag = ObjRef::steal(PySequence_GetItem(args[1], 1));
    return tag ? selectCapturingTag(self, kChildSelect, tag.get()) : nullptr;
}

PyObject* prepareStar(Function* self, PyObject* const*) noexcept {
    return newFunction(kStarSelect, self->globals, nullptr, nullptr);
}

PyObject* prepareSelf(Function* self, PyObject* const*) noexcept {
    return newFunction(kSelfSelect, self->globals, nullptr, nullptr);
}

// The step takes the token after "//": "*" or a name (a whitespace token
// gives the empty name); anything else cannot follow it.
PyObject* prepareDescendant(Function* self, PyObject* const* args) noexcept {
    const Constants& c = constants();
    ObjRef token = ObjRef::steal(PyObject_CallObject(args[0], nullptr));
    ObjRef ttype = token ? ObjRef::steal(PySequence_GetItem(token.get(), 0)) : nullptr;
    if (!ttype) return nullptr;
    int isStar = compare(ttype.get(), c.star.get());
    if (isStar < 0) return nullptr;
    if (isStar) return selectCapturingTag(self, kDescendantSelect, c.star.get());
    int isOther = truth(ttype);
    if (isOther < 0) return nullptr;
    if (isOther) {
        raise(c.SyntaxError, kInvalidDescendant);
        return nullptr;
    }
    ObjRef tag = ObjRef::steal(PySequence_GetItem(token.get(), 1));
    return tag ? selectCapturingTag(self, kDescendantSelect, tag.get()) : nullptr;
}

PyObject* prepareParent(Function* self, PyObject* const*) noexcept {
    return newFunction(kParentSelect, self->globals, nullptr, nullptr);
}

}  // namespace

const FunctionSpec kPrepareChild = {"prepare_child", "prepare_child", nullptr, {"next", "token"}, 2, prepareChild};
const FunctionSpec kPrepareStar = {"prepare_star", "prepare_star", nullptr, {"next", "token"}, 2, prepareStar};
const FunctionSpec kPrepareSelf = {"prepare_self", "prepare_self", nullptr, {"next", "token"}, 2, prepareSelf};
const FunctionSpec kPrepareDescendant = {
    "prepare_descendant", "prepare_descendant", nullptr, {"next", "token"}, 2, prepareDescendant,
};
const FunctionSpec kPrepareParent = {"prepare_parent", "prepare_parent", nullptr, {"next", "token"}, 2, prepareParent};

}  // namespace quendle
