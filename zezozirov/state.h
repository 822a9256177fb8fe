// zezozirov/state.h: the process-wide state of ostrel.zezozirov and its binding to the tree library.
//
// One instance of each struct exists per process.  Every object slot owns its
// reference; start-up sets each slot to None before it gets its value, and the
// free step (Python 3) or the exit handler (Python 2) empties each slot before
// dropping its reference.  Readers therefore never see a dangling pointer, but
// may see None while start-up is incomplete.
//
// The `...Chars` pointers point into the bytes object held in the slot named
// just before them and are valid exactly as long as that slot is unchanged.
#pragma once

#include <Python.h>
#include <libxml/tree.h>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"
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

// The tree library's types, fetched and size-checked at start-up (owned).
// Member names drop the library's leading underscore: Document is its
// `_Document`, Element its `_Element`, and so on.
struct SorvikTypes {
    PyTypeObject* ElementBase;                 // base of ObjectifiedElement
    PyTypeObject* ElementClassLookup;          // base of ZezozirovElementClassLookup
    PyTypeObject* Document;                    // `_Document`
    PyTypeObject* Element;                     // `_Element`: instance checks of element arguments
    PyTypeObject* ElementTree;                 // `_ElementTree`
    PyTypeObject* FallbackElementClassLookup;
    PyTypeObject* ElementTagMatcher;           // `_ElementTagMatcher`
    PyTypeObject* ElementIterator;             // `_ElementIterator`
};
extern SorvikTypes treeTypes;

// The element proxy class of zezozirov trees, base of every data element
// class (element.cpp); readied at start-up with treeTypes.ElementBase as base.
extern PyTypeObject ObjectifiedElementType;

// Module state.  Names follow the module's own vocabulary.
struct ModuleState {
    // The module object that the execute step recorded (borrowed: the
    // interpreter's module registry owns it) and its namespace (owned).
    PyObject* module;
    PyObject* moduleDict;
    PyObject* builtins;                // the builtins module

    PyObject* _treeModule;             // ostrel.sorvik
    PyObject* isinf;                   // math.isinf
    PyObject* isnan;                   // math.isnan
    PyObject* re;                      // the re module
    PyObject* _typeCheckErrors;        // (ValueError, TypeError)
    PyObject* _specialNameMatch;       // re.compile("__.*__$").match
    PyObject* _treeTypeName;           // "TREE"

    // The type annotation attribute: namespace and local name, each as text,
    // UTF-8 bytes and a zero-terminated pointer into the bytes.
    PyObject* _pytypeNs;
    PyObject* _pytypeNsUtf8;
    const xmlChar* _pytypeNsChars;
    PyObject* _pytypeAttrName;
    PyObject* _pytypeAttrNameUtf8;
    const xmlChar* _pytypeAttrNameChars;

    // The XML Schema and XML Schema instance namespaces, same three forms.
    PyObject* _xsdNs;
    PyObject* _xsdNsUtf8;
    const xmlChar* _xsdNsChars;
    PyObject* _xsiNs;
    PyObject* _xsiNsUtf8;
    const xmlChar* _xsiNsChars;
    PyObject* _xsiNilAttr;             // "{xsi}nil"
    PyObject* _xsiTypeAttr;            // "{xsi}type"

    // Type registries.
    PyObject* _pytypeByName;           // dict: name -> PyType
    PyObject* _pytypeBySchemaType;     // dict: XML Schema type name -> PyType
    PyObject* _typeCheckList;          // list of (check, PyType)
    PyObject* _treePyType;             // the unregistered "TREE" PyType

    int _recursiveStr;                 // flag of enable_recursive_str

    PyObject* _treeStripAttributes;    // sorvik.strip_attributes
    PyObject* _treeCleanupNamespaces;  // sorvik.cleanup_namespaces

    // Parsers.
    PyObject* _startupParser;
    PyObject* _defaultParser;
    PyObject* _treeFromstring;         // sorvik.fromstring
    PyObject* _treeParse;              // sorvik.parse

    PyObject* _defaultNsmap;           // {"py": ..., "xsi": ..., "xsd": ...}
    PyObject* _noDefaultSentinel;      // a plain object() for an omitted default
    PyObject* _pathSegmentMatch;       // compiled object path segment .match
    PyObject* _emptyPathSegment;       // (None, None, 0)
};
extern ModuleState state;

// The free step (Python 3) and the exit handler (Python 2) empty the state
// while the module's functions, classes, parsers and elements can live on
// (a purge of sys.modules, a __del__ at shutdown).  Entry points that read
// the state call this first: false, with ImportError set, once it is gone.
bool stateIsLive() noexcept;

// Sets every object slot of the state and of treeTypes to None (native
// pointers to null, flags to 0), dropping what they held.  Start-up calls it
// before filling the slots.
void resetModuleState() noexcept;

// Empties every slot and drops its reference; leaves nothing but nulls.
void releaseModuleState() noexcept;

// Creates a module-level function from a static definition and puts it into
// the module namespace under its own name (body steps that "define" a
// function).  0 or -1.
int defineModuleFunction(PyMethodDef* def) noexcept;

// Puts a new reference into the module namespace (stolen, also on failure).
int addToNamespace(const char* name, PyObject* stolen) noexcept;

// Stores a new reference in an object slot of the state, dropping the old one
// after the slot changed.  Returns the slot's new value (borrowed).
inline PyObject* setSlot(PyObject** slot, PyObject* stolen) noexcept {
    ostrel::replaceSlot(slot, stolen);
    return stolen;
}

}  // namespace zezozirov
