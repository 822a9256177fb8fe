// zezozirov/module.cpp: entry points, start-up body, module state and teardown of ostrel.zezozirov.
#include <Python.h>

#include "ostrel/args.h"
#include "ostrel/compat.h"
#include "ostrel/module.h"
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

// The types are defined first, so that releasing the state (which empties
// the handles in the reverse order of their construction) empties them last.
SorvikTypes treeTypes;
ModuleState state;

namespace {

using ostrel::compat::nativeString;

constexpr const char* kModuleName = "zezozirov";
constexpr const char* kModuleFullName = "ostrel.zezozirov";
constexpr const char* kModuleDoc =
    "ostrel.zezozirov: a Python object API for XML.\n"
    "Built on the element trees of the ostrel.sorvik tree library.";
constexpr const char* kInitFunctionName = "init ostrel.zezozirov";
constexpr const char* kReinitialisation =
    "Module 'zezozirov' has already been imported. Re-initialisation is not supported.";

// The type annotation namespace: a URI of the project's own host whose path
// names this module and the attribute.
constexpr const char* kPytypeNamespace = "https://ostrel.org/ostrel/zezozirov/pytype";
constexpr const char* kPytypeAttributeName = "pytype";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kTreeTypeName = "TREE";
// Used through re's match, so it is anchored at the start, while the trailing $ anchors the end:
// "__init__" matches, "__init" and "x__init__" do not.
constexpr const char* kSpecialNamePattern = "__.*__$";
// One step of an object path: optional leading dot, optional {namespace},
// the name, optional [index].
constexpr const char* kPathSegmentPattern =
    "(\\.?)\\s*(?:\\{([^}]*)\\})?\\s*([^.{}\\[\\]\\s]+)\\s*(?:\\[\\s*([-0-9]+)\\s*\\])?";

// Becomes __all__, in this order. A star import looks up each listed name in the module and raises
// AttributeError for one that is absent, so a name belongs here only if some start-up step puts it
// into the namespace.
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

}  // namespace

// Guard for entry points that Python code may still call when the handles are empty. On false the
// ImportError is already set, so the caller only returns its own failure value.
bool stateIsLive() noexcept {
    // The namespace is taken first at start-up and emptied first at teardown.
    if (state.moduleDict) return true;
    PyErr_SetString(PyExc_ImportError, kNotInitialised);
    return false;
}

// A null value means that the expression producing it failed with its error set, so callers can
// pass a fresh result straight in and check once. The dictionary takes its own reference; the one
// held by value is dropped on return.
int addToNamespace(const char* name, ObjRef value) noexcept {
    if (!value) return -1;
    return PyDict_SetItemString(state.moduleDict, name, value.get());
}

// The function object keeps the pointer to def instead of copying it, so def must have static
// storage. The full module name becomes the function's __module__, and the null self is what the C
// function receives as its first argument.
int defineModuleFunction(PyMethodDef* def) noexcept {
    ObjRef moduleName = ObjRef::steal(nativeString(kModuleFullName));
    if (!moduleName) return -1;
    return addToNamespace(def->ml_name, ObjRef::steal(PyCFunction_NewEx(def, nullptr, moduleName.get())));
}

namespace {

// ------------------------------------------------- type annotation attribute

// (s, UTF-8 bytes of s).
ObjRef _unicodeAndUtf8(PyObject* s) noexcept {
    ObjRef utf8 = ObjRef::steal(ostrel::compat::utf8BytesOf(s));
    if (!utf8) return nullptr;
    return ObjRef::steal(PyTuple_Pack(2, s, utf8.get()));
}

// The text and UTF-8 forms of a constant, by way of _unicodeAndUtf8.
bool textAndUtf8(const char* constant, ObjRef& text, ObjRef& utf8) noexcept {
    // Both outputs are assigned only after the last step that can fail, so a false return leaves
    // the caller's text and utf8 as they were. The pair is released on return, which is why each
    // item needs a reference of its own.
    ObjRef s = ObjRef::steal(ostrel::compat::textFromUtf8(constant));
    if (!s) return false;
    ObjRef pair = _unicodeAndUtf8(s.get());
    if (!pair) return false;
    text = ObjRef::borrow(PyTuple_GET_ITEM(pair.get(), 0));
    utf8 = ObjRef::borrow(PyTuple_GET_ITEM(pair.get(), 1));
    return true;
}

// Text forms of the bytes a tag split gave.  Like the default forms, plain
// ASCII gives a native str on Python 2.
ObjRef decodeTagPart(PyObject* bytes) noexcept {
    // The unchecked macros require a real bytes object; None must be ruled out before the call, as
    // setPytypeAttributeTag does for the namespace.
    return ObjRef::steal(ostrel::compat::textFromUtf8(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)));
}

