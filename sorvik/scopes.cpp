// sorvik/scopes.cpp: answers about a node's ancestors, remembered between calls.
//
// Dropping a proxy asks for the top of its node's subtree (is the subtree
// detached?), an element made or moved without namespace asks for the
// default namespace declaration in force at it, and one made, moved or
// renamed into a namespace asks for the declarations of a prefix or a URI in
// scope.  Walking up for each of them costs time growing with depth squared
// over a deep tree (a chain built one element at a time, the proxies of
// every level dropped in turn).  So each walk remembers, for every node it
// passed, an ancestor it reached, the nearest default declaration and the
// nearest element declaring any namespace on the way; a later walk stops at
// the first remembered node and jumps, and a search for a prefix or URI
// visits only the elements that declare namespaces.
//
// What stays true while the tree changes: a remembered ancestor stays an
// ancestor when subtrees are linked (a walk that finds it is no top any more
// goes on above it), and a remembered declaration or declaring element stays
// the nearest one.  Unlinking an element-like node, freeing nodes, adding or
// removing default declarations and giving an element its first declaration
// or taking its last can break them, but only for the nodes of the subtree
// concerned (no other node's way up passes through it), so those changes
// call forgetScopesUnder(top) for that subtree (declareOn does for new
// declarations); the operations that do so walk that subtree anyway, or have
// just made it.
#include "internal.h"

#include <unordered_map>
#include <vector>

namespace sorvik {

namespace {

struct Known {
    xmlNode* reach;      // an ancestor-or-self
    xmlNs* declaration;  // nearest default declaration from the node up to reach, or null
    xmlNode* declaring;  // nearest element with declarations from the node up to reach, or null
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

xmlNode* ownDeclaring(xmlNode* node) noexcept {
    return node->type == XML_ELEMENT_NODE && node->nsDef ? node : nullptr;
}

// A walk step: from start up to end, with the nearest default declaration
// and declaring element on that stretch.
struct Stretch {
    xmlNode* start;
    xmlNode* end;
    xmlNs* declaration;
    xmlNode* declaring;
};

void walkUp(xmlNode* node, std::vector<Stretch>* path) {
    path->clear();
    xmlNode* current = node;
    for (;;) {
        Stretch stretch{current, current, ownDefault(current), ownDeclaring(current)};
        if (known) {
            auto found = known->find(current);
            if (found != known->end())
                stretch = Stretch{current, found->second.reach, found->second.declaration, found->second.declaring};
        }
        path->push_back(stretch);
        if (isTop(stretch.end)) break;
        current = stretch.end->parent;
    }
}

// Remembers the answers of a walk for every stretch start on it, from the
// top down; the last one is the answer for the node the walk started from.
Known remember(const std::vector<Stretch>& path) {
    if (!known) known = new KnownMap();
    Known answer{path.back().end, nullptr, nullptr};
    for (auto stretch = path.rbegin(); stretch != path.rend(); ++stretch) {
        if (stretch->declaration) answer.declaration = stretch->declaration;
        if (stretch->declaring) answer.declaring = stretch->declaring;
        (*known)[stretch->start] = answer;
    }
    return answer;
}

// Near the top a walk is shorter than a lookup in the memory: nodes up to
// this many levels below it are answered by walking, and never remembered.
constexpr int kDirectWalkLevels = 32;

// The answer found by walking up at most `levels` levels; false when the
// top is farther.
bool answerByWalking(xmlNode* node, long levels, Known* answer) noexcept {
    Known walked{node, ownDefault(node), ownDeclaring(node)};
    for (long level = 0; !isTop(walked.reach); ++level) {
        if (level == levels) return false;
        walked.reach = walked.reach->parent;
        if (!walked.declaration) walked.declaration = ownDefault(walked.reach);
        if (!walked.declaring) walked.declaring = ownDeclaring(walked.reach);
    }
    *answer = walked;
    return true;
}

Known answerFor(xmlNode* node) noexcept {
    Known direct;
    if (answerByWalking(node, kDirectWalkLevels, &direct)) return direct;
    // Reused, and never destroyed: walks never nest (no Python code runs in
    // one), and proxies may still be dropped while the process exits.
    static std::vector<Stretch>* path = nullptr;
    try {
        if (!path) path = new std::vector<Stretch>();
        walkUp(node, path);
        return remember(*path);
    } catch (...) {
        // Out of memory: answer without remembering.
        forgetScopes();
        Known answer;
        answerByWalking(node, -1, &answer);  // no level is -1: walks to the top
        return answer;
    }
}

xmlNs* ownDeclarationOf(xmlNode* element, const xmlChar* prefix) noexcept {
    for (xmlNs* ns = element->nsDef; ns; ns = ns->next)
        if (ns->prefix && ns->href && xmlStrEqual(ns->prefix, prefix)) return ns;
    return nullptr;
}

}  // namespace

xmlNode* subtreeTop(xmlNode* node) noexcept {
    // Asked at every proxy drop: the usual shallow walk reads no declarations.
    xmlNode* top = node;
    for (int level = 0; !isTop(top); ++level) {
        if (level == kDirectWalkLevels) return answerFor(node).reach;
        top = top->parent;
    }
    return top;
}

xmlNs* defaultDeclarationInScope(xmlNode* node) noexcept { return answerFor(node).declaration; }

xmlNode* declaringElementInScope(xmlNode* node) noexcept {
    if (!node || node->type != XML_ELEMENT_NODE) return nullptr;
    return answerFor(node).declaring;
}

xmlNode* declaringElementAbove(xmlNode* declaring) noexcept {
    return isTop(declaring) ? nullptr : declaringElementInScope(declaring->parent);
}

// As xmlSearchNs, which also takes an ancestor's own namespace for a
// declaration of its prefix: where every element's namespace is the nearest
// declaration of its prefix, as the library keeps it, the answers agree.
xmlNs* declarationInScope(xmlNode* node, const xmlChar* prefix) noexcept {
    if (!node || node->type != XML_ELEMENT_NODE || (prefix && xmlStrEqual(prefix, BAD_CAST "xml")))
        return xmlSearchNs(node ? node->doc : nullptr, node, prefix);
    if (!prefix) return defaultDeclarationInScope(node);
    for (xmlNode* scope = declaringElementInScope(node); scope; scope = declaringElementAbove(scope))
        if (xmlNs* ns = ownDeclarationOf(scope, prefix)) return ns;
    return nullptr;
}

xmlNs* declareOn(xmlNode* element, const xmlChar* href, const xmlChar* prefix) noexcept {
    bool changesScopes = !element->nsDef || !prefix;
    xmlNs* ns = xmlNewNs(element, href, prefix);
    if (ns && changesScopes) forgetScopesUnder(element);
    return ns;
}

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
