// common/ostrel/module.h: one module start-up for every extension module of the package.
//
// A module describes itself once (names, messages, its start-up body and the
// release of its state) and gets its entry point from OSTREL_MODULE_ENTRY.
// The frame does the rest, the same way for every module:
// - Python 3: a create step that refuses a second interpreter and hands back
//   the recorded module to a second create, an execute step that runs the
//   body once (again with the recorded module: success; with another module
//   object: RuntimeError), and a free step that releases the state only for
//   the recorded module.
// - Python 2: one init call, with the release registered as an exit handler.
// - A failed start-up names itself in the traceback, releases the state,
//   forgets the module and drops it from the module table, so that a later
//   import starts afresh.
#pragma once

#include <Python.h>

#include <cstdint>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"

namespace ostrel {

struct ModuleDescription {
    const char* name;               // the last component: "zezozirov"
    const char* qualifiedName;      // "ostrel.zezozirov"
    const char* doc;                // may be null
    const char* reinitialised;      // RuntimeError text for a second module object
    const char* initFunctionName;   // traceback entry of a failed start-up
    // The start-up body, run once the module object is recorded.  0 or -1.
    int (*startUp)(PyObject* module) noexcept;
    // Releases the module state (free step, exit handler, failed start-up).
    void (*release)() noexcept;
};

namespace detail {

constexpr const char* kInterpreterChanged =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";

// Removes `module` from the module table under `name` if it is the entry
// there; an error already set is kept.
inline void dropFromModuleTable(PyObject* module, const char* name) noexcept {
    ErrorGuard keepError;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* present = compat::dictLookupString(modules, name);  // borrowed
    if (present == module) PyDict_DelItemString(modules, name);
    // A failed lookup or removal leaves the entry; the guard then puts the
    // start-up's own error back.
    PyErr_Clear();
}

}  // namespace detail

// The frame of one module; D is the module's description (a constant with
// static storage), so each module gets its own recorded module.
template <const ModuleDescription& D>
class ModuleFrame {
public:
    // The module that a successful start-up recorded (borrowed: the module
    // table owns it), or null.
    static PyObject* recorded() noexcept { return module_; }

#if OSTREL_PY2
    static void initialise() noexcept {
        PyObject* module = Py_InitModule4(D.name, noFunctions_, const_cast<char*>(D.doc), nullptr,
                                          PYTHON_API_VERSION);  // borrowed
        if (!module) return;
        if (run(module) < 0) return;
        ObjRef handler = ObjRef::steal(PyCFunction_NewEx(&cleanupDef_, nullptr, nullptr));
        if (handler && compat::registerExitHandler(handler.get()) == 0) return;
        fail(module);
    }
#else
    static PyObject* initialise() noexcept { return PyModuleDef_Init(&definition_); }
#endif

private:
    static int run(PyObject* module) noexcept {
        module_ = module;
        if (D.startUp(module) == 0) return 0;
        fail(module);
        return -1;
    }

    static void fail(PyObject* module) noexcept {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, D.initFunctionName);
        compat::addTraceback(D.initFunctionName, D.qualifiedName);
        ErrorGuard keepError;
        D.release();
        module_ = nullptr;
        // Python 2 and bodies that enter the module under its full name
        // leave it in the module table; a later import must not find it.
        detail::dropFromModuleTable(module, D.qualifiedName);
    }

#if OSTREL_PY2
    static PyObject* cleanup(PyObject*, PyObject*) noexcept {
        D.release();
        module_ = nullptr;
        Py_RETURN_NONE;
    }

    static inline PyMethodDef cleanupDef_ = {"__cleanup", cleanup, METH_NOARGS, nullptr};
    static inline PyMethodDef noFunctions_[] = {{nullptr, nullptr, 0, nullptr}};
#else
    static int checkInterpreter() noexcept {
        int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (current == -1) return -1;
        if (interpreter_ == -1) interpreter_ = current;
        if (current == interpreter_) return 0;
        PyErr_SetString(PyExc_ImportError, detail::kInterpreterChanged);
        return -1;
    }

    // Copies spec.<from> into the namespace as <to>; a missing attribute is
    // skipped, and so is None where `keepNone` is false.
    static int copyFromSpec(PyObject* spec, PyObject* dict, const char* from, const char* to,
                            bool keepNone) noexcept {
        ObjRef value = ObjRef::steal(PyObject_GetAttrString(spec, from));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            return 0;
        }
        if (value.get() == Py_None && !keepNone) return 0;
        return PyDict_SetItemString(dict, to, value.get());
    }

    static PyObject* create(PyObject* spec, PyModuleDef*) noexcept {
        if (checkInterpreter() < 0) return nullptr;
        if (module_) return ObjRef::borrow(module_).release();
        ObjRef name = ObjRef::steal(PyObject_GetAttrString(spec, "name"));
        ObjRef module = name ? ObjRef::steal(PyModule_NewObject(name.get())) : nullptr;
        if (!module) return nullptr;
        PyObject* dict = PyModule_GetDict(module.get());  // borrowed
        if (copyFromSpec(spec, dict, "loader", "__loader__", true) < 0 ||
            copyFromSpec(spec, dict, "origin", "__file__", true) < 0 ||
            copyFromSpec(spec, dict, "parent", "__package__", true) < 0 ||
            copyFromSpec(spec, dict, "submodule_search_locations", "__path__", false) < 0)
            return nullptr;
        return module.release();
    }

    static int execute(PyObject* module) noexcept {
        if (module_) {
            if (module_ == module) return 0;
            PyErr_SetString(PyExc_RuntimeError, D.reinitialised);
            return -1;
        }
        return run(module);
    }

    // Only the recorded module owns the state: another module object made
    // from the definition (and refused by execute) must not release it.
    static void free(void* module) noexcept {
        if (module != module_) return;
        D.release();
        module_ = nullptr;
    }

    static inline int64_t interpreter_ = -1;
    static inline PyModuleDef_Slot slots_[] = {
        {Py_mod_create, reinterpret_cast<void*>(create)},
        {Py_mod_exec, reinterpret_cast<void*>(execute)},
        // Module state is process-wide: a second interpreter is refused.
        {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
        {0, nullptr},
    };
    static inline PyModuleDef definition_ = {
        PyModuleDef_HEAD_INIT, D.name, D.doc, 0, nullptr, slots_, nullptr, nullptr, free,
    };
#endif

    static inline PyObject* module_ = nullptr;
};

// Adds a new reference to the module under `name`; the reference is dropped
// when adding fails (or when it is null, with the error already set).
inline int addObject(PyObject* module, const char* name, ObjRef value) noexcept {
    if (!value) return -1;
    return PyDict_SetItemString(PyModule_GetDict(module), name, value.get());
}

// Adds a readied type under its short name (the part of tp_name after the
// last dot).
inline int addType(PyObject* module, PyTypeObject* type) noexcept {
    const char* dot = std::strrchr(type->tp_name, '.');
    return addObject(module, dot ? dot + 1 : type->tp_name, ObjRef::borrow(reinterpret_cast<PyObject*>(type)));
}

}  // namespace ostrel

// The module's exported entry point: PyInit_<name> on Python 3, init<name>
// on Python 2.  `description` is an ostrel::ModuleDescription constant.
#if OSTREL_PY2
#define OSTREL_MODULE_ENTRY(name, description) \
    PyMODINIT_FUNC init##name() { ::ostrel::ModuleFrame<description>::initialise(); }
#else
#define OSTREL_MODULE_ENTRY(name, description) \
    PyMODINIT_FUNC PyInit_##name() { return ::ostrel::ModuleFrame<description>::initialise(); }
#endif