const ostrel::Signature kSetPytypeAttributeTag{"set_pytype_attribute_tag", {ostrel::arg("attribute_tag", "None")}};

constexpr const char* kSetPytypeAttributeTagDoc =
    "\n"
    "Change name and namespace of the XML attribute that holds Python type\n"
    "information.\n\n"
    "Do not use this unless you know what you are doing.\n\n"
    "Reset by calling without argument.\n\n"
    "Default: \"{https://ostrel.org/ostrel/zezozirov/pytype}pytype\"";

// Works out four forms of the tag, text and UTF-8 for namespace and local name, then publishes
// them together. For "{urn:a}kind" the split gives the bytes urn:a and kind, their decoded texts,
// and the combined name "{urn:a}kind" for PYTYPE_ATTRIBUTE. It also runs once during start-up,
// without arguments, to install the default.
PyObject* setPytypeAttributeTag(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* tag = nullptr;
    if (!kSetPytypeAttributeTag.parse(args, kwargs, tag)) return nullptr;
    if (!stateIsLive()) return nullptr;
    ObjRef ns, nsUtf8, name, nameUtf8;
    // An omitted argument arrives as None through the signature's default, so a bare call and an
    // explicit None both restore the default tag.
    if (tag == Py_None) {
        if (!textAndUtf8(kPytypeNamespace, ns, nsUtf8) || !textAndUtf8(kPytypeAttributeName, name, nameUtf8))
            return nullptr;
    } else {
        ObjRef nsTag = ObjRef::steal(tree.getNsTag(tag));
        if (!nsTag) return nullptr;
        nsUtf8 = ObjRef::borrow(PyTuple_GET_ITEM(nsTag.get(), 0));
        nameUtf8 = ObjRef::borrow(PyTuple_GET_ITEM(nsTag.get(), 1));
        // A tag without a namespace, such as "kind", splits into None and a name. It is refused
        // here with the error that calling decode on None would give, because decodeTagPart would
        // otherwise read None as a bytes object.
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
    // This write can fail, so it comes before the four handle updates. In the reverse order a
    // failure would leave the handles on the new tag while PYTYPE_ATTRIBUTE still showed the old
    // one.
    if (PyDict_SetItemString(state.moduleDict, "PYTYPE_ATTRIBUTE", attribute.get()) < 0) return nullptr;
    state._pytypeNs.set(ns);
    state._pytypeNsUtf8.set(nsUtf8);
    state._pytypeAttrName.set(name);
    state._pytypeAttrNameUtf8.set(nameUtf8);
    Py_RETURN_NONE;
}

PyMethodDef setPytypeAttributeTagDef = kSetPytypeAttributeTag.method(setPytypeAttributeTag, kSetPytypeAttributeTagDoc);

// ---------------------------------------------------------------- helpers

ObjRef attributeOf(PyObject* object, const char* name) noexcept {
    return ObjRef::steal(PyObject_GetAttrString(object, name));
}

ObjRef importedModule(const char* name) noexcept { return ObjRef::steal(PyImport_ImportModule(name)); }

// The module reference is dropped on return; the attribute has its own, so the result does not
// depend on the local handle.
ObjRef importedAttribute(const char* module, const char* name) noexcept {
    ObjRef imported = importedModule(module);
    if (!imported) return nullptr;
    return attributeOf(imported.get(), name);
}

// re.compile(pattern[, flags]).match
ObjRef compiledMatch(const char* pattern, PyObject* flags) noexcept {
    ObjRef patternText = ObjRef::steal(nativeString(pattern));
    ObjRef compile = patternText ? attributeOf(state.re, "compile") : nullptr;
    if (!compile) return nullptr;
    // The argument list ends at the first null, so null flags simply shorten the call to
    // compile(pattern), and no separate branch is needed.
    ObjRef compiled = ObjRef::steal(PyObject_CallFunctionObjArgs(compile.get(), patternText.get(), flags, nullptr));
    if (!compiled) return nullptr;
    // The result is a bound method, which keeps the compiled pattern alive after the local
    // reference goes.
    return attributeOf(compiled.get(), "match");
}

// ----------------------------------------------------------- start-up steps

int prepareModule(PyObject* module) noexcept {
    // The dictionary belongs to the module and is only borrowed from it, so the handle takes its
    // own reference. It has to be set before any other step here, since addToNamespace and
    // stateIsLive both read it.
    if (!state.moduleDict.set(ObjRef::borrow(PyModule_GetDict(module)))) return -1;
    if (!state.builtins.set(importedModule(ostrel::compat::kBuiltinsModule))) return -1;
    if (PyDict_SetItemString(state.moduleDict, "__builtins__", state.builtins) < 0) return -1;
    if (ostrel::compat::warnOnVersionMismatch(kModuleFullName) < 0) return -1;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* registered = ostrel::compat::dictLookupString(modules, kModuleFullName);  // borrowed
    // An entry that is already registered is left alone. A null lookup result means either a
    // missing key or an error; only the missing key leads to the insertion, and a failed lookup or
    // a failed insertion ends start-up.
    if (!registered && (PyErr_Occurred() || PyDict_SetItemString(modules, kModuleFullName, module) < 0)) return -1;
    for (const char* name : kRequiredBuiltins) {
        // Only presence is tested: the temporary reference is dropped at once. Checking here makes
        // a missing builtin fail the import instead of some later call.
        if (!attributeOf(state.builtins, name)) {
            // The lookup left an AttributeError about the builtins module; it is replaced by the
            // NameError that Python code using the missing name would get.
            PyErr_Clear();
            PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name);
            return -1;
        }
    }
    return 0;
}

