// sorvik/document.cpp: _Document, the owner of one libxml2 document, and the shared name dictionary.
//
// Every document and every parser context uses one process-wide name
// dictionary.  Names (tags, attribute names, prefixes) interned in it stay
// valid when nodes move from one document to another and when the document
// they came from is freed, and callers may compare names by pointer.
//
// The xmlDoc's _private field points back at its _Document (borrowed), so
// code that holds only libxml2 pointers can find the owner.
#include "internal.h"

#include "ostrel/module.h"
#include "ostrel/types.h"

namespace sorvik {

PyTypeObject DocumentType;

xmlDict* sharedDict() noexcept {
    // Created once and kept for the life of the process: documents still
    // alive at interpreter exit reference it.
    static xmlDict* dict = xmlDictCreate();
    return dict;
}

xmlDoc* newBlankDoc() noexcept {
    xmlDoc* c_doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!c_doc) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (c_doc->dict) xmlDictFree(c_doc->dict);
    c_doc->dict = sharedDict();
    xmlDictReference(c_doc->dict);
    return c_doc;
}

Ref<OstrelDocument> newDocument(xmlDoc* c_doc, PyObject* parser) noexcept {
    Ref<OstrelDocument> doc = ostrel::stealAs<OstrelDocument>(DocumentType.tp_alloc(&DocumentType, 0));
    if (!doc) {
        xmlFreeDoc(c_doc);
        return doc;
    }
    doc->_parser = ObjRef::borrow(parser ? parser : Py_None).release();
    doc->_prefix_tail = ObjRef::borrow(Py_None).release();
    doc->_ns_counter = 0;
    doc->_c_doc = c_doc;
    c_doc->_private = doc.get();
    return doc;
}

Ref<OstrelDocument> documentOrRaise(PyObject* elementOrTree) noexcept {
    if (PyObject_TypeCheck(elementOrTree, &DocumentType))
        return Ref<OstrelDocument>::borrow(reinterpret_cast<OstrelDocument*>(elementOrTree));
    OstrelDocument* doc = nullptr;
    if (PyObject_TypeCheck(elementOrTree, &ElementType)) {
        OstrelElement* element = reinterpret_cast<OstrelElement*>(elementOrTree);
        if (assertValidNode(element) < 0) return Ref<OstrelDocument>();
        doc = element->_doc;
    } else if (PyObject_TypeCheck(elementOrTree, &ElementTreeType)) {
        OstrelElementTree* tree = reinterpret_cast<OstrelElementTree*>(elementOrTree);
        doc = tree->_context_node ? tree->_context_node->_doc : tree->_doc;
    } else {
        PyErr_Format(PyExc_TypeError, "Invalid input object: %.200s", Py_TYPE(elementOrTree)->tp_name);
        return Ref<OstrelDocument>();
    }
    if (!doc) PyErr_SetString(PyExc_ValueError, "Input object has no document");
    return Ref<OstrelDocument>::borrow(doc);
}

PyObject* documentParser(OstrelDocument* doc) noexcept { return doc->_parser ? doc->_parser : Py_None; }

namespace {

int documentTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    OstrelDocument* doc = reinterpret_cast<OstrelDocument*>(self);
    Py_VISIT(doc->_parser);
    Py_VISIT(doc->_prefix_tail);
    return 0;
}

int documentClear(PyObject* self) noexcept {
    OstrelDocument* doc = reinterpret_cast<OstrelDocument*>(self);
    ostrel::clearSlot(&doc->_parser);
    ostrel::clearSlot(&doc->_prefix_tail);
    return 0;
}

void documentDealloc(PyObject* self) noexcept {
    OstrelDocument* doc = reinterpret_cast<OstrelDocument*>(self);
    PyObject_GC_UnTrack(self);
    if (doc->_weakreflist) PyObject_ClearWeakRefs(self);
    // Every proxy holds a reference to its document, so no node of this
    // document (attached or in a detached subtree) has a proxy any more.
    if (doc->_c_doc) {
        doc->_c_doc->_private = nullptr;
        forgetScopesOf(doc->_c_doc);
        xmlFreeDoc(doc->_c_doc);
        doc->_c_doc = nullptr;
    }
    documentClear(self);
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

int readyDocumentTypes(PyObject* module) noexcept {
    const ostrel::TypeSpec spec{
        "ostrel.sorvik._Document",
        "Internal owner of one XML document; made by the library, not by users.",
        Py_TPFLAGS_HAVE_GC,
        nullptr,
        sizeof(OstrelDocument),
        {{ostrel::Slot::tp_dealloc, documentDealloc},
         {ostrel::Slot::tp_traverse, documentTraverse},
         {ostrel::Slot::tp_clear, documentClear}},
        nullptr, nullptr, nullptr, {}, 0,
        offsetof(OstrelDocument, _weakreflist),
    };
    if (ostrel::readyType(DocumentType, spec) < 0) return -1;
    return ostrel::addType(module, &DocumentType);
}

}  // namespace sorvik
