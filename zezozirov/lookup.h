// zezozirov/lookup.h: the element class lookup that makes parsed and built trees zezozirov trees.
#pragma once

#include <Python.h>
#include <libxml/tree.h>

#include "ostrel/pyref.h"
#include "ostrel/sorvik.h"

namespace zezozirov {

// The tree library's lookup record followed by our two classes (owned).
struct ZezozirovElementClassLookupObject {
    OstrelElementClassLookup base;
    PyObject* empty_data_class;  // leaves of undeterminable kind under an element-like parent
    PyObject* tree_class;        // structural elements
};

extern PyTypeObject ZezozirovElementClassLookupType;

// Class readying: readies ZezozirovElementClassLookup on the tree library's
// ElementClassLookup and puts it into the module namespace.  0 or -1.
int readyLookupClass(PyObject* module, PyTypeObject* elementClassLookupBase) noexcept;

// The native lookup function that the tree library calls for each new proxy:
// a new reference to the class to instantiate, or null with an error set.
PyObject* _lookupElementClass(PyObject* lookup, OstrelDocument* document, xmlNode* node) noexcept;

// A new ZezozirovElementClassLookup with the default classes.
ostrel::ObjRef newDefaultLookup() noexcept;

}  // namespace zezozirov
