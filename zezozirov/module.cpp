// zezozirov/module.cpp: entry points, start-up body, module state and teardown of ostrel.zezozirov.
#include <Python.h>

#include <cstdint>

#include "ostrel/compat.h"
#include "annotate.h"
#include "binding.h"
#include "data_elements.h"
#include "dump.h"
#include "element.h"
#include "factories.h"
#include "lookup.h"
#include "objectpath.h"
#include "parsers.h"
#include "registry.h"
#include "state.h"

namespace zezozirov {

ModuleState state;
SorvikTypes treeTypes;

namespace {

using ostrel::compat::nativeString;

constexpr const char* kModuleName = "zezozirov";
constexpr const char* kModuleFullName = "ostrel.zezozirov";
constexpr const char* kModuleDoc =
    "ostrel.zezozirov: a Python object API for XML.\n"
    "Built on the element trees of the ostrel.sorvik tree library.";
constexpr const char* kInitFunctionName = "init ostrel.zezozirov";
// Names the module, not a source file, so that tracebacks show no source line.
constexpr const char* kSourceFileName = "ostrel.zezozirov";

constexpr const char* kInterpreterChanged =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";
constexpr const char* kReinitialisation =
    "Module 'zezozirov' has already been imported. Re-initialisation is not supported.";

// The type annotation namespace: a URI of the project's own host whose path
// names this module and the attribute.
constexpr const char* kPytypeNamespace = "https://ostrel.org/ostrel/zezozirov/pytype";
constexpr const char* kPytypeAttributeName = "pytype";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kTreeTypeName = "TREE";
constexpr const char* kSpecialNamePattern = "__.*__$";
// One step of an object path: optional leading dot, optional {namespace},
// the name, optional [index].
constexpr const char* kPathSegmentPattern =
    "(\\.?)\\s*(?:\\{([^}]*)\\})?\\s*([^.{}\\[\\]\\s]+)\\s*(?:\\[\\s*([-0-9]+)\\s*\\])?";

constexpr const char* kPublicNames[] = {
    "BoolElement", "DataElement", "E", "Element", "ElementMaker", "FloatElement", "IntElement", "LongElement",
    "NoneElement", "NumberElement", "ObjectPath", "ObjectifiedDataElement", "ObjectifiedElement",
    "ZezozirovElementClassLookup", "PYTYPE_ATTRIBUTE", "PyType", "StringElement", "SubElement", "XML", "annotate",
    "deannotate", "dump", "enable_recursive_str", "fromstring", "getRegisteredTypes", "makeparser", "parse",
    "pyannotate", "pytypename", "set_default_parser", "set_pytype_attribute_tag", "xsiannotate",
};

// Builtins the module relies on; a build without one of them cannot run it.
constexpr const char* kRequiredBuiltins[] = {
    "ValueError", "TypeError", "object", "IndexError", "AttributeError", "oct",
    "hex", "NotImplemented", "enumerate", "map", "MemoryError",
};

// ---------------------------------------------------------------- state

// Every object slot that start-up fills and teardown empties.  The module
// namespace and the builtins are set before the reset and only released.
PyObject** const kResetSlots[] = {
    &state._treeModule, &state.isinf, &state.isnan, &state.re, &state._typeCheckErrors,
    &state._specialNameMatch, &state._treeTypeName, &state._pytypeNs, &state._pytypeNsUtf8,
    &state._pytypeAttrName, &state._pytypeAttrNameUtf8, &state._xsdNs, &state._xsdNsUtf8, &state._xsiNs,
    &state._xsiNsUtf8, &state._xsiNilAttr, &state._xsiTypeAttr, &state._pytypeByName,
    &state._pytypeBySchemaType, &state._typeCheckList, &state._treePyType, &state._treeStripAttributes,
    &state._treeCleanupNamespaces, &state._startupParser, &state._defaultParser, &state._treeFromstring,
    &state._treeParse, &state._defaultNsmap, &state._noDefaultSentinel, &state._pathSegmentMatch,
    &state._emptyPathSegment,
};

PyTypeObject** const kTypeSlots[] = {
    &treeTypes.ElementBase, &treeTypes.ElementClassLookup, &treeTypes.Document,
    &treeTypes.Element, &treeTypes.ElementTree, &treeTypes.FallbackElementClassLookup,
    &treeTypes.ElementTagMatcher, &treeTypes.ElementIterator,
};

void clearCharPointers() noexcept {
    state._pytypeNsChars = nullptr;
    state._pytypeAttrNameChars = nullptr;
    state._xsdNsChars = nullptr;
    state._xsiNsChars = nullptr;
}

const xmlChar* charsOf(PyObject* bytes) noexcept {
    return reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes));
}

}  // namespace