// A failed fetch yields null, which the slot refuses, so false covers both steps. The size passed
// in is that of the struct through which this module reads instances of the type.
bool fetchType(PyObject* treeModule, TypeSlot& slot, const char* name, Py_ssize_t expectedSize) noexcept {
    return slot.set(fetchTreeType(treeModule, name, expectedSize));
}

// Classes are readied base first, one line each; the tree library's bases
// are fetched when they are needed.
int readyClasses(PyObject* module) noexcept {
    ObjRef treeModule = importedModule(kTreeModuleName);
    if (!treeModule) return -1;
    // Filled before the element class is readied, and needed long after: writes to tag and base
    // look up their properties on this type, bypassing subclasses.
    if (!fetchType(treeModule.get(), treeTypes.ElementBase, "ElementBase", sizeof(OstrelElement))) return -1;
    if (readyObjectifiedElement(module) < 0) return -1;
    if (readyDataElementClasses(module) < 0) return -1;
    if (readyPyTypeClass(module) < 0) return -1;
    if (readyElementMakerClasses(module) < 0) return -1;
    if (!fetchType(treeModule.get(), treeTypes.ElementClassLookup, "ElementClassLookup",
                   sizeof(OstrelElementClassLookup)))
        return -1;
    if (readyLookupClass(module, treeTypes.ElementClassLookup) < 0) return -1;
    return readyObjectPathClass(module);
}

int importTypes() noexcept {
    ObjRef treeModule = importedModule(kTreeModuleName);
    if (!treeModule) return -1;
    PyObject* m = treeModule.get();
    // The chain stops at the first type that cannot be fetched, so the error reported belongs to
    // that type and later slots stay unfilled.
    bool fetched = fetchType(m, treeTypes.Document, "_Document", sizeof(OstrelDocument)) &&
                   fetchType(m, treeTypes.Element, "_Element", sizeof(OstrelElement)) &&
                   fetchType(m, treeTypes.ElementTree, "_ElementTree", sizeof(OstrelElementTree)) &&
                   fetchType(m, treeTypes.FallbackElementClassLookup, "FallbackElementClassLookup",
                             sizeof(OstrelFallbackElementClassLookup)) &&
                   fetchType(m, treeTypes.ElementTagMatcher, "_ElementTagMatcher", sizeof(OstrelElementTagMatcher)) &&
                   fetchType(m, treeTypes.ElementIterator, "_ElementIterator", sizeof(OstrelElementIterator));
    return fetched ? 0 : -1;
}

ObjRef publicNameList() noexcept {
    constexpr Py_ssize_t count = sizeof kPublicNames / sizeof kPublicNames[0];
    ObjRef names = ObjRef::steal(PyList_New(count));
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* name = nativeString(kPublicNames[i]);
        // Leaving in the middle is fine for the list: slots not yet filled are null, and list
        // deallocation skips them.
        if (!name) return nullptr;
        // This macro takes over the reference to name, so name must not be released here as well.
        PyList_SET_ITEM(names.get(), i, name);
    }
    return names;
}

