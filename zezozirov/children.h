// zezozirov/children.h: the child and sibling searches shared by reading, assignment and object paths.
#pragma once

#include <Python.h>
#include <libxml/tree.h>

#include "ostrel/pyref.h"
#include "ostrel/sorvik.h"

namespace zezozirov {

// Walks from `start` (tested itself first) to the node that is the index-th
// element named `name` (an interned name pointer) whose namespace agrees
// with `href`: null agrees with any namespace, "" only with none.  A negative
// index walks backwards, -1 being the first match met.  Null when there is no
// such node, or when the walk left an interpreter error pending (test
// PyErr_Occurred() to tell the two apart).
xmlNode* _findFollowingSibling(xmlNode* start, const xmlChar* href, const xmlChar* name, Py_ssize_t index) noexcept;

// Does node's namespace agree with href, by the rule of _findFollowingSibling?
bool namespaceAgrees(const xmlNode* node, const xmlChar* href) noexcept;

// The first child of parent called tag (text or bytes, local or {ns}local;
// a local name means the parent's own namespace).  New reference to the
// child, Py_None when there is none, null on error.
ostrel::ObjRef _lookupChild(OstrelElement* parent, PyObject* tag) noexcept;

// As _lookupChild, but a missing child raises AttributeError
// "no such child: {ns}local".
ostrel::ObjRef _lookupChildOrRaise(OstrelElement* parent, PyObject* tag) noexcept;

// The Clark name that a new child called tag gets under parent.  New reference.
ostrel::ObjRef _buildChildTag(OstrelElement* parent, PyObject* tag) noexcept;

// Elements and the nodes that stand among them as children: entity
// references, processing instructions and comments (never text).
inline bool isElementLike(const xmlNode* node) noexcept {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            return true;
        default:
            return false;
    }
}

// IndexError carrying str(key): the error of an index that names no sibling.
void setSiblingIndexError(PyObject* key) noexcept;

// The namespace href of a node, null when it has none.
inline const xmlChar* namespaceHref(const xmlNode* node) noexcept {
    return node->ns ? node->ns->href : nullptr;
}

}  // namespace zezozirov