void resetModuleState() noexcept {
    clearCharPointers();
    for (PyObject** slot : kResetSlots) {
        Py_INCREF(Py_None);
        ostrel::replaceSlot(slot, Py_None);
    }
    state._recursiveStr = 0;
}

void releaseModuleState() noexcept {
    clearCharPointers();
    for (PyObject** slot : kResetSlots) ostrel::clearSlot(slot);
    for (PyTypeObject** slot : kTypeSlots) {
        PyTypeObject* type = *slot;
        *slot = nullptr;
        Py_XDECREF(reinterpret_cast<PyObject*>(type));
    }
    ostrel::clearSlot(&state.builtins);
    ostrel::clearSlot(&state.moduleDict);
    state._recursiveStr = 0;
}

bool stateIsLive() noexcept {
    // The namespace is taken first at start-up and dropped last at teardown.
    if (state.moduleDict) return true;
    PyErr_SetString(PyExc_ImportError, "ostrel.zezozirov is not initialised");
    return false;
}

int addToNamespace(const char* name, PyObject* stolen) noexcept {
    ObjRef value = ObjRef::steal(stolen);
    if (!value) return -1;
    return PyDict_SetItemString(state.moduleDict, name, value.get());
}

int defineModuleFunction(PyMethodDef* def) noexcept {
    ObjRef moduleName = ObjRef::steal(nativeString(kModuleFullName));
    if (!moduleName) return -1;
    return addToNamespace(def->ml_name, PyCFunction_NewEx(def, nullptr, moduleName.get()));
}

namespace {

// ------------------------------------------------- type annotation attribute

// (s, UTF-8 bytes of s).
PyObject* _unicodeAndUtf8(PyObject* s) noexcept {
    ObjRef utf8 = ObjRef::steal(ostrel::compat::utf8BytesOf(s));
    if (!utf8) return nullptr;
    return PyTuple_Pack(2, s, utf8.get());
}

// The text and UTF-8 forms of a constant, by way of _unicodeAndUtf8.
bool textAndUtf8(const char* constant, ObjRef& text, ObjRef& utf8) noexcept {
    ObjRef s = ObjRef::steal(ostrel::compat::textFromUtf8(constant));
    if (!s) return false;
    ObjRef pair = ObjRef::steal(_unicodeAndUtf8(s.get()));
    if (!pair) return false;
    text = ObjRef::borrow(PyTuple_GET_ITEM(pair.get(), 0));
    utf8 = ObjRef::borrow(PyTuple_GET_ITEM(pair.get(), 1));
    return true;
}

// Text forms of the bytes a tag split gave.  Like the default forms, plain
// ASCII gives a native str on Python 2.
ObjRef decodeTagPart(PyObject* bytes) noexcept {
    return ObjRef::steal(ostrel::compat::textFromUtf8(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)));
}

constexpr const char* kSetPytypeAttributeTagDoc =
    "set_pytype_attribute_tag(attribute_tag=None)\n"
    "Change name and namespace of the XML attribute that holds Python type\n"
    "information.\n\n"
    "Do not use this unless you know what you are doing.\n\n"
    "Reset by calling without argument.\n\n"
    "Default: \"{https://ostrel.org/ostrel/zezozirov/pytype}pytype\"";