// The package's sorvik attribute, or else the registry entry of the full name.
ObjRef treeModuleOfPackage() noexcept {
    ObjRef package = importedModule("ostrel");
    if (!package) return nullptr;
    // A submodule becomes an attribute of its package only once its import has finished, while its
    // registry entry exists earlier. The fallback below therefore covers an import that is still
    // under way.
    ObjRef module = attributeOf(package.get(), "sorvik");
    if (module) return module;
    // Only a missing attribute leads to the fallback; another error, for instance one raised while
    // the attribute was computed, is passed on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    module = ObjRef::borrow(ostrel::compat::dictLookupString(PyImport_GetModuleDict(), kTreeModuleName));
    // A missing registry key sets no error by itself, so one is raised here; returning null
    // without an error would break the convention the callers rely on. An error from the lookup
    // itself is kept.
    if (!module && !PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cannot import name %s", "sorvik");
    return module;
}

bool storeNamespaceForms(const char* uri, StateSlot& text, StateSlot& utf8) noexcept {
    // Both forms are computed into locals first, so a failed conversion leaves the two slots
    // untouched.
    ObjRef textForm, utf8Form;
    if (!textAndUtf8(uri, textForm, utf8Form)) return false;
    return utf8.set(utf8Form) && text.set(textForm);
}

// Despite its name, local is a format with exactly one %s, filled in by Python's % operator:
// "{%s}nil" with namespace urn:a gives "{urn:a}nil".
ObjRef clarkName(PyObject* ns, const char* local) noexcept {
    ObjRef format = ObjRef::steal(nativeString(local));
    ObjRef args = ObjRef::steal(PyTuple_Pack(1, ns));
    if (!format || !args) return nullptr;
    return ObjRef::steal(PyNumber_Remainder(format.get(), args.get()));
}

// Takes the namespaces as they stand at the call, so it must run after the py, xsi and xsd handles
// are filled. It is a snapshot: setPytypeAttributeTag does not touch the map, and the "py" entry
// keeps the namespace set at start-up.
ObjRef defaultNsmap() noexcept {
    ObjRef nsmap = ObjRef::steal(PyDict_New());
    if (!nsmap || PyDict_SetItemString(nsmap.get(), "py", state._pytypeNs) < 0 ||
        PyDict_SetItemString(nsmap.get(), "xsi", state._xsiNs) < 0 ||
        PyDict_SetItemString(nsmap.get(), "xsd", state._xsdNs) < 0)
        return nullptr;
    return nsmap;
}

ObjRef emptyPathSegment() noexcept {
    ObjRef zero = ObjRef::steal(ostrel::compat::intFromLong(0));
    if (!zero) return nullptr;
    return ObjRef::steal(PyTuple_Pack(3, Py_None, Py_None, zero.get()));
}

int callModuleFunction(const char* name) noexcept {
    // The lookup goes through the namespace, so the function must have been added there by an
    // earlier step. Null is ambiguous again: with an error set the lookup failed, without one the
    // name is absent.
    PyObject* function = ostrel::compat::dictLookupString(state.moduleDict, name);  // borrowed
    if (!function && PyErr_Occurred()) return -1;
    if (!function) {
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name);
        return -1;
    }
    // A null argument tuple means a call without arguments, so the function sees its defaults. The
    // return value is discarded; only success counts.
    ObjRef result = ObjRef::steal(PyObject_CallObject(function, nullptr));
    return result ? 0 : -1;
}

// A fresh plain object is identical to nothing else, so an identity test tells it apart from
// whatever a caller passes, None included.
ObjRef newObject() noexcept {
    return ObjRef::steal(PyObject_CallObject(reinterpret_cast<PyObject*>(&PyBaseObject_Type), nullptr));
}

