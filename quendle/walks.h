// quendle/walks.h: the generator code that the selects of the steps and predicates share.
#pragma once

#include "quendle/internal.h"

namespace quendle {

// The input of a select: the iterable it was called with, iterated from the
// first pull on, so that calling a select evaluates nothing.
class InputStream {
public:
    explicit InputStream(PyObject* iterable) noexcept : iterable_(ObjRef::borrow(iterable)) {}

    // The next context element; null at the end (no error) or on failure.
    ObjRef next() noexcept {
        if (!iterator_) {
            iterator_ = ObjRef::steal(PyObject_GetIter(iterable_.get()));
            iterable_.reset();
            if (!iterator_) return nullptr;
        }
        return ObjRef::steal(PyIter_Next(iterator_.get()));
    }

    int traverse(visitproc visit, void* arg) noexcept {
        if (int rc = visitRef(iterable_, visit, arg)) return rc;
        return visitRef(iterator_, visit, arg);
    }

private:
    ObjRef iterable_;
    ObjRef iterator_;
};

// for elem in result: if pass(elem): yield elem (or what pass() gave instead)
class FilterCode : public GeneratorCode {
public:
    explicit FilterCode(PyObject* result) noexcept : input_(result) {}

    ObjRef resume() noexcept final {
        for (;;) {
            ObjRef elem = input_.next();
            if (!elem) return nullptr;
            ObjRef instead;
            int passed = pass(elem.get(), instead);
            if (passed < 0) return nullptr;
            if (passed) return instead ? std::move(instead) : std::move(elem);
        }
    }

    int traverse(visitproc visit, void* arg) noexcept final {
        if (int rc = input_.traverse(visit, arg)) return rc;
        return traverseCaptures(visit, arg);
    }

protected:
    // 1 to yield the element (or `instead` when set), 0 to drop it, -1 on error.
    virtual int pass(PyObject* elem, ObjRef& instead) noexcept = 0;
    virtual int traverseCaptures(visitproc, void*) noexcept { return 0; }

private:
    InputStream input_;
};

}  // namespace quendle
