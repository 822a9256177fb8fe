// sorvik/tree.cpp: _ElementTree, a document seen from one of its elements, and ElementTree().
//
// A tree holds its document and its root (context) element.  ElementTree()
// without an element gives a tree with no document and no root: getroot()
// is None and writing it raises ValueError.  adoptExternalDocument takes over
// an xmlDoc made elsewhere; a document that does not use the library's
// shared name dictionary is copied into one that does (and the original is
// freed), because nodes moved out of it later must keep valid names.
#include "internal.h"

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"

namespace sorvik {

// Wraps a document and one of its elements in a garbage-collected Python object, and turns an
// element, a tree or a raw libxml2 document into such an object or its root. Construction ends in
// makeTree, which gives the tree its own references, so document and root live at least as long as
// it does. writeMethod and treeCopy read the root back and hand the work to the serialiser or to
// the element's own __copy__. Adoption copies the nodes first if needed, then finds the root, then
// wraps it. readyTreeTypes must run before the first tree is made, because makeTree allocates
// through the type.
PyTypeObject ElementTreeType;

namespace {

OstrelElementTree* asTree(PyObject* o) noexcept { return reinterpret_cast<OstrelElementTree*>(o); }

// A tree of type (ElementTreeType or a subclass) over doc with context as root.
Ref<OstrelElementTree> makeTree(PyTypeObject* type, OstrelDocument* doc, OstrelElement* context) noexcept {
    // Allocating through tp_alloc runs neither __new__ nor __init__ of a subclass, so a subclass
    // can't rely on state set there. The memory arrives zeroed, so both fields read as null if the
    // collector visits the tree before they are filled.
    Ref<OstrelElementTree> tree = ostrel::stealAs<OstrelElementTree>(type->tp_alloc(type, 0));
    if (!tree) return tree;
    tree->_doc = Ref<OstrelDocument>::borrow(doc).release();
    tree->_context_node = Ref<OstrelElement>::borrow(context).release();
    return tree;
}

int treeTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyObject*>(asTree(self)->_doc));
    Py_VISIT(reinterpret_cast<PyObject*>(asTree(self)->_context_node));
    return 0;
}

int treeClear(PyObject* self) noexcept {
    // The root goes first: while the tree still holds the document, releasing the element can't be
    // what frees the document.
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&asTree(self)->_context_node));
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&asTree(self)->_doc));
    return 0;
}

void treeDealloc(PyObject* self) noexcept {
    // Untracking comes first so that a collection started by the code below never traverses a
    // half-cleared tree. Weak references go next, while the fields are still set, because their
    // callbacks can run Python code.
    PyObject_GC_UnTrack(self);
    if (asTree(self)->_weakreflist) PyObject_ClearWeakRefs(self);
    treeClear(self);
    Py_TYPE(self)->tp_free(self);
}

PyObject* getroot(PyObject* self, PyObject*) noexcept {
    PyObject* root = asObject(asTree(self)->_context_node);
    if (!root) Py_RETURN_NONE;
    Py_INCREF(root);
    return root;
}

// The order here is the order in which parse() fills the variables in writeMethod, so the two must
// change together. Only file has no default.
const ostrel::Signature kWrite{"write",
                               {ostrel::arg("file"), ostrel::arg("encoding", "None"),
                                ostrel::arg("xml_declaration", "None"), ostrel::arg("pretty_print", "False"),
                                ostrel::arg("with_tail", "True")},
                               ostrel::Signature::withSelf};