PyObject* setPytypeAttributeTag(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"attribute_tag", nullptr};
    PyObject* tag = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:set_pytype_attribute_tag", const_cast<char**>(keywords),
                                     &tag))
        return nullptr;
    if (!stateIsLive()) return nullptr;
    ObjRef ns, nsUtf8, name, nameUtf8;
    if (tag == Py_None) {
        if (!textAndUtf8(kPytypeNamespace, ns, nsUtf8) || !textAndUtf8(kPytypeAttributeName, name, nameUtf8))
            return nullptr;
    } else {
        ObjRef nsTag = ObjRef::steal(tree.getNsTag(tag));
        if (!nsTag) return nullptr;
        nsUtf8 = ObjRef::borrow(PyTuple_GET_ITEM(nsTag.get(), 0));
        nameUtf8 = ObjRef::borrow(PyTuple_GET_ITEM(nsTag.get(), 1));
        if (nsUtf8.get() == Py_None) {
            PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "decode");
            return nullptr;
        }
        ns = decodeTagPart(nsUtf8.get());
        if (!ns) return nullptr;
        name = decodeTagPart(nameUtf8.get());
        if (!name) return nullptr;
    }
    // Everything is computed before anything is stored, so a failure leaves
    // the previous tag in force everywhere.
    ObjRef attribute = ObjRef::steal(tree.namespacedNameFromNsName(charsOf(nsUtf8.get()), charsOf(nameUtf8.get())));
    if (!attribute) return nullptr;
    if (PyDict_SetItemString(state.moduleDict, "PYTYPE_ATTRIBUTE", attribute.get()) < 0) return nullptr;
    state._pytypeNsChars = charsOf(nsUtf8.get());
    state._pytypeAttrNameChars = charsOf(nameUtf8.get());
    ostrel::replaceSlot(&state._pytypeNs, ns.release());
    ostrel::replaceSlot(&state._pytypeNsUtf8, nsUtf8.release());
    ostrel::replaceSlot(&state._pytypeAttrName, name.release());
    ostrel::replaceSlot(&state._pytypeAttrNameUtf8, nameUtf8.release());
    Py_RETURN_NONE;
}

PyMethodDef setPytypeAttributeTagDef = {"set_pytype_attribute_tag", reinterpret_cast<PyCFunction>(setPytypeAttributeTag),
                                        METH_VARARGS | METH_KEYWORDS, kSetPytypeAttributeTagDoc};

// ---------------------------------------------------------------- helpers

// Stores a new reference into a state slot; false (error set) for null.
bool store(PyObject** slot, PyObject* stolen) noexcept {
    if (!stolen) return false;
    ostrel::replaceSlot(slot, stolen);
    return true;
}

PyObject* attributeOf(PyObject* object, const char* name) noexcept { return PyObject_GetAttrString(object, name); }

PyObject* importedAttribute(const char* module, const char* name) noexcept {
    ObjRef imported = ObjRef::steal(PyImport_ImportModule(module));
    if (!imported) return nullptr;
    return attributeOf(imported.get(), name);
}

// re.compile(pattern[, flags]).match
PyObject* compiledMatch(const char* pattern, PyObject* flags) noexcept {
    ObjRef patternText = ObjRef::steal(nativeString(pattern));
    if (!patternText) return nullptr;
    ObjRef compiled = ObjRef::steal(
        flags ? PyObject_CallMethod(state.re, const_cast<char*>("compile"), const_cast<char*>("OO"), patternText.get(), flags)
              : PyObject_CallMethod(state.re, const_cast<char*>("compile"), const_cast<char*>("O"), patternText.get()));
    if (!compiled) return nullptr;
    return attributeOf(compiled.get(), "match");
}

// ----------------------------------------------------------- start-up steps

int prepareModule(PyObject* module) noexcept {
    if (!store(&state.moduleDict, ObjRef::borrow(PyModule_GetDict(module)).release())) return -1;
    if (!store(&state.builtins, PyImport_ImportModule(ostrel::compat::kBuiltinsModule))) return -1;
    if (PyDict_SetItemString(state.moduleDict, "__builtins__", state.builtins) < 0) return -1;
    if (ostrel::compat::warnOnVersionMismatch(kModuleFullName) < 0) return -1;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* registered = ostrel::compat::dictLookupString(modules, kModuleFullName);  // borrowed
    if (!registered && (PyErr_Occurred() || PyDict_SetItemString(modules, kModuleFullName, module) < 0)) return -1;
    for (const char* name : kRequiredBuiltins) {
        ObjRef builtin = ObjRef::steal(attributeOf(state.builtins, name));
        if (!builtin) {
            PyErr_Clear();
            PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name);
            return -1;
        }
    }
    return 0;
}

bool fetchType(PyObject* treeModule, PyTypeObject** slot, const char* name, Py_ssize_t expectedSize) noexcept {
    PyTypeObject* type = fetchTreeType(treeModule, name, expectedSize);
    if (!type) return false;
    PyTypeObject* old = *slot;
    *slot = type;
    Py_XDECREF(reinterpret_cast<PyObject*>(old));
    return true;
}

