// zezozirov/state.h: the process-wide state of ostrel.zezozirov and its binding to the tree library.
//
// One instance of each struct exists per process.  Every handle owns its
// reference; start-up sets each handle to None (types: null) before it gets
// its value, and the free step (Python 3), the exit handler (Python 2) or a
// failed start-up empties each handle before dropping its reference.  Readers
// therefore never see a dangling pointer, but may see None while start-up is
// incomplete.
#pragma once

#include <Python.h>
#include <libxml/tree.h>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"
#include "ostrel/state.h"
#include "ostrel/sorvik.h"

namespace zezozirov {

using ostrel::ObjRef;
using ostrel::Ref;

// The tree library's native functions, bound at start-up from its capsule
// table: one member per exported function, so callers write tree.textOf(node).
struct SorvikFunctions {
#define ZEZOZIROV_FUNCTION_SLOT(name, ret, params, text) sorvik_##name##_t name;
    OSTREL_SORVIK_CAPI(ZEZOZIROV_FUNCTION_SLOT)
#undef ZEZOZIROV_FUNCTION_SLOT
};
extern SorvikFunctions tree;

// The tag of this module's state handles.
struct ModuleTag {};
using StateSlot = ostrel::StateRef<ModuleTag>;
using TypeSlot = ostrel::StateRef<ModuleTag, PyTypeObject>;

// The tree library's types, fetched and size-checked at start-up (owned).
// Member names drop the library's leading underscore: Document is its
// `_Document`, Element its `_Element`, and so on.
struct SorvikTypes {
    TypeSlot ElementBase;                 // base of ObjectifiedElement
    TypeSlot ElementClassLookup;          // base of ZezozirovElementClassLookup
    TypeSlot Document;                    // `_Document`
    TypeSlot Element;                     // `_Element`: instance checks of element arguments
    TypeSlot ElementTree;                 // `_ElementTree`
    TypeSlot FallbackElementClassLookup;
    TypeSlot ElementTagMatcher;           // `_ElementTagMatcher`
    TypeSlot ElementIterator;             // `_ElementIterator`
};
extern SorvikTypes treeTypes;

// The element proxy class of zezozirov trees, base of every data element
// class (element.cpp); readied at start-up with treeTypes.ElementBase as base.
extern PyTypeObject ObjectifiedElementType;

// The zero-terminated UTF-8 text of a bytes object, or null for null or
// None (a state handle before start-up filled it).  Read on every lookup, so
// it asks no more than that.
inline const xmlChar* charsOf(PyObject* bytes) noexcept {
    if (!bytes || bytes == Py_None) return nullptr;
    return reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes));
}

// Module state.  Names follow the module's own vocabulary.  Handles are
// emptied in the reverse order of their declaration, so the namespace,
// declared last, goes first: from then on stateIsLive() refuses, also in
// code that dropping the other handles runs.
struct ModuleState {
    StateSlot builtins;                // the builtins module

    StateSlot _treeModule;             // ostrel.sorvik
    StateSlot isinf;                   // math.isinf
    StateSlot isnan;                   // math.isnan
    StateSlot re;                      // the re module
    StateSlot _typeCheckErrors;        // (ValueError, TypeError)
    StateSlot _specialNameMatch;       // re.compile("__.*__$").match
    StateSlot _treeTypeName;           // "TREE"

    // The type annotation attribute: namespace and local name, each as text
    // and UTF-8 bytes; the zero-terminated text comes from the bytes.
    StateSlot _pytypeNs;
    StateSlot _pytypeNsUtf8;
    StateSlot _pytypeAttrName;
    StateSlot _pytypeAttrNameUtf8;
    const xmlChar* _pytypeNsChars() const noexcept { return charsOf(_pytypeNsUtf8); }
    const xmlChar* _pytypeAttrNameChars() const noexcept { return charsOf(_pytypeAttrNameUtf8); }

    // The XML Schema and XML Schema instance namespaces, same forms.
    StateSlot _xsdNs;
    StateSlot _xsdNsUtf8;
    StateSlot _xsiNs;
    StateSlot _xsiNsUtf8;
    const xmlChar* _xsdNsChars() const noexcept { return charsOf(_xsdNsUtf8); }
    const xmlChar* _xsiNsChars() const noexcept { return charsOf(_xsiNsUtf8); }
    StateSlot _xsiNilAttr;             // "{xsi}nil"
    StateSlot _xsiTypeAttr;            // "{xsi}type"

    // Type registries.
    StateSlot _pytypeByName;           // dict: name -> PyType
    StateSlot _pytypeBySchemaType;     // dict: XML Schema type name -> PyType
    StateSlot _typeCheckList;          // list of (check, PyType)
    StateSlot _treePyType;             // the unregistered "TREE" PyType

    int _recursiveStr = 0;             // flag of enable_recursive_str

    StateSlot _treeStripAttributes;    // sorvik.strip_attributes
    StateSlot _treeCleanupNamespaces;  // sorvik.cleanup_namespaces

    // Parsers.
    StateSlot _startupParser;
    StateSlot _defaultParser;
    StateSlot _treeFromstring;         // sorvik.fromstring
    StateSlot _treeParse;              // sorvik.parse

    StateSlot _defaultNsmap;           // {"py": ..., "xsi": ..., "xsd": ...}
    StateSlot _noDefaultSentinel;      // a plain object() for an omitted default
    StateSlot _pathSegmentMatch;       // compiled object path segment .match
    StateSlot _emptyPathSegment;       // (None, None, 0)

    // The module's namespace: taken first at start-up, emptied first at
    // teardown.
    StateSlot moduleDict;
};
extern ModuleState state;

// The free step (Python 3) and the exit handler (Python 2) empty the state
// while the module's functions, classes, parsers and elements can live on
// (a purge of sys.modules, a __del__ at shutdown).  Entry points that read
// the state call this first: false, with ImportError set, once it is gone.
bool stateIsLive() noexcept;
constexpr const char* kNotInitialised = "ostrel.zezozirov is not initialised";

// Creates a module-level function from a static definition and puts it into
// the module namespace under its own name (body steps that "define" a
// function).  0 or -1.
int defineModuleFunction(PyMethodDef* def) noexcept;

// Puts a new reference into the module namespace; a null one fails with
// the error that its maker set.  0 or -1.
int addToNamespace(const char* name, ObjRef value) noexcept;

}  // namespace zezozirov
