// zezozirov/pickling.cpp: elements and trees pickle as their serialised XML.
//
// An element reduces to (fromstring, (bytes,)) and a tree of the tree
// library to (__unpickleElementTree, (bytes,)); both callables are read from
// the module namespace at each reduction, so a pickle names whatever the
// module calls by those names then.
#include <Python.h>

#include "ostrel/args.h"
#include "dump.h"
#include "state.h"

namespace zezozirov {

using ostrel::ObjRef;

namespace {

// This name is written into each tree pickle as the callable to run on loading, so renaming it
// would leave pickles already stored unable to find their function.
constexpr const char* kUnpickleName = "__unpickleElementTree";
constexpr const char* kReducerName = "pickleReduceElementTree";

// Looks the name up at each call, so a rebinding in the module takes effect at once. An absent
// name becomes a NameError, so a null result comes with an error set.
ObjRef namespaceEntry(const char* name) noexcept {
    PyObject* found = ostrel::compat::dictLookupString(state.moduleDict, name);  // borrowed
    if (!found && !PyErr_Occurred()) {
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name);
    }
    return ObjRef::borrow(found);
}

ObjRef treeAttribute(const char* name) noexcept {
    return ObjRef::steal(PyObject_GetAttrString(state._treeModule, name));
}

// (callable named `name` in the namespace, (tostring(obj),))
ObjRef reduceTo(const char* name, PyObject* obj) noexcept {
    if (!stateIsLive()) return nullptr;
    ObjRef rebuild = namespaceEntry(name);
    // Each step runs only if the one before succeeded, so the first error stays pending and the
    // single test of data covers all three.
    ObjRef tostring = rebuild ? treeAttribute("tostring") : nullptr;
    ObjRef data = tostring ? ObjRef::steal(PyObject_CallFunctionObjArgs(tostring.get(), obj, nullptr)) : nullptr;
    if (!data) return nullptr;
    // The inner parentheses build the one-element argument tuple. The O units take their own
    // references, so rebuild and data still drop theirs on return.
    return ObjRef::steal(Py_BuildValue("(O(O))", rebuild.get(), data.get()));
}

const ostrel::Signature kReducer{kReducerName, {ostrel::arg("obj")}};
const ostrel::Signature kUnpickle{kUnpickleName, {ostrel::arg("data")}};

PyObject* reduceTree(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* obj;
    if (!kReducer.parse(args, kwargs, obj)) return nullptr;
    return reduceTo(kUnpickleName, obj).release();
}

PyObject* unpickleTree(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* data;
    if (!kUnpickle.parse(args, kwargs, data)) return nullptr;
    if (!stateIsLive()) return nullptr;
    // ElementTree is fetched before the parse, so a failed lookup costs no parsing. The module's
    // own fromstring then makes the root that the new tree wraps.
    ObjRef elementTree = treeAttribute("ElementTree");
    ObjRef fromstring = elementTree ? namespaceEntry("fromstring") : nullptr;
    ObjRef root = fromstring ? ObjRef::steal(PyObject_CallFunctionObjArgs(fromstring.get(), data, nullptr)) : nullptr;
    if (!root) return nullptr;
    return PyObject_CallFunctionObjArgs(elementTree.get(), root.get(), nullptr);
}

PyMethodDef reducerDef = kReducer.method(reduceTree, "\n\nThe reduction of a tree: its serialised XML.");
PyMethodDef unpickleDef = kUnpickle.method(unpickleTree, "\n\nA tree parsed from the XML of its pickle.");

}  // namespace

PyObject* objectifiedElementReduce(PyObject* self, PyObject*) noexcept {
    return reduceTo("fromstring", self).release();
}

int _setupPickle() noexcept {
    // Both functions must be in the namespace first, because the lookups below fetch them from
    // there by name.
    if (defineModuleFunction(&unpickleDef) < 0 || defineModuleFunction(&reducerDef) < 0) return -1;
    ObjRef copyreg = ObjRef::steal(PyImport_ImportModule(OSTREL_PY2 ? "copy_reg" : "copyreg"));
    ObjRef treeType = copyreg ? treeAttribute("_ElementTree") : nullptr;
    ObjRef reducer = treeType ? namespaceEntry(kReducerName) : nullptr;
    ObjRef unpickle = reducer ? namespaceEntry(kUnpickleName) : nullptr;
    if (!unpickle) return -1;
    // copyreg files the reducer under the exact type _ElementTree. The third argument is the
    // constructor, which copyreg only checks for being callable.
    ObjRef done = ObjRef::steal(PyObject_CallMethod(copyreg.get(), const_cast<char*>("pickle"),
                                                    const_cast<char*>("OOO"), treeType.get(), reducer.get(),
                                                    unpickle.get()));
    if (!done) return -1;
    // The reducer's name can go, since copyreg now holds the function itself. The unpickler's name
    // has to stay: reduceTo looks it up for each tree, and loading a pickle finds it by name.
    return PyDict_DelItemString(state.moduleDict, kReducerName);
}

}  // namespace zezozirov