// Classes are readied base first; the tree library's bases are fetched when
// they are needed.
int readyClasses(PyObject* module) noexcept {
    ObjRef treeModule = ObjRef::steal(PyImport_ImportModule(kTreeModuleName));
    if (!treeModule) return -1;
    if (!fetchType(treeModule.get(), &treeTypes.ElementBase, "ElementBase", sizeof(OstrelElement))) return -1;
    if (readyObjectifiedElement(module) < 0) return -1;
    if (readyDataElementClasses(module) < 0) return -1;
    if (readyPyTypeClass(module) < 0) return -1;
    if (readyElementMakerClasses(module) < 0) return -1;
    if (!fetchType(treeModule.get(), &treeTypes.ElementClassLookup, "ElementClassLookup",
                   sizeof(OstrelElementClassLookup)))
        return -1;
    if (readyLookupClass(module, treeTypes.ElementClassLookup) < 0) return -1;
    if (readyObjectPathClass(module) < 0) return -1;
    return 0;
}

int importTypes() noexcept {
    ObjRef treeModule = ObjRef::steal(PyImport_ImportModule(kTreeModuleName));
    if (!treeModule) return -1;
    PyObject* m = treeModule.get();
    bool fetched = fetchType(m, &treeTypes.Document, "_Document", sizeof(OstrelDocument)) &&
                   fetchType(m, &treeTypes.Element, "_Element", sizeof(OstrelElement)) &&
                   fetchType(m, &treeTypes.ElementTree, "_ElementTree", sizeof(OstrelElementTree)) &&
                   fetchType(m, &treeTypes.FallbackElementClassLookup, "FallbackElementClassLookup",
                             sizeof(OstrelFallbackElementClassLookup)) &&
                   fetchType(m, &treeTypes.ElementTagMatcher, "_ElementTagMatcher", sizeof(OstrelElementTagMatcher)) &&
                   fetchType(m, &treeTypes.ElementIterator, "_ElementIterator", sizeof(OstrelElementIterator));
    return fetched ? 0 : -1;
}

PyObject* publicNameList() noexcept {
    constexpr Py_ssize_t count = sizeof kPublicNames / sizeof kPublicNames[0];
    ObjRef names = ObjRef::steal(PyList_New(count));
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* name = nativeString(kPublicNames[i]);
        if (!name) return nullptr;
        PyList_SET_ITEM(names.get(), i, name);
    }
    return names.release();
}

// The package's sorvik attribute, or else the registry entry of the full name.
PyObject* treeModuleOfPackage() noexcept {
    ObjRef package = ObjRef::steal(PyImport_ImportModule("ostrel"));
    if (!package) return nullptr;
    PyObject* module = PyObject_GetAttrString(package.get(), "sorvik");
    if (module) return module;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    module = ostrel::compat::dictLookupString(PyImport_GetModuleDict(), kTreeModuleName);  // borrowed
    if (!module && PyErr_Occurred()) return nullptr;
    if (!module) {
        PyErr_Format(PyExc_ImportError, "cannot import name %s", "sorvik");
        return nullptr;
    }
    Py_INCREF(module);
    return module;
}

bool storeNamespaceForms(const char* uri, PyObject** text, PyObject** utf8, const xmlChar** chars) noexcept {
    ObjRef textForm, utf8Form;
    if (!textAndUtf8(uri, textForm, utf8Form)) return false;
    *chars = nullptr;
    ostrel::replaceSlot(utf8, utf8Form.release());
    ostrel::replaceSlot(text, textForm.release());
    *chars = charsOf(*utf8);
    return true;
}

PyObject* clarkName(PyObject* ns, const char* local) noexcept {
    ObjRef format = ObjRef::steal(nativeString(local));
    ObjRef args = ObjRef::steal(PyTuple_Pack(1, ns));
    if (!format || !args) return nullptr;
    return PyNumber_Remainder(format.get(), args.get());
}

PyObject* defaultNsmap() noexcept {
    ObjRef nsmap = ObjRef::steal(PyDict_New());
    if (!nsmap || PyDict_SetItemString(nsmap.get(), "py", state._pytypeNs) < 0 ||
        PyDict_SetItemString(nsmap.get(), "xsi", state._xsiNs) < 0 ||
        PyDict_SetItemString(nsmap.get(), "xsd", state._xsdNs) < 0)
        return nullptr;
    return nsmap.release();
}

PyObject* emptyPathSegment() noexcept {
    ObjRef zero = ObjRef::steal(ostrel::compat::intFromLong(0));
    if (!zero) return nullptr;
    return PyTuple_Pack(3, Py_None, Py_None, zero.get());
}

