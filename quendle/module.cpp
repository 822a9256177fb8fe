// quendle/module.cpp: the start-up of ostrel._quendle: the module body and the generator type's registration.
#include "quendle/internal.h"

#include "ostrel/module.h"

namespace quendle {

namespace {

constexpr const char* kModuleName = "ostrel._quendle";
constexpr const char* kInitEntry = "init ostrel._quendle";
constexpr const char* kReinitialised =
    "Module '_quendle' has already been imported. Re-initialisation is not supported.";

// Process-wide: whether the generator type has been offered to the
// abstract collections.
bool generatorRegistered = false;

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

int defineFunction(PyObject* module, const FunctionSpec& spec) noexcept {
    return ostrel::addObject(module, spec.name, newFunction(spec, PyModule_GetDict(module)));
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
    if (ostrel::addObject(module, "re", re) < 0) return -1;
    ObjRef pattern = ObjRef::steal(ostrel::compat::nativeString(tokenPattern()));
    ObjRef compiled = pattern ? callMethod(re.get(), c.compile, pattern.get()) : nullptr;
    if (ostrel::addObject(module, "xpath_tokenizer_re", compiled) < 0) return -1;
    for (const FunctionSpec* step : {&kXpathTokenizer, &kPrepareChild, &kPrepareStar, &kPrepareSelf,
                                     &kPrepareDescendant, &kPrepareParent, &kPreparePredicate}) {
        if (defineFunction(module, *step) < 0) return -1;
    }
    if (ostrel::addObject(module, "ops", buildOps(dict)) < 0) return -1;
    if (ostrel::addObject(module, "_cache", ObjRef::steal(PyDict_New())) < 0) return -1;
    for (const FunctionSpec* query : {&kBuildPathIterator, &kIterfind, &kFind, &kFindall, &kFindtext}) {
        if (defineFunction(module, *query) < 0) return -1;
    }
    return ostrel::addObject(module, "__test__", ObjRef::steal(PyDict_New()));
}

// Enters the module in the table of loaded modules under its full name,
// unless something is there already: loaded under another name, it is still
// found as ostrel._quendle.  The frame takes it out again when start-up fails.
int enterInModuleTable(PyObject* module) noexcept {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* present = ostrel::compat::dictLookup(modules, constants().moduleName.get());
    if (present || PyErr_Occurred()) return PyErr_Occurred() ? -1 : 0;
    return PyDict_SetItem(modules, constants().moduleName.get(), module);
}

// Start-up after the module object exists: the steps run in order and the
// first failure stops them.
int startUp(PyObject* module) noexcept {
    ObjRef builtins = ObjRef::steal(PyImport_ImportModule(ostrel::compat::kBuiltinsModule));
    if (ostrel::addObject(module, "__builtins__", std::move(builtins)) < 0) return -1;
    if (ostrel::compat::warnOnVersionMismatch(kModuleName) < 0) return -1;
    if (createConstants() < 0 || readyFunctionType() < 0 || readyGeneratorType() < 0) return -1;
    if (enterInModuleTable(module) < 0) return -1;
    if (fetchBuiltins() < 0) return -1;
    if (registerGeneratorType() < 0) return -1;
    return runBody(module);
}

// Live function objects and generators keep using the constants, which are
// therefore kept for the process: the module owns nothing else.
void releaseState() noexcept {}

}  // namespace

const ostrel::ModuleDescription kModule = {
    "_quendle", kModuleName, nullptr, kReinitialised, kInitEntry, startUp, releaseState,
};

}  // namespace quendle

OSTREL_MODULE_ENTRY(_quendle, quendle::kModule)