// The body steps, in their fixed order, one line each; a new step joins at
// its place in that order.
int runModuleBody() noexcept {
    if (addToNamespace("__all__", publicNameList()) < 0) return -1;
    // Set early because later steps read attributes from it: __version__, strip_attributes and
    // cleanup_namespaces.
    if (!state._treeModule.set(treeModuleOfPackage())) return -1;
    if (bindTreeFunctions() < 0) return -1;
    if (addToNamespace("__version__", attributeOf(state._treeModule, "__version__")) < 0) return -1;
    if (!state.isinf.set(importedAttribute("math", "isinf"))) return -1;
    if (!state.isnan.set(importedAttribute("math", "isnan"))) return -1;
    // Must precede both compiledMatch calls and the read of the U flag, which take re from this
    // handle.
    if (!state.re.set(importedModule("re"))) return -1;
    if (!state._typeCheckErrors.set(ObjRef::steal(PyTuple_Pack(2, PyExc_ValueError, PyExc_TypeError)))) return -1;
    if (!state._specialNameMatch.set(compiledMatch(kSpecialNamePattern, nullptr))) return -1;
    // A placeholder that the set_pytype_attribute_tag call below replaces with the default
    // "{namespace}pytype" name.
    if (addToNamespace("PYTYPE_ATTRIBUTE", ObjRef::borrow(Py_None)) < 0) return -1;
    if (!state._treeTypeName.set(ObjRef::steal(nativeString(kTreeTypeName)))) return -1;
    if (defineModuleFunction(&setPytypeAttributeTagDef) < 0) return -1;
    // Goes through the function just added to the namespace, so the default tag is installed by
    // the same code as a user's reset. It fills the four _pytype handles, which defaultNsmap needs
    // later.
    if (callModuleFunction("set_pytype_attribute_tag") < 0) return -1;
    if (!storeNamespaceForms(kXsdNamespace, state._xsdNs, state._xsdNsUtf8)) return -1;
    if (!storeNamespaceForms(kXsiNamespace, state._xsiNs, state._xsiNsUtf8)) return -1;
    // Both attribute names are built from the text form of the xsi namespace, which the line
    // before has just stored.
    if (!state._xsiNilAttr.set(clarkName(state._xsiNs, "{%s}nil"))) return -1;
    if (!state._xsiTypeAttr.set(clarkName(state._xsiNs, "{%s}type"))) return -1;
    // The method step: each class got its Python-level methods with its own
    // type description when it was readied (the order in which methods join
    // a class dictionary is not observable otherwise), so none is added here.
    if (!state._pytypeByName.set(ObjRef::steal(PyDict_New()))) return -1;
    if (!state._pytypeBySchemaType.set(ObjRef::steal(PyDict_New()))) return -1;
    if (!state._typeCheckList.set(ObjRef::steal(PyList_New(0)))) return -1;
    if (initRegistries() < 0) return -1;
    state._recursiveStr = 0;
    if (defineDumpFunctions() < 0) return -1;
    if (_setupPickle() < 0) return -1;
    if (defineAnnotationFunctions() < 0) return -1;
    if (!state._treeStripAttributes.set(attributeOf(state._treeModule, "strip_attributes"))) return -1;
    if (!state._treeCleanupNamespaces.set(attributeOf(state._treeModule, "cleanup_namespaces"))) return -1;
    if (defineDeannotate() < 0) return -1;
    if (initParsers() < 0) return -1;
    // Placed after the tag and both schema namespaces are stored; run earlier, it would copy
    // handles that are still None into the map.
    if (!state._defaultNsmap.set(defaultNsmap())) return -1;
    if (defineE() < 0) return -1;
    if (defineFactories() < 0) return -1;
    if (!state._noDefaultSentinel.set(newObject())) return -1;
    ObjRef unicodeFlag = attributeOf(state.re, "U");
    // The U flag makes \s follow Unicode whitespace on Python 2 too. The match gives four groups:
    // ".{urn:a}b[-1]" yields ".", "urn:a", "b" and "-1", while a plain "b" yields an empty dot
    // group, None, "b" and None. The index is still text at this point.
    if (!unicodeFlag || !state._pathSegmentMatch.set(compiledMatch(kPathSegmentPattern, unicodeFlag.get()))) return -1;
    if (!state._emptyPathSegment.set(emptyPathSegment())) return -1;
    // doctest reads __test__ as a dictionary of additional tests; an empty one adds none.
    return addToNamespace("__test__", ObjRef::steal(PyDict_New()));
}

// Every handle is set to None (types: emptied) before anything is filled,
// so that readers during start-up find None, never a stale object.
int startUp(PyObject* module) noexcept {
    ostrel::StateList<ModuleTag>::resetToNone();
    state._recursiveStr = 0;
    // The order is fixed by what each step reads: the namespace comes first, the classes are put
    // into it next, and the body runs last, when types and classes are in place. The first failure
    // ends start-up with its error still set.
    if (prepareModule(module) < 0) return -1;
    if (readyClasses(module) < 0) return -1;
    if (importTypes() < 0) return -1;
    return runModuleBody();
}

void releaseState() noexcept {
    ostrel::StateList<ModuleTag>::release();
    // This is a plain number and not a handle, so the state list does not cover it and it is reset
    // by hand, as in startUp.
    state._recursiveStr = 0;
}

constexpr ostrel::ModuleDescription kDescription = {
    kModuleName, kModuleFullName, kModuleDoc, kReinitialisation, kInitFunctionName, startUp, releaseState,
};

}  // namespace
}  // namespace zezozirov

// Python finds an extension's entry point by a symbol built from the last part of the module's
// dotted name, so the first argument must stay equal to kModuleName.
OSTREL_MODULE_ENTRY(zezozirov, zezozirov::kDescription)