int callModuleFunction(const char* name) noexcept {
    PyObject* function = ostrel::compat::dictLookupString(state.moduleDict, name);  // borrowed
    if (!function && PyErr_Occurred()) return -1;
    if (!function) {
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name);
        return -1;
    }
    ObjRef result = ObjRef::steal(PyObject_CallObject(function, nullptr));
    return result ? 0 : -1;
}

// The body steps, in their fixed order.  Later concerns join at the place
// named in each comment.
int runModuleBody() noexcept {
    if (addToNamespace("__all__", publicNameList()) < 0) return -1;
    if (!store(&state._treeModule, treeModuleOfPackage())) return -1;
    if (bindTreeFunctions() < 0) return -1;
    if (addToNamespace("__version__", attributeOf(state._treeModule, "__version__")) < 0) return -1;
    if (!store(&state.isinf, importedAttribute("math", "isinf")) ||
        !store(&state.isnan, importedAttribute("math", "isnan")) || !store(&state.re, PyImport_ImportModule("re")) ||
        !store(&state._typeCheckErrors, PyTuple_Pack(2, PyExc_ValueError, PyExc_TypeError)) ||
        !store(&state._specialNameMatch, compiledMatch(kSpecialNamePattern, nullptr)))
        return -1;
    Py_INCREF(Py_None);
    if (addToNamespace("PYTYPE_ATTRIBUTE", Py_None) < 0) return -1;
    if (!store(&state._treeTypeName, nativeString(kTreeTypeName))) return -1;
    if (defineModuleFunction(&setPytypeAttributeTagDef) < 0 || callModuleFunction("set_pytype_attribute_tag") < 0)
        return -1;
    if (!storeNamespaceForms(kXsdNamespace, &state._xsdNs, &state._xsdNsUtf8, &state._xsdNsChars) ||
        !storeNamespaceForms(kXsiNamespace, &state._xsiNs, &state._xsiNsUtf8, &state._xsiNsChars) ||
        !store(&state._xsiNilAttr, clarkName(state._xsiNs, "{%s}nil")) ||
        !store(&state._xsiTypeAttr, clarkName(state._xsiNs, "{%s}type")))
        return -1;
    // Python-level methods, in class order.  ObjectifiedElement: __reduce__
    // (pickling), the child listing and addattr (child mutation), then
    // descendantpaths (descendant paths) once that lands; then the data
    // element classes' methods.
    if (addChildListingMethods() < 0 || addDataElementMethods() < 0) return -1;
    // PyType's register and unregister follow the data element classes' methods.
    if (addPyTypeMethods() < 0) return -1;
    if (!store(&state._pytypeByName, PyDict_New()) || !store(&state._pytypeBySchemaType, PyDict_New()) ||
        !store(&state._typeCheckList, PyList_New(0)))
        return -1;
    if (initRegistries(state.module) < 0) return -1;
    state._recursiveStr = 0;
    if (defineDumpFunctions() < 0 || _setupPickle() < 0) return -1;
    if (defineAnnotationFunctions() < 0) return -1;
    if (!store(&state._treeStripAttributes, attributeOf(state._treeModule, "strip_attributes")) ||
        !store(&state._treeCleanupNamespaces, attributeOf(state._treeModule, "cleanup_namespaces")))
        return -1;
    if (defineDeannotate() < 0) return -1;
    if (initParsers(state.module) < 0) return -1;
    if (!store(&state._defaultNsmap, defaultNsmap())) return -1;
    if (defineE() < 0 || defineFactories() < 0) return -1;
    if (!store(&state._noDefaultSentinel, PyObject_CallObject(reinterpret_cast<PyObject*>(&PyBaseObject_Type), nullptr)))
        return -1;
    // ObjectPath's hasattr, setattr and addattr: here, once object paths land.
    ObjRef unicodeFlag = ObjRef::steal(attributeOf(state.re, "U"));
    if (!unicodeFlag || !store(&state._pathSegmentMatch, compiledMatch(kPathSegmentPattern, unicodeFlag.get())) ||
        !store(&state._emptyPathSegment, emptyPathSegment()))
        return -1;
    return addToNamespace("__test__", PyDict_New());
}

