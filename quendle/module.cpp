// quendle/module.cpp: the frame of ostrel._quendle: entry points, start-up and module state.
#include "quendle/internal.h"

namespace quendle {

namespace {

constexpr const char* kModuleName = "ostrel._quendle";
constexpr const char* kInitEntry = "init ostrel._quendle";
constexpr const char* kReinitialised =
    "Module '_quendle' has already been imported. Re-initialisation is not supported.";

// Process-wide: the module that start-up completed, and whether the
// generator type has been offered to the abstract collections.
PyObject* theModule = nullptr;
bool generatorRegistered = false;
// Whether start-up itself entered the module in the table of loaded modules.
bool enteredModuleTable = false;

// Reports a failed registration as unraisable, naming the generator type as
// its context: Python 2's report writes the context out and cannot take null.
void reportUnraisable() noexcept { PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(generatorType())); }

// Registers the generator type as a virtual subclass of `abcModule.Generator`.
// Failures are reported, not raised, unless a warning filter makes them errors.
int registerWithAbc(PyObject* abcModule, const char* moduleName) noexcept {
    const Constants& c = constants();
    ObjRef generatorAbc = ObjRef::steal(PyObject_GetAttrString(abcModule, "Generator"));
    if (!generatorAbc) {
        PyErr_Clear();
        return 0;
    }
    ObjRef done = callMethod(generatorAbc.get(), c.register_, reinterpret_cast<PyObject*>(generatorType()));
    if (done) return 0;
    reportUnraisable();
    char message[160];
    PyOS_snprintf(message, sizeof message, "%s failed to patch the %s module", kModuleName, moduleName);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

// Generators of the module pass isinstance(g, Generator), in the standard
// collections and in the backport module where that is installed.
int registerGeneratorType() noexcept {
    if (generatorRegistered) return 0;
    generatorRegistered = true;
    const char* const kAbcModule = ostrel::compat::kCollectionsAbcModule;
    ObjRef abc = ObjRef::steal(PyImport_ImportModule(kAbcModule));
    if (!abc) {
        reportUnraisable();
        char message[160];
        PyOS_snprintf(message, sizeof message, "%s failed to register with the %s module", kModuleName, kAbcModule);
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) return -1;
    } else if (registerWithAbc(abc.get(), kAbcModule) < 0) {
        return -1;
    }
    ObjRef backport = ObjRef::steal(PyImport_ImportModule("backports_abc"));
    if (!backport) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) reportUnraisable();
        PyErr_Clear();
        return 0;
    }
    if (registerWithAbc(backport.get(), "backports_abc") < 0) PyErr_Clear();
    return 0;
}

int bind(PyObject* dict, const char* name, const ObjRef& value) noexcept {
    return value ? PyDict_SetItemString(dict, name, value.get()) : -1;
}

int defineFunction(PyObject* dict, const FunctionSpec& spec, const ObjRef& defaults) noexcept {
    return bind(dict, spec.name, ObjRef::steal(newFunction(spec, dict, defaults.get(), nullptr)));
}

// `ops`: the step compiler of each token type, taken from the namespace.
ObjRef buildOps(PyObject* dict) noexcept {
    static constexpr const char* kEntries[][2] = {
        {"", "prepare_child"},    {"*", "prepare_star"},         {".", "prepare_self"},
        {"..", "prepare_parent"}, {"//", "prepare_descendant"}, {"[", "prepare_predicate"},
    };
    ObjRef ops = ObjRef::steal(PyDict_New());
    if (!ops) return ops;
    for (const auto& entry : kEntries) {
        PyObject* prepare = ostrel::compat::dictLookupString(dict, entry[1]);  // borrowed
        if (!prepare && PyErr_Occurred()) return nullptr;
        if (!prepare) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", entry[1]);
            return nullptr;
        }
        if (PyDict_SetItemString(ops.get(), entry[0], prepare) < 0) return nullptr;
    }
    return ops;
}