PyObject* writeMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *file, *encoding, *xmlDeclaration, *prettyPrint, *withTail;
    if (!kWrite.parse(args, kwargs, file, encoding, xmlDeclaration, prettyPrint, withTail)) return nullptr;
    // PyObject_IsTrue gives 1 or 0 for ordinary values and -1 with an exception set when the
    // object's own truth test raises.
    int pretty = PyObject_IsTrue(prettyPrint);
    int tail = PyObject_IsTrue(withTail);
    if (pretty < 0 || tail < 0) return nullptr;
    if (!asTree(self)->_context_node) {
        PyErr_SetString(PyExc_ValueError, "the tree has no root element to write");
        return nullptr;
    }
    if (writeSerialized(self, file, encoding, xmlDeclaration, pretty, tail) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Serves both __copy__ and __deepcopy__; the second argument is null for one and the memo for the
// other, and is ignored. Using Py_TYPE(self) keeps the copy in the same subclass.
PyObject* treeCopy(PyObject* self, PyObject*) noexcept {
    OstrelElementTree* tree = asTree(self);
    if (!tree->_context_node) return makeTree(Py_TYPE(self), nullptr, nullptr).releaseObj();
    ObjRef root = ObjRef::steal(PyObject_CallMethod(asObject(tree->_context_node), const_cast<char*>("__copy__"), nullptr));
    if (!root) return nullptr;
    // __copy__ is called as a Python method, so an element subclass can override it and return
    // something else. The casts below need this check. The document is then taken from the new
    // root, not from this tree, so that the two belong together.
    if (checkElementArgument(root.get(), "the copied root") < 0) return nullptr;
    return makeTree(Py_TYPE(self), asElement(root.get())->_doc, asElement(root.get())).releaseObj();
}

PyObject* treeRepr(PyObject* self) noexcept {
    char text[100];
    PyOS_snprintf(text, sizeof text, "<ElementTree at %p>", static_cast<void*>(self));
    return ostrel::compat::nativeString(text);
}

PyMethodDef treeMethods[] = {
    {"getroot", getroot, METH_NOARGS, "getroot(self)\n\nThe root element, or None."},
    kWrite.method(writeMethod,
                  "\n\nSerialises the tree as tostring() does, to a file name or an object with a write() method."),
    {"__copy__", treeCopy, METH_NOARGS, "__copy__(self)\n\nA tree over a deep copy of the root."},
    {"__deepcopy__", treeCopy, METH_O, "__deepcopy__(self, memo)\n\nA tree over a deep copy of the root."},
    {nullptr, nullptr, 0, nullptr},
};

const ostrel::Signature kElementTree{"ElementTree", {ostrel::arg("element", "None")}};

PyObject* elementTreeFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* element;
    if (!kElementTree.parse(args, kwargs, element)) return nullptr;
    if (element == Py_None) return makeTree(&ElementTreeType, nullptr, nullptr).releaseObj();
    if (checkElementArgument(element, "ElementTree() argument") < 0) return nullptr;
    return elementTreeFactory(asElement(element)).releaseObj();
}

PyMethodDef treeFunctions[] = {
    kElementTree.method(elementTreeFunction,
                        "\n\nAn _ElementTree whose root is element (a tree without root for None)."),
    {nullptr, nullptr, 0, nullptr},
};

// Compares the dictionaries by address, not by content: a node's name points into one particular
// dictionary, so another one with equal names doesn't count.
bool usesSharedDict(xmlDoc* c_doc) noexcept { return c_doc->dict == sharedDict(); }

// A copy of c_doc's nodes in a new document with the shared dictionary.
xmlDoc* copyIntoSharedDict(xmlDoc* c_doc) noexcept {
    xmlDoc* copy = newBlankDoc();
    if (!copy) return nullptr;
    if (c_doc->URL) copy->URL = xmlStrdup(c_doc->URL);
    if (c_doc->encoding) copy->encoding = xmlStrdup(c_doc->encoding);
    for (xmlNode* node = c_doc->children; node; node = node->next) {
        if (node->type == XML_DTD_NODE) continue;  // declarations are not carried over
        // The last argument asks for a deep copy. Naming the new document as owner makes libxml2
        // take the names from that document's dictionary. Comments and processing instructions
        // beside the root are copied too, in their order.
        xmlNode* nodeCopy = xmlDocCopyNode(node, copy, 1);
        if (!nodeCopy || !xmlAddChild(reinterpret_cast<xmlNode*>(copy), nodeCopy)) {
            // A node that could not be linked is not yet part of the new document, so xmlFreeDoc
            // would not reach it.
            if (nodeCopy) xmlFreeNode(nodeCopy);
            xmlFreeDoc(copy);
            PyErr_NoMemory();
            return nullptr;
        }
    }
    return copy;
}

}  // namespace