// Steps 2 to 6 of the execute step, shared by both builds.
int initialise(PyObject* module) noexcept {
    if (prepareModule(module) < 0) return -1;
    resetModuleState();
    if (readyClasses(module) < 0 || importTypes() < 0) return -1;
    return runModuleBody();
}

// A failed start-up names itself in the traceback and leaves no module
// recorded, so that a later import starts afresh.
void reportInitFailure() noexcept {
    ostrel::compat::addTraceback(kInitFunctionName, kSourceFileName);
    state.module = nullptr;
}

}  // namespace
}  // namespace zezozirov

using namespace zezozirov;

#if OSTREL_PY2

namespace {

PyObject* cleanup(PyObject*, PyObject*) noexcept {
    releaseModuleState();
    state.module = nullptr;
    Py_RETURN_NONE;
}

PyMethodDef cleanupDef = {"__cleanup", reinterpret_cast<PyCFunction>(cleanup), METH_NOARGS, nullptr};
PyMethodDef noFunctions[] = {{nullptr, nullptr, 0, nullptr}};

int registerCleanup() noexcept {
    ObjRef function = ObjRef::steal(PyCFunction_NewEx(&cleanupDef, nullptr, nullptr));
    if (!function) return -1;
    return ostrel::compat::registerExitHandler(function.get());
}

}  // namespace

PyMODINIT_FUNC initzezozirov() {
    PyObject* module = Py_InitModule4(kModuleName, noFunctions, const_cast<char*>(kModuleDoc), nullptr,
                                      PYTHON_API_VERSION);  // borrowed
    if (!module) return;
    state.module = module;
    if (initialise(module) < 0 || registerCleanup() < 0) {
        reportInitFailure();
        // The interpreter keeps a failed extension module registered; drop
        // it so that the next import runs the start-up again.
        ostrel::ErrorGuard keepError;
        PyObject* modules = PyImport_GetModuleDict();
        if (ostrel::compat::dictLookupString(modules, kModuleFullName) == module)
            PyDict_DelItemString(modules, kModuleFullName);
    }
}

#else

namespace {

// The one interpreter that may hold the module; -1 until the first create.
int64_t owningInterpreter = -1;

// Copies a module spec attribute into the namespace; a missing one is skipped.
int copySpecAttribute(PyObject* spec, PyObject* moduleDict, const char* from, const char* to, bool noneToo) noexcept {
    ObjRef value = ObjRef::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (value.get() == Py_None && !noneToo) return 0;
    return PyDict_SetItemString(moduleDict, to, value.get());
}

PyObject* createModule(PyObject* spec, PyModuleDef*) noexcept {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return nullptr;
    if (owningInterpreter == -1) {
        owningInterpreter = current;
    } else if (current != owningInterpreter) {
        PyErr_SetString(PyExc_ImportError, kInterpreterChanged);
        return nullptr;
    }
    if (state.module) {
        Py_INCREF(state.module);
        return state.module;
    }
    ObjRef name = ObjRef::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    ObjRef module = ObjRef::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject* moduleDict = PyModule_GetDict(module.get());  // borrowed
    if (copySpecAttribute(spec, moduleDict, "loader", "__loader__", true) < 0 ||
        copySpecAttribute(spec, moduleDict, "origin", "__file__", true) < 0 ||
        copySpecAttribute(spec, moduleDict, "parent", "__package__", true) < 0 ||
        copySpecAttribute(spec, moduleDict, "submodule_search_locations", "__path__", false) < 0)
        return nullptr;
    return module.release();
}

int executeModule(PyObject* module) noexcept {
    if (state.module) {
        if (state.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError, kReinitialisation);
        return -1;
    }
    state.module = module;
    if (initialise(module) < 0) {
        reportInitFailure();
        return -1;
    }
    return 0;
}

// Module teardown.  Only the recorded module (or, after a failed start-up,
// the module that failed) owns the state: a second module object refused by
// the re-initialisation check must not release it.
void freeModule(void* module) noexcept {
    if (state.module && state.module != module) return;
    releaseModuleState();
    state.module = nullptr;
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_create, reinterpret_cast<void*>(createModule)},
    {Py_mod_exec, reinterpret_cast<void*>(executeModule)},
    // Start-up state is process-wide: a second interpreter is refused.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, kModuleName, kModuleDoc, 0, nullptr, moduleSlots, nullptr, nullptr, freeModule,
};

}  // namespace

PyMODINIT_FUNC PyInit_zezozirov() { return PyModuleDef_Init(&moduleDef); }

#endif