// The module body: the names of the namespace, in order.
int runBody(PyObject* module) noexcept {
    const Constants& c = constants();
    PyObject* dict = PyModule_GetDict(module);  // borrowed
#if OSTREL_PY2
    // Through the builtin __import__ (absolute), so that import hooks see it.
    ObjRef re = ObjRef::steal(PyImport_Import(c.reName.get()));
#else
    ObjRef re = ObjRef::steal(PyImport_ImportModuleLevel("re", dict, nullptr, nullptr, 0));
#endif
    if (bind(dict, "re", re) < 0) return -1;
    ObjRef pattern = ObjRef::steal(ostrel::compat::nativeString(tokenPattern()));
    ObjRef compiled = pattern ? callMethod(re.get(), c.compile, pattern.get()) : nullptr;
    if (bind(dict, "xpath_tokenizer_re", compiled) < 0) return -1;
    if (defineFunction(dict, kXpathTokenizer, c.defaultsNoneTrue) < 0) return -1;
    for (const FunctionSpec* prepare : {&kPrepareChild, &kPrepareStar, &kPrepareSelf, &kPrepareDescendant,
                                        &kPrepareParent, &kPreparePredicate}) {
        if (defineFunction(dict, *prepare, nullptr) < 0) return -1;
    }
    if (bind(dict, "ops", buildOps(dict)) < 0) return -1;
    if (bind(dict, "_cache", ObjRef::steal(PyDict_New())) < 0) return -1;
    if (defineFunction(dict, kBuildPathIterator, c.defaultsTrue) < 0) return -1;
    for (const FunctionSpec* query : {&kIterfind, &kFind, &kFindall}) {
        if (defineFunction(dict, *query, c.defaultsNoneTrue) < 0) return -1;
    }
    if (defineFunction(dict, kFindtext, c.defaultsNoneNoneTrue) < 0) return -1;
    return bind(dict, "__test__", ObjRef::steal(PyDict_New()));
}

// Enters the module in the table of loaded modules under its full name,
// unless something is there already.
int enterInModuleTable(PyObject* module) noexcept {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* present = ostrel::compat::dictLookup(modules, constants().moduleName.get());
    if (present || PyErr_Occurred()) return PyErr_Occurred() ? -1 : 0;
    if (PyDict_SetItem(modules, constants().moduleName.get(), module) < 0) return -1;
    enteredModuleTable = true;
    return 0;
}

// A module whose start-up failed must not stay importable under the name
// that start-up gave it, or a later import would find it half made.
void leaveModuleTable() noexcept {
    if (!enteredModuleTable) return;
    enteredModuleTable = false;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* present = ostrel::compat::dictLookup(modules, constants().moduleName.get());
    if (present == theModule && PyDict_DelItem(modules, constants().moduleName.get()) < 0) PyErr_Clear();
}

// Start-up after the module object exists: the steps run in order and the
// first failure stops them.
int startUp(PyObject* module) noexcept {
    theModule = ObjRef::borrow(module).release();
    enteredModuleTable = false;
    ObjRef builtins = ObjRef::steal(PyImport_ImportModule(ostrel::compat::kBuiltinsModule));
    if (bind(PyModule_GetDict(module), "__builtins__", builtins) < 0) return -1;
    if (ostrel::compat::warnOnVersionMismatch(kModuleName) < 0) return -1;
    if (createConstants() < 0 || readyFunctionType() < 0 || readyGeneratorType() < 0) return -1;
    if (enterInModuleTable(module) < 0) return -1;
    if (fetchBuiltins() < 0) return -1;
    if (registerGeneratorType() < 0) return -1;
    return runBody(module);
}

// A failed start-up is forgotten, so that a later import starts over.
void failStartUp() noexcept {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kInitEntry);
    ostrel::compat::addTraceback(kInitEntry, kModuleName);
    ostrel::ErrorGuard keepError;
    leaveModuleTable();
    ostrel::clearSlot(&theModule);
}