Ref<OstrelElementTree> newElementTree(OstrelElement* context, PyObject* subclass) noexcept {
    if (!context || assertValidNode(context) < 0) {
        // assertValidNode sets its own exception; this message covers a null context.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a tree needs a root element");
        return nullptr;
    }
    PyTypeObject* type = &ElementTreeType;
    if (subclass && subclass != Py_None) {
        if (!PyType_Check(subclass) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(subclass), &ElementTreeType)) {
            PyErr_SetString(PyExc_TypeError, "the tree class must be _ElementTree or a subclass");
            return nullptr;
        }
        type = reinterpret_cast<PyTypeObject*>(subclass);
    }
    return makeTree(type, context->_doc, context);
}

Ref<OstrelElementTree> elementTreeFactory(OstrelElement* context) noexcept { return newElementTree(context, nullptr); }

Ref<OstrelElementTree> adoptExternalDocument(xmlDoc* c_doc, PyObject* parser, int isFragment) noexcept {
    if (!c_doc) {
        PyErr_SetString(PyExc_ValueError, "no document to adopt");
        return nullptr;
    }
    // A document refused here is left alone and stays with the caller. Past this point the
    // function has taken it over: the original is freed even when copying it fails.
    if (c_doc->_private) {
        PyErr_SetString(PyExc_ValueError, "the document already belongs to the library");
        return nullptr;
    }
    if (!usesSharedDict(c_doc)) {
        xmlDoc* copy = copyIntoSharedDict(c_doc);
        xmlFreeDoc(c_doc);
        if (!copy) return nullptr;
        c_doc = copy;
    }
    // Looked up only after the possible copy, since a root found earlier would point into the
    // freed original. A fragment may have no element at all, and then gives a tree with a document
    // but no root.
    xmlNode* rootNode = xmlDocGetRootElement(c_doc);
    if (!rootNode && !isFragment) {
        xmlFreeDoc(c_doc);
        PyErr_SetString(PyExc_ValueError, "the document has no root element");
        return nullptr;
    }
    Ref<OstrelDocument> doc = newDocument(c_doc, parser);
    if (!doc) return nullptr;
    Ref<OstrelElement> root;
    if (rootNode) {
        root = elementFactory(doc.get(), rootNode);
        if (!root) return nullptr;
    }
    return makeTree(&ElementTreeType, doc.get(), root.get());
}

Ref<OstrelElement> rootNodeOrRaise(PyObject* elementOrTree) noexcept {
    if (!elementOrTree) {
        PyErr_SetString(PyExc_TypeError, "no element or tree");
        return nullptr;
    }
    OstrelElement* root = nullptr;
    // An element counts as its own root, whatever its ancestors: for b inside a, passing b gives
    // b, not a.
    if (PyObject_TypeCheck(elementOrTree, &ElementType)) {
        root = asElement(elementOrTree);
        if (assertValidNode(root) < 0) return nullptr;
    } else if (PyObject_TypeCheck(elementOrTree, &ElementTreeType)) {
        root = asTree(elementOrTree)->_context_node;
        if (!root) {
            PyErr_SetString(PyExc_ValueError, "the tree has no root element");
            return nullptr;
        }
    } else {
        PyErr_Format(PyExc_TypeError, "expected an element or an element tree, got %.200s",
                     Py_TYPE(elementOrTree)->tp_name);
        return nullptr;
    }
    return Ref<OstrelElement>::borrow(root);
}

int readyTreeTypes(PyObject* module) noexcept {
    const ostrel::TypeSpec spec{
        "ostrel.sorvik._ElementTree",
        "A document seen from its root element; made by ElementTree() and parse().",
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        nullptr,
        sizeof(OstrelElementTree),
        {{ostrel::Slot::tp_dealloc, treeDealloc},
         {ostrel::Slot::tp_traverse, treeTraverse},
         {ostrel::Slot::tp_clear, treeClear},
         {ostrel::Slot::tp_repr, treeRepr}},
        treeMethods, nullptr, nullptr, {}, 0,
        offsetof(OstrelElementTree, _weakreflist),
    };
    if (ostrel::readyType(ElementTreeType, spec) < 0 || ostrel::addType(module, &ElementTreeType) < 0) return -1;
    if (addModuleFunctions(module, treeFunctions) < 0) return -1;
    return readyCleanupFunctions(module);
}

}  // namespace sorvik
