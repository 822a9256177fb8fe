// sorvik/structure.cpp: moving elements in and between trees.
#include "internal.h"

namespace sorvik {

void appendChild(OstrelElement* parent, OstrelElement* child) noexcept {
    (void)parent;
    (void)child;
}

int appendChildToElement(OstrelElement* parent, OstrelElement* child) noexcept {
    (void)parent;
    (void)child;
    PyErr_SetString(PyExc_NotImplementedError, "appendChildToElement");
    return -1;
}

int checkNotAncestor(xmlNode* node, xmlNode* newParentOrSibling) noexcept {
    (void)node;
    (void)newParentOrSibling;
    return 0;
}

}  // namespace sorvik
