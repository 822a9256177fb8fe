// zezozirov/depth.h: how deep the walks go whose text grows with the square of the depth.
#pragma once

#include <Python.h>
#include <libxml/tree.h>

#include "ostrel/compat.h"

namespace zezozirov {

// The dump and descendant paths repeat every ancestor's share on each line
// (indentation, path steps), so a chain's text grows with the square of its
// depth: 100,000 levels would take gigabytes.  They walk without native
// recursion and refuse trees deeper than 10,000 levels below the start, or
// than the interpreter's recursion limit when that was raised higher, with
// RecursionError, as repr() of deeply nested containers does.
constexpr Py_ssize_t kTextWalkDepth = 10000;

inline Py_ssize_t textWalkDepthLimit() noexcept {
    Py_ssize_t limit = Py_GetRecursionLimit();
    return limit > kTextWalkDepth ? limit : kTextWalkDepth;
}

// Sets the error of a walk that went too deep; returns false.
inline bool refuseDeepWalk(const char* what) noexcept {
    PyErr_Format(ostrel::compat::recursionError(), "maximum recursion depth exceeded while %s", what);
    return false;
}

// Whether the element levels below `top` stay within the limit, found by a
// walk over the nodes that needs no stack (it climbs back by the parent
// links), so that a tree too deep is refused before any text is built.
inline bool withinTextWalkDepth(const xmlNode* top, const char* what) noexcept {
    const Py_ssize_t limit = textWalkDepthLimit();
    Py_ssize_t depth = 0;
    const xmlNode* node = top;
    for (;;) {
        const xmlNode* child = node->children;
        while (child && child->type != XML_ELEMENT_NODE) child = child->next;
        if (child) {
            if (++depth >= limit) return refuseDeepWalk(what);
            node = child;
            continue;
        }
        for (;;) {
            if (node == top) return true;
            const xmlNode* next = node->next;
            while (next && next->type != XML_ELEMENT_NODE) next = next->next;
            if (next) {
                node = next;
                break;
            }
            node = node->parent;
            --depth;
        }
    }
}

}  // namespace zezozirov