// Live function objects and generators keep using the constants, which are
// therefore kept for the process; releasing the module ends what it owns.
void releaseModuleState() noexcept { ostrel::clearSlot(&theModule); }

#if OSTREL_PY2

PyObject* cleanup(PyObject*, PyObject*) noexcept {
    releaseModuleState();
    Py_RETURN_NONE;
}

PyMethodDef cleanupDef = {"__cleanup", cleanup, METH_NOARGS, nullptr};

// The single-phase init entered the module in the table of loaded modules
// before start-up ran; a failed start-up takes it out again, so that a later
// import starts over instead of finding it half made.
void forgetHalfMadeModule(PyObject* module) noexcept {
    ostrel::ErrorGuard keepError;
    const char* name = PyModule_GetName(module);
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (name && ostrel::compat::dictLookupString(modules, name) == module) PyDict_DelItemString(modules, name);
    PyErr_Clear();
}

#else

constexpr const char* kInterpreterChanged =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";

int64_t mainInterpreter = -1;

// Only the interpreter that made the module first may load it.
int checkInterpreter() noexcept {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return -1;
    if (mainInterpreter == -1) {
        mainInterpreter = current;
        return 0;
    }
    if (current == mainInterpreter) return 0;
    PyErr_SetString(PyExc_ImportError, kInterpreterChanged);
    return -1;
}

// Copies spec.<from> to module.<to>; a missing spec attribute is skipped.
int copyFromSpec(PyObject* spec, PyObject* module, const char* from, const char* to, bool skipNone) noexcept {
    ObjRef value = ObjRef::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (skipNone && value.get() == Py_None) return 0;
    return PyObject_SetAttrString(module, to, value.get());
}

PyObject* createModule(PyObject* spec, PyModuleDef*) noexcept {
    if (checkInterpreter() < 0) return nullptr;
    if (theModule) return ObjRef::borrow(theModule).release();
    ObjRef name = ObjRef::steal(PyObject_GetAttrString(spec, "name"));
    ObjRef module = name ? ObjRef::steal(PyModule_NewObject(name.get())) : nullptr;
    if (!module) return nullptr;
    if (copyFromSpec(spec, module.get(), "loader", "__loader__", false) < 0 ||
        copyFromSpec(spec, module.get(), "origin", "__file__", false) < 0 ||
        copyFromSpec(spec, module.get(), "parent", "__package__", false) < 0 ||
        copyFromSpec(spec, module.get(), "submodule_search_locations", "__path__", true) < 0) {
        return nullptr;
    }
    return module.release();
}

int execModule(PyObject* module) noexcept {
    if (theModule) {
        if (theModule == module) return 0;
        PyErr_SetString(PyExc_RuntimeError, kReinitialised);
        return -1;
    }
    if (startUp(module) == 0) return 0;
    failStartUp();
    return -1;
}

void freeModule(void* module) noexcept {
    if (module == theModule) releaseModuleState();
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_create, reinterpret_cast<void*>(createModule)},
    {Py_mod_exec, reinterpret_cast<void*>(execModule)},
    {0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "_quendle", nullptr, 0, nullptr, moduleSlots, nullptr, nullptr, freeModule,
};

#endif

}  // namespace

}  // namespace quendle

#if OSTREL_PY2

PyMODINIT_FUNC init_quendle() noexcept {
    using namespace quendle;
    PyObject* module = Py_InitModule4("_quendle", nullptr, nullptr, nullptr, PYTHON_API_VERSION);  // borrowed
    if (!module) return;
    if (startUp(module) == 0) {
        ObjRef handler = ObjRef::steal(PyCFunction_New(&cleanupDef, nullptr));
        if (handler && ostrel::compat::registerExitHandler(handler.get()) == 0) return;
    }
    failStartUp();
    forgetHalfMadeModule(module);
}

#else

PyMODINIT_FUNC PyInit__quendle() noexcept { return PyModuleDef_Init(&quendle::moduleDef); }

#endif
