// sorvik/walk.cpp: walking children and siblings, and matching tags.
//
// Children and siblings are "element-like" nodes: elements, comments,
// processing instructions and entity references; text is skipped.
// tagMatches matches elements only: a null name matches any name, a null
// href any namespace, an empty href no namespace, any other href an equal
// namespace URI.  Names are compared by value after a pointer test, so
// callers may pass names that are not interned.
#include "internal.h"

namespace sorvik {

namespace {

xmlNode* firstElementLike(xmlNode* node) noexcept {
    while (node && !isElementLike(node)) node = node->next;
    return node;
}

xmlNode* lastElementLike(xmlNode* node) noexcept {
    while (node && !isElementLike(node)) node = node->prev;
    return node;
}

}  // namespace

int hasChild(xmlNode* node) noexcept { return node && firstElementLike(node->children) ? 1 : 0; }

xmlNode* findChild(xmlNode* node, Py_ssize_t index) noexcept {
    return index < 0 ? findChildBackwards(node, -index - 1) : findChildForwards(node, index);
}

xmlNode* findChildForwards(xmlNode* node, Py_ssize_t index) noexcept {
    if (!node) return nullptr;
    xmlNode* child = firstElementLike(node->children);
    for (; child && index > 0; --index) child = firstElementLike(child->next);
    return child;
}

xmlNode* findChildBackwards(xmlNode* node, Py_ssize_t index) noexcept {
    if (!node) return nullptr;
    xmlNode* child = lastElementLike(node->last);
    for (; child && index > 0; --index) child = lastElementLike(child->prev);
    return child;
}

xmlNode* nextElement(xmlNode* node) noexcept { return node ? firstElementLike(node->next) : nullptr; }

xmlNode* previousElement(xmlNode* node) noexcept { return node ? lastElementLike(node->prev) : nullptr; }

int tagMatches(xmlNode* node, const xmlChar* href, const xmlChar* name) noexcept {
    if (!node || node->type != XML_ELEMENT_NODE) return 0;
    if (name && node->name != name && !xmlStrEqual(node->name, name)) return 0;
    if (!href) return 1;
    const xmlChar* nodeHref = node->ns ? node->ns->href : nullptr;
    if (!href[0]) return !nodeHref || !nodeHref[0];
    return nodeHref && xmlStrEqual(nodeHref, href);
}

Py_ssize_t countChildren(xmlNode* node) noexcept {
    Py_ssize_t count = 0;
    for (xmlNode* child = node ? firstElementLike(node->children) : nullptr; child;
         child = firstElementLike(child->next))
        ++count;
    return count;
}

}  // namespace sorvik
