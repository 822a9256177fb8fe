// quendle/steps.cpp: the structural steps: child, all children, self, descendant and parent.
#include "quendle/internal.h"
#include "quendle/walks.h"

namespace quendle {

namespace {

// Compiles the structural steps of a path into select functions. Each prepare function returns a
// new function object, and calling that on a result gives a generator over it, except for the self
// step, which gives back the result. Child and descendant selects carry their tag as a captured
// value, while the star and parent selects capture nothing. Of these steps, only the descendant
// one pulls a further token from `next`, so it alone moves the compiler's position in the path.
constexpr const char* kInvalidDescendant = "invalid descendant";

// for elem in result: for e in elem.<method>(tag): yield e
class EachOfMethod final : public GeneratorCode {
public:
    EachOfMethod(PyObject* result, PyObject* method, PyObject* tag) noexcept
        : input_(result), method_(method), tag_(ObjRef::borrow(tag)) {}

    // Gives one element per call and keeps its place in `inner_`, which is set while an input
    // element is partly walked. For an input of a with two children and b with none, two calls
    // give the children; the third finishes a, finds b empty and returns null at the end of the
    // input.
    ObjRef resume() noexcept override {
        for (;;) {
            if (inner_) {
                if (ObjRef found = ObjRef::steal(PyIter_Next(inner_.get()))) return found;
                // Null from PyIter_Next means either exhausted or failed. Without this test, an
                // error in one element's walk would be taken for its end and the next element
                // started.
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
        // `method_` is left out because it is a bare pointer that this object does not own.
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
    // Replaces the element by its parent through `out`. Nothing removes duplicates: two siblings
    // in the input give their parent twice.
    int pass(PyObject* elem, ObjRef& out) noexcept override {
        out = callMethod(elem, constants().getparent);
        if (!out) return -1;
        return out.get() != Py_None;
    }
};

// The tag a child or descendant select closes over.
PyObject* capturedTag(Function* select) noexcept { return PyTuple_GET_ITEM(select->captures, 0); }

ObjRef childSelect(Function* self, PyObject* result) noexcept {
    return startGenerator<EachOfMethod>(self, result, constants().iterchildren, capturedTag(self));
}

ObjRef starSelect(Function* self, PyObject* result) noexcept {
    // The star goes in as the tag argument itself, so nothing has to be captured.
    return startGenerator<EachOfMethod>(self, result, constants().iterchildren, constants().star.get());
}

// No generator is started: the very object passed in comes back, so a "." step adds no layer to
// the chain.
ObjRef selfSelect(Function*, PyObject* result) noexcept { return ObjRef::borrow(result); }

ObjRef descendantSelect(Function* self, PyObject* result) noexcept {
    // iterdescendants leaves out the element it starts from, so "//" never yields an input element
    // as its own descendant.
    return startGenerator<EachOfMethod>(self, result, constants().iterdescendants, capturedTag(self));
}

ObjRef parentSelect(Function* self, PyObject* result) noexcept { return startGenerator<ParentOfEach>(self, result); }

const FunctionSpec kChildSelect = selectFunction<childSelect>("prepare_child.<locals>.select");
const FunctionSpec kStarSelect = selectFunction<starSelect>("prepare_star.<locals>.select");
const FunctionSpec kSelfSelect = selectFunction<selfSelect>("prepare_self.<locals>.select");
const FunctionSpec kDescendantSelect = selectFunction<descendantSelect>("prepare_descendant.<locals>.select");
const FunctionSpec kParentSelect = selectFunction<parentSelect>("prepare_parent.<locals>.select");

ObjRef selectCapturingTag(Function* self, const FunctionSpec& spec, PyObject* tag) noexcept {
    // capturedTag reads slot 0 without a check, so selects that use it have to be made here and
    // not with a bare newFunction.
    ObjRef captures = ObjRef::steal(PyTuple_Pack(1, tag));
    return captures ? newFunction(spec, self->globals, captures.get()) : nullptr;
}

ObjRef prepareChild(Function* self, PyObject*, PyObject* token) noexcept {
    // A token is a pair of type and text; for a name the text is the tag.
    ObjRef tag = ObjRef::steal(PySequence_GetItem(token, 1));
    return tag ? selectCapturingTag(self, kChildSelect, tag.get()) : nullptr;
}

ObjRef prepareStar(Function* self, PyObject*, PyObject*) noexcept { return newFunction(kStarSelect, self->globals); }

ObjRef prepareSelf(Function* self, PyObject*, PyObject*) noexcept { return newFunction(kSelfSelect, self->globals); }

// The step takes the token after "//": "*" or a name (a whitespace token
// gives the empty name); anything else cannot follow it.
ObjRef prepareDescendant(Function* self, PyObject* next, PyObject*) noexcept {
    const Constants& c = constants();
    // A path that ends in "//" has no token left; the exception raised by `next` is passed on as
    // it is.
    ObjRef token = ObjRef::steal(PyObject_CallObject(next, nullptr));
    ObjRef ttype = token ? ObjRef::steal(PySequence_GetItem(token.get(), 0)) : nullptr;
    if (!ttype) return nullptr;
    int isStar = compare(ttype.get(), c.star);
    if (isStar < 0) return nullptr;
    // The star is found in the token's type, not its text, so the constant is captured in place of
    // item 1.
    if (isStar) return selectCapturingTag(self, kDescendantSelect, c.star);
    int isOther = truth(ttype);
    if (isOther < 0) return nullptr;
    // A non-empty type other than the star is an operator or a literal, as in "//[" or "//..".
    if (isOther) {
        raise(c.SyntaxError, kInvalidDescendant);
        return nullptr;
    }
    ObjRef tag = ObjRef::steal(PySequence_GetItem(token.get(), 1));
    return tag ? selectCapturingTag(self, kDescendantSelect, tag.get()) : nullptr;
}

ObjRef prepareParent(Function* self, PyObject*, PyObject*) noexcept { return newFunction(kParentSelect, self->globals); }

}  // namespace

// The names given here have to agree with those buildOps looks up in the module's namespace; a
// mismatch makes the import fail with a NameError.
const FunctionSpec kPrepareChild = moduleFunction<prepareChild>("prepare_child", kStepParameters);
const FunctionSpec kPrepareStar = moduleFunction<prepareStar>("prepare_star", kStepParameters);
const FunctionSpec kPrepareSelf = moduleFunction<prepareSelf>("prepare_self", kStepParameters);
const FunctionSpec kPrepareDescendant = moduleFunction<prepareDescendant>("prepare_descendant", kStepParameters);
const FunctionSpec kPrepareParent = moduleFunction<prepareParent>("prepare_parent", kStepParameters);

}  // namespace quendle
