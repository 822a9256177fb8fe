// sorvik/scopes.cpp: answers about a node's ancestors, remembered between calls.
//
// Dropping a proxy asks for the top of its node's subtree (is the subtree
// detached?), and an element made or moved without namespace asks for the
// default namespace declaration in force at it.  Walking up for each of them
// costs time growing with depth squared over a deep tree (a chain built one
// element at a time, the proxies of every level dropped in turn).  So each
// walk remembers, for every node it passed, an ancestor it reached and the
// nearest default declaration on the way; a later walk stops at the first
// remembered node and jumps.
//
// What stays true while the tree changes: a remembered ancestor stays an
// ancestor when subtrees are linked (a walk that finds it is no top any more
// goes on above it), and a remembered declaration stays the nearest one.
// Unlinking an element-like node, freeing nodes and adding or removing
// default declarations can break both, but only for the nodes of the subtree
// concerned (no other node's way up passes through it), so those changes
// call forgetScopesUnder(top) for that subtree; the operations that do so
// walk that subtree anyway.
#include "internal.h"

#include <unordered_map>
#include <vector>

namespace sorvik {

namespace {

struct Known {
    xmlNode* reach;     // an ancestor-or-self
    xmlNs* declaration; // nearest default declaration from the node up to reach, or null
};

using KnownMap = std::unordered_map<const xmlNode*, Known>;

// On the heap, created on first use: nothing to destroy at process exit.
KnownMap* known = nullptr;

bool isTop(const xmlNode* node) noexcept {
    const xmlNode* parent = node->parent;
    return !parent || parent->type == XML_DOCUMENT_NODE || parent->type == XML_HTML_DOCUMENT_NODE;
}

// The element's own default declaration, as xmlSearchNs finds it.
xmlNs* ownDefault(const xmlNode* node) noexcept {
    if (node->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlNs* ns = node->nsDef; ns; ns = ns->next)
        if (!ns->prefix && ns->href) return ns;
    return nullptr;
}

// A walk step: from start up to end, with the nearest default declaration
// on that stretch.
struct Stretch {
    xmlNode* start;
    xmlNode* end;
    xmlNs* declaration;
};

Known walkUp(xmlNode* node, std::vector<Stretch>* path) {
    path->clear();
    xmlNode* current = node;
    for (;;) {
        Stretch stretch{current, current, ownDefault(current)};
        if (known) {
            auto found = known->find(current);
            if (found != known->end()) stretch = Stretch{current, found->second.reach, found->second.declaration};
        }
        path->push_back(stretch);
        if (isTop(stretch.end)) break;
        current = stretch.end->parent;
    }
    xmlNode* top = path->back().end;
    xmlNs* nearest = nullptr;
    for (auto stretch = path->rbegin(); stretch != path->rend(); ++stretch)
        if (stretch->declaration) nearest = stretch->declaration;
    return Known{top, nearest};
}

// Remembers the answers of a walk for every stretch start on it.
void remember(const std::vector<Stretch>& path) {
    if (!known) known = new KnownMap();
    xmlNode* top = path.back().end;
    xmlNs* nearest = nullptr;
    for (auto stretch = path.rbegin(); stretch != path.rend(); ++stretch) {
        if (stretch->declaration) nearest = stretch->declaration;
        (*known)[stretch->start] = Known{top, nearest};
    }
}

Known answerFor(xmlNode* node) noexcept {
    // Reused, and never destroyed: walks never nest (no Python code runs in
    // one), and proxies may still be dropped while the process exits.
    static std::vector<Stretch>* path = nullptr;
    try {
        if (!path) path = new std::vector<Stretch>();
        Known answer = walkUp(node, path);
        remember(*path);
        return answer;
    } catch (...) {
        // Out of memory: answer without remembering.
        forgetScopes();
        xmlNode* top = node;
        xmlNs* nearest = ownDefault(node);
        while (!isTop(top)) {
            top = top->parent;
            if (!nearest) nearest = ownDefault(top);
        }
        return Known{top, nearest};
    }
}

}  // namespace

xmlNode* subtreeTop(xmlNode* node) noexcept { return answerFor(node).reach; }

xmlNs* defaultDeclarationInScope(xmlNode* node) noexcept { return answerFor(node).declaration; }

void forgetScopes() noexcept {
    delete known;
    known = nullptr;
}

void forgetScopesUnder(xmlNode* top) noexcept {
    if (!known || known->empty() || !top) return;
    xmlNode* node = top;
    while (node) {
        known->erase(node);
        if (node->children && node->type != XML_ENTITY_REF_NODE && node->type != XML_ATTRIBUTE_NODE) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) node = node->parent;
        if (node == top) break;
        node = node->next;
    }
}

void forgetScopesOf(xmlDoc* c_doc) noexcept {
    for (xmlNode* node = c_doc ? c_doc->children : nullptr; node; node = node->next) forgetScopesUnder(node);
}

}  // namespace sorvik
