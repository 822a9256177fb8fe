// common/ostrel/state.h: module state as one list of owning handles.
//
// A module declares its state as members of type StateRef<Module> (objects)
// or StateRef<Module, PyTypeObject> (types).  Each handle links itself into its module's
// list when it is constructed, so resetting or releasing the whole state
// walks that list: there is no second list of fields to keep in step.
//
// The state is process-wide, as the interpreter's module state of these
// modules is; a handle is emptied before the object it held is dropped, so a
// destructor that runs Python code never sees a dangling slot.
#pragma once

#include <Python.h>

#include <type_traits>

#include "ostrel/pyref.h"

namespace ostrel {

namespace detail {

// One link of a module's state list.
class StateLink {
public:
    virtual void empty(bool toNone) noexcept = 0;
    virtual bool holds() const noexcept = 0;
    StateLink* next = nullptr;

protected:
    ~StateLink() = default;
};

}  // namespace detail

// The list of one module's state handles; Module is a tag type.
template <class Module>
class StateList {
public:
    static void enlist(detail::StateLink* link) noexcept {
        link->next = first_;
        first_ = link;
    }

    // Sets every handle to None, dropping what it held: start-up does this
    // before it fills the state, so readers never find a null slot.
    static void resetToNone() noexcept {
        for (detail::StateLink* link = first_; link; link = link->next) link->empty(true);
    }

    // Empties every handle; afterwards the state holds nothing.  A value
    // dropped here may run code that stores into a handle already emptied,
    // so the walk is repeated until it finds every handle empty.
    static void release() noexcept {
        for (bool dropped = true; dropped;) {
            dropped = false;
            for (detail::StateLink* link = first_; link; link = link->next) {
                if (!link->holds()) continue;
                dropped = true;
                link->empty(false);
            }
        }
    }

private:
    static inline detail::StateLink* first_ = nullptr;
};

// An owning handle in a module's state.  Reading gives a borrowed pointer.
template <class Module, class T = PyObject>
class StateRef final : public detail::StateLink {
public:
    StateRef() noexcept { StateList<Module>::enlist(this); }
    StateRef(const StateRef&) = delete;
    StateRef& operator=(const StateRef&) = delete;

    T* get() const noexcept { return p_; }
    PyObject* obj() const noexcept { return reinterpret_cast<PyObject*>(p_); }
    operator T*() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }

    // Takes over a new reference; false (with the error set by whoever made
    // it) when it is null.  The old value is dropped after the slot changed.
    bool set(Ref<T> value) noexcept {
        if (!value) return false;
        replace(value.release());
        return true;
    }

    bool holds() const noexcept override { return p_ != nullptr; }

    // Types are never None: a reset leaves a type handle empty.
    void empty(bool toNone) noexcept override {
        if (toNone && std::is_same<T, PyObject>::value) {
            Py_INCREF(Py_None);
            replace(reinterpret_cast<T*>(Py_None));
        } else {
            replace(nullptr);
        }
    }

private:
    void replace(T* stolen) noexcept {
        T* old = p_;
        p_ = stolen;
        Py_XDECREF(reinterpret_cast<PyObject*>(old));
    }

    T* p_ = nullptr;
};

}  // namespace ostrel
