// sorvik/tree.cpp: _ElementTree, a document seen from one of its elements, and ElementTree().
//
// A tree holds its document and its root (context) element.  ElementTree()
// without an element gives a tree with no document and no root: getroot()
// is None and writing it raises ValueError.  adoptExternalDocument takes over
// an xmlDoc made elsewhere; a document that does not use the library's
// shared name dictionary is copied into one that does (and the original is
// freed), because nodes moved out of it later must keep valid names.
#include "internal.h"

namespace sorvik {

PyTypeObject ElementTreeType;

namespace {

OstrelElementTree* asTree(PyObject* o) noexcept { return reinterpret_cast<OstrelElementTree*>(o); }

// A tree of type (ElementTreeType or a subclass) over doc with context as root.
OstrelElementTree* makeTree(PyTypeObject* type, OstrelDocument* doc, OstrelElement* context) noexcept {
    PyObject* raw = type->tp_alloc(type, 0);
    if (!raw) return nullptr;
    OstrelElementTree* tree = asTree(raw);
    Py_XINCREF(reinterpret_cast<PyObject*>(doc));
    tree->_doc = doc;
    Py_XINCREF(asObject(context));
    tree->_context_node = context;
    return tree;
}

int treeTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyObject*>(asTree(self)->_doc));
    Py_VISIT(reinterpret_cast<PyObject*>(asTree(self)->_context_node));
    return 0;
}

int treeClear(PyObject* self) noexcept {
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&asTree(self)->_context_node));
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&asTree(self)->_doc));
    return 0;
}

void treeDealloc(PyObject* self) noexcept {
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

PyObject* writeMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static char* kwlist[] = {const_cast<char*>("file"), const_cast<char*>("encoding"),
                             const_cast<char*>("xml_declaration"), const_cast<char*>("pretty_print"),
                             const_cast<char*>("with_tail"), nullptr};
    PyObject* file = nullptr;
    PyObject* encoding = Py_None;
    PyObject* xmlDeclaration = Py_None;
    PyObject* prettyPrint = Py_False;
    PyObject* withTail = Py_True;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOO:write", kwlist, &file, &encoding, &xmlDeclaration,
                                     &prettyPrint, &withTail))
        return nullptr;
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

PyObject* treeCopy(PyObject* self, PyObject*) noexcept {
    OstrelElementTree* tree = asTree(self);
    if (!tree->_context_node) return reinterpret_cast<PyObject*>(makeTree(Py_TYPE(self), nullptr, nullptr));
    ObjRef root = ObjRef::steal(PyObject_CallMethod(asObject(tree->_context_node), const_cast<char*>("__copy__"), nullptr));
    if (!root) return nullptr;
    if (checkElementArgument(root.get(), "the copied root") < 0) return nullptr;
    return reinterpret_cast<PyObject*>(makeTree(Py_TYPE(self), asElement(root.get())->_doc, asElement(root.get())));
}

PyObject* treeRepr(PyObject* self) noexcept {
    char text[100];
    PyOS_snprintf(text, sizeof text, "<ElementTree at %p>", static_cast<void*>(self));
    return ostrel::compat::nativeString(text);
}

