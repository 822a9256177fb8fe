// sorvik/text.cpp: the text and tail of elements.
//
// An element's text is the run of text and CDATA nodes before its first
// child of any other kind; its tail is the run after it.  textOf/tailOf give
// None when the run is empty and "" when it holds only empty text nodes:
// setting the text to "" keeps one empty text node, so text and tail read
// back exactly as set (None and "" stay distinct).  hasText/hasTail count
// such an empty node too.  For comments and processing instructions the
// text is the node's content ("" when there is none; setting None empties
// it).  Text nodes are linked by hand, never with
// libxml2's add functions, because those merge adjacent text nodes and free
// the node that was passed in.
#include "internal.h"

#include <string>

namespace sorvik {

namespace {

bool isTextNode(const xmlNode* node) noexcept {
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

ObjRef collectText(xmlNode* first) noexcept {
    if (!isTextNode(first)) return ObjRef::borrow(Py_None);
    if (!isTextNode(first->next)) return pyunicode(first->content ? first->content : BAD_CAST "");
    std::string joined;
    try {
        for (xmlNode* node = first; isTextNode(node); node = node->next)
            if (node->content) joined += reinterpret_cast<const char*>(node->content);
    } catch (...) {
        PyErr_NoMemory();
        return ObjRef();
    }
    return pyunicode(BAD_CAST joined.c_str());
}

void removeTextRun(xmlNode* first) noexcept {
    while (isTextNode(first)) {
        xmlNode* next = first->next;
        xmlUnlinkNode(first);
        xmlFreeNode(first);
        first = next;
    }
}

xmlNode* newTextNode(xmlDoc* doc, PyObject* bytes) noexcept {
    xmlNode* node = xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes)),
                                     static_cast<int>(PyBytes_GET_SIZE(bytes)));
    if (!node) PyErr_NoMemory();
    return node;
}

bool holdsContent(const xmlNode* node) noexcept {
    return node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE;
}

}  // namespace

int hasText(xmlNode* node) noexcept { return node && isTextNode(node->children) ? 1 : 0; }

int hasTail(xmlNode* node) noexcept { return node && isTextNode(node->next) ? 1 : 0; }

ObjRef textOf(xmlNode* node) noexcept {
    if (!node) return ObjRef::borrow(Py_None);
    if (holdsContent(node)) return pyunicode(node->content ? node->content : BAD_CAST "");
    if (node->type != XML_ELEMENT_NODE) return ObjRef::borrow(Py_None);
    return collectText(node->children);
}

ObjRef tailOf(xmlNode* node) noexcept {
    if (!node) return ObjRef::borrow(Py_None);
    return collectText(node->next);
}

int setNodeText(xmlNode* node, PyObject* text) noexcept {
    if (!node || !text) {
        PyErr_SetString(PyExc_ValueError, "no node or no text value");
        return -1;
    }
    ObjRef bytes;
    if (text != Py_None) {
        bytes = utf8(text);
        if (!bytes) return -1;
    }
    if (holdsContent(node)) {
        // A comment without content would not be written at all.
        const xmlChar* none = node->type == XML_COMMENT_NODE ? BAD_CAST "" : nullptr;
        xmlNodeSetContent(node, bytes ? BAD_CAST PyBytes_AS_STRING(bytes.get()) : none);
        return 0;
    }
    if (node->type != XML_ELEMENT_NODE) {
        PyErr_SetString(PyExc_TypeError, "this node has no text");
        return -1;
    }
    removeTextRun(node->children);
    if (!bytes) return 0;
    xmlNode* textNode = newTextNode(node->doc, bytes.get());
    if (!textNode) return -1;
    linkFirstChild(node, textNode);
    return 0;
}

int setTailText(xmlNode* node, PyObject* text) noexcept {
    if (!node || !text) {
        PyErr_SetString(PyExc_ValueError, "no node or no text value");
        return -1;
    }
    ObjRef bytes;
    if (text != Py_None) {
        bytes = utf8(text);
        if (!bytes) return -1;
    }
    removeTail(node);
    if (!bytes) return 0;
    xmlNode* textNode = newTextNode(node->doc, bytes.get());
    if (!textNode) return -1;
    linkAfter(node, textNode);
    return 0;
}

void removeTail(xmlNode* node) noexcept {
    if (node) removeTextRun(node->next);
}

// source may be the element whose tail moves or the first node of a tail
// that was left behind when its element moved.
void moveTail(xmlNode* source, xmlNode* target) noexcept {
    if (!source || !target) return;
    xmlNode* tail = isTextNode(source) ? source : source->next;
    xmlNode* after = target;
    while (isTextNode(tail)) {
        xmlNode* next = tail->next;
        xmlUnlinkNode(tail);
        linkAfter(after, tail);
        tail->doc = after->doc;
        after = tail;
        tail = next;
    }
}

}  // namespace sorvik
