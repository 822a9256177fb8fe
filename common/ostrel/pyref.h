// common/ostrel/pyref.h: owning and borrowed handles for interpreter objects.
//
// Every reference a function owns lives in a Ref, so each exit path drops it
// exactly once.  Ref::steal takes over a new reference (the result of most
// API calls), Ref::borrow adds one to a borrowed pointer, release() hands the
// reference back to the interpreter.
#pragma once

#include <Python.h>

#include <utility>

namespace ostrel {

template <class T = PyObject>
class Ref {
public:
    Ref() noexcept : p_(nullptr) {}
    Ref(std::nullptr_t) noexcept : p_(nullptr) {}
    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(obj()); }
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~Ref() { Py_XDECREF(obj()); }

    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // A new reference, as returned by most API calls; null stays null.
    static Ref steal(T* p) noexcept { return Ref(p); }
    // A borrowed pointer: the handle takes a reference of its own.
    static Ref borrow(T* p) noexcept {
        Py_XINCREF(reinterpret_cast<PyObject*>(p));
        return Ref(p);
    }

    T* get() const noexcept { return p_; }
    PyObject* obj() const noexcept { return reinterpret_cast<PyObject*>(p_); }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Hands the reference to the caller (usually the interpreter).
    T* release() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    PyObject* releaseObj() noexcept { return reinterpret_cast<PyObject*>(release()); }

    // Replaces the held object by a new reference, dropping the old one last
    // so that a destructor running Python code sees a consistent handle.
    void reset(T* stolen = nullptr) noexcept {
        T* old = p_;
        p_ = stolen;
        Py_XDECREF(reinterpret_cast<PyObject*>(old));
    }

private:
    explicit Ref(T* p) noexcept : p_(p) {}
    T* p_;
};

using ObjRef = Ref<PyObject>;

// A typed view of a new reference that the API returned as PyObject*.
template <class T>
inline Ref<T> stealAs(PyObject* p) noexcept {
    return Ref<T>::steal(reinterpret_cast<T*>(p));
}

// Replaces an owned slot (a struct field or a static) with a new reference,
// emptying the slot before the old value is dropped.
inline void replaceSlot(PyObject** slot, PyObject* stolen) noexcept {
    PyObject* old = *slot;
    *slot = stolen;
    Py_XDECREF(old);
}

inline void clearSlot(PyObject** slot) noexcept { replaceSlot(slot, nullptr); }

// Saves the pending exception and restores it when the scope ends, for
// cleanup code that may call into the interpreter while an error is set.
class ErrorGuard {
public:
    ErrorGuard() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
    ~ErrorGuard() { PyErr_Restore(type_, value_, tb_); }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;

private:
    PyObject* type_;
    PyObject* value_;
    PyObject* tb_;
};

}  // namespace ostrel