PyMethodDef treeMethods[] = {
    {"getroot", getroot, METH_NOARGS, "getroot(self)\n\nThe root element, or None."},
    {"write", asMethod(writeMethod), METH_VARARGS | METH_KEYWORDS,
     "write(self, file, encoding=None, xml_declaration=None, pretty_print=False, with_tail=True)\n\nSerialises "
     "the tree as tostring() does, to a file name or an object with a write() method."},
    {"__copy__", treeCopy, METH_NOARGS, "__copy__(self)\n\nA tree over a deep copy of the root."},
    {"__deepcopy__", treeCopy, METH_O, "__deepcopy__(self, memo)\n\nA tree over a deep copy of the root."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* elementTreeFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static char* kwlist[] = {const_cast<char*>("element"), nullptr};
    PyObject* element = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:ElementTree", kwlist, &element)) return nullptr;
    if (element == Py_None) return reinterpret_cast<PyObject*>(makeTree(&ElementTreeType, nullptr, nullptr));
    if (checkElementArgument(element, "ElementTree() argument") < 0) return nullptr;
    return reinterpret_cast<PyObject*>(elementTreeFactory(asElement(element)));
}

PyMethodDef treeFunctions[] = {
    {"ElementTree", asMethod(elementTreeFunction), METH_VARARGS | METH_KEYWORDS,
     "ElementTree(element=None)\n\nAn _ElementTree whose root is element (a tree without root for None)."},
    {nullptr, nullptr, 0, nullptr},
};

bool usesSharedDict(xmlDoc* c_doc) noexcept { return c_doc->dict == sharedDict(); }

// A copy of c_doc's nodes in a new document with the shared dictionary.
xmlDoc* copyIntoSharedDict(xmlDoc* c_doc) noexcept {
    xmlDoc* copy = newBlankDoc();
    if (!copy) return nullptr;
    if (c_doc->URL) copy->URL = xmlStrdup(c_doc->URL);
    if (c_doc->encoding) copy->encoding = xmlStrdup(c_doc->encoding);
    for (xmlNode* node = c_doc->children; node; node = node->next) {
        if (node->type == XML_DTD_NODE) continue;  // declarations are not carried over
        xmlNode* nodeCopy = xmlDocCopyNode(node, copy, 1);
        if (!nodeCopy || !xmlAddChild(reinterpret_cast<xmlNode*>(copy), nodeCopy)) {
            if (nodeCopy) xmlFreeNode(nodeCopy);
            xmlFreeDoc(copy);
            PyErr_NoMemory();
            return nullptr;
        }
    }
    return copy;
}

}  // namespace

OstrelElementTree* newElementTree(OstrelElement* context, PyObject* subclass) noexcept {
    if (!context || assertValidNode(context) < 0) {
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

OstrelElementTree* elementTreeFactory(OstrelElement* context) noexcept { return newElementTree(context, nullptr); }

OstrelElementTree* adoptExternalDocument(xmlDoc* c_doc, PyObject* parser, int isFragment) noexcept {
    if (!c_doc) {
        PyErr_SetString(PyExc_ValueError, "no document to adopt");
        return nullptr;
    }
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
    xmlNode* rootNode = xmlDocGetRootElement(c_doc);
    if (!rootNode && !isFragment) {
        xmlFreeDoc(c_doc);
        PyErr_SetString(PyExc_ValueError, "the document has no root element");
        return nullptr;
    }
    Ref<OstrelDocument> doc = Ref<OstrelDocument>::steal(newDocument(c_doc, parser));
    if (!doc) return nullptr;
    Ref<OstrelElement> root;
    if (rootNode) {
        root = Ref<OstrelElement>::steal(elementFactory(doc.get(), rootNode));
        if (!root) return nullptr;
    }
    return makeTree(&ElementTreeType, doc.get(), root.get());
}

OstrelElement* rootNodeOrRaise(PyObject* elementOrTree) noexcept {
    if (!elementOrTree) {
        PyErr_SetString(PyExc_TypeError, "no element or tree");
        return nullptr;
    }
    OstrelElement* root = nullptr;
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
    Py_INCREF(asObject(root));
    return root;
}

int readyTreeTypes(PyObject* module) {
    ElementTreeType.tp_name = "ostrel.sorvik._ElementTree";
    ElementTreeType.tp_doc = "A document seen from its root element; made by ElementTree() and parse().";
    ElementTreeType.tp_basicsize = sizeof(OstrelElementTree);
    ElementTreeType.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    ElementTreeType.tp_dealloc = treeDealloc;
    ElementTreeType.tp_traverse = treeTraverse;
    ElementTreeType.tp_clear = treeClear;
    ElementTreeType.tp_weaklistoffset = offsetof(OstrelElementTree, _weakreflist);
    ElementTreeType.tp_methods = treeMethods;
    ElementTreeType.tp_repr = treeRepr;
    if (PyType_Ready(&ElementTreeType) < 0) return -1;
    Py_INCREF(&ElementTreeType);
    if (PyModule_AddObject(module, "_ElementTree", reinterpret_cast<PyObject*>(&ElementTreeType)) < 0) return -1;
    if (addModuleFunctions(module, treeFunctions) < 0) return -1;
    return readyCleanupFunctions(module);
}

}  // namespace sorvik
