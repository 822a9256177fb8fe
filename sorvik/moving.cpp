// sorvik/moving.cpp: moving subtrees between documents, and finding or declaring namespaces.
//
// findOrBuildNodeNsPrefix reuses a declaration of the URI that is in scope at
// the node, a prefixed one when there is one, else a default-namespace one
// (fine for element names and QName values, while attributes need a prefix:
// findOrBuildNodeNsForAttribute).  Failing that it declares the URI on the node itself, with
// the preferred prefix when that prefix is bound nowhere in scope there
// (binding it on the node would change what the prefix means for the
// node's descendants), else with the first free generated prefix ns0,
// ns1, ...  A default namespace is never declared implicitly.
//
// moveNodeToDocument runs after a subtree was linked into its new place: each
// namespace reference that pointed at a declaration outside the subtree is
// pointed at an equal declaration in scope at the new place, declared on the
// subtree's top when missing; node->doc and the proxies' documents follow.
#include "internal.h"

#include <libxml/entities.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvik {

namespace {

const xmlChar* kXmlPrefix = BAD_CAST "xml";
const xmlChar* kXmlnsPrefix = BAD_CAST "xmlns";

bool declaredOnNode(xmlNode* node, const xmlChar* prefix) noexcept {
    for (xmlNs* ns = node->nsDef; ns; ns = ns->next)
        if (xmlStrEqual(ns->prefix, prefix)) return true;
    return false;
}

bool prefixFree(xmlNode* node, const xmlChar* prefix) noexcept {
    return !declaredOnNode(node, prefix) && !declarationInScope(node, prefix);
}

// A prefixed declaration of href in scope at node that no nearer
// declaration shadows.
xmlNs* prefixedInScope(xmlNode* node, const xmlChar* href) noexcept {
    for (xmlNode* scope = declaringElementInScope(node); scope; scope = declaringElementAbove(scope))
        for (xmlNs* ns = scope->nsDef; ns; ns = ns->next)
            if (ns->prefix && xmlStrEqual(ns->href, href) && declarationInScope(node, ns->prefix) == ns) return ns;
    return nullptr;
}

// What xmlSearchNsByHref finds at an element where prefixedInScope found
// nothing: the nearest default declaration, when it is href's.
xmlNs* defaultInScopeFor(xmlNode* node, const xmlChar* href) noexcept {
    if (node->type != XML_ELEMENT_NODE) return xmlSearchNsByHref(node->doc, node, href);
    xmlNs* ns = defaultDeclarationInScope(node);
    return ns && xmlStrEqual(ns->href, href) ? ns : nullptr;
}

// Any declaration of href in scope at node, as xmlSearchNsByHref finds it.
// That search also takes an ancestor's own namespace, met before the
// declarations above the ancestor: which of two declarations of one URI it
// answers depends on that walk, so it is left to decide between them.
xmlNs* anyInScope(xmlNode* node, const xmlChar* href) noexcept {
    if (node->type != XML_ELEMENT_NODE) return xmlSearchNsByHref(node->doc, node, href);
    xmlNs* only = nullptr;
    for (xmlNode* scope = declaringElementInScope(node); scope; scope = declaringElementAbove(scope)) {
        for (xmlNs* ns = scope->nsDef; ns; ns = ns->next) {
            if (!xmlStrEqual(ns->href, href) || declarationInScope(node, ns->prefix) != ns) continue;
            if (only) return xmlSearchNsByHref(node->doc, node, href);
            only = ns;
        }
    }
    return only;
}

using Search = xmlNs* (*)(xmlNode*, const xmlChar*);

xmlNs* declareWithFreePrefix(OstrelDocument* doc, xmlNode* node, const xmlChar* href, const xmlChar* prefix) noexcept {
    if (prefix && prefix[0] && prefixFree(node, prefix)) return declareOn(node, href, prefix);
    char generated[32];
    for (;;) {
        PyOS_snprintf(generated, sizeof generated, "ns%zd", doc ? doc->_ns_counter++ : Py_ssize_t(0));
        if (prefixFree(node, BAD_CAST generated)) break;
        if (!doc) {
            PyErr_SetString(PyExc_ValueError, "no free namespace prefix");
            return nullptr;
        }
    }
    xmlNs* ns = declareOn(node, href, BAD_CAST generated);
    if (!ns) PyErr_NoMemory();
    return ns;
}

xmlNs* findOrBuild(OstrelDocument* doc, xmlNode* node, const xmlChar* href, const xmlChar* prefix,
                   Search search) noexcept {
    if (!node || !href) {
        PyErr_SetString(PyExc_ValueError, "a namespace needs a node and a URI");
        return nullptr;
    }
    if (xmlStrEqual(href, XML_XML_NAMESPACE)) return xmlSearchNs(node->doc, node, kXmlPrefix);
    if (xmlNs* ns = search(node, href)) return ns;
    if (node->type != XML_ELEMENT_NODE) {
        PyErr_SetString(PyExc_TypeError, "namespaces can only be declared on elements");
        return nullptr;
    }
    return declareWithFreePrefix(doc, node, href, prefix);
}

// Nodes of a subtree in document order (elements and their attributes are
// handled by the callers), walked without recursion.
template <class Visit>
void walkSubtree(xmlNode* top, Visit visit) {
    xmlNode* node = top;
    while (node) {
        visit(node);
        if (node->children && node->type != XML_ENTITY_REF_NODE) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) node = node->parent;
        if (node == top) break;
        node = node->next;
    }
}

xmlNs* lastDeclaration(xmlNode* node) noexcept {
    xmlNs* last = node->nsDef;
    while (last && last->next) last = last->next;
    return last;
}

bool isEmptyHref(const xmlNs* ns) noexcept { return !ns->href || !ns->href[0]; }

// Makes every namespace reference in a subtree mean what it meant before the
// subtree's scope changed (a move, or a tag set on its top):
// - an element without namespace under a default namespace gets xmlns="";
//   if it declares a default namespace itself, that declaration becomes
//   xmlns="" and the elements that used it are given another declaration;
// - a reference that no longer resolves to its declaration (declared
//   outside, or shadowed by a nearer one) is pointed at a declaration of the
//   same URI in scope, declared on the top (or, when shadowed there, on the
//   node itself) if missing.  Attributes never keep a default namespace.
class NamespaceReconciler {
public:
    NamespaceReconciler(OstrelDocument* doc, xmlNode* top) noexcept : doc_(doc), top_(top) {}
    ~NamespaceReconciler() {
        for (auto& entry : retired_) xmlFree(const_cast<xmlChar*>(entry.second));
    }
    NamespaceReconciler(const NamespaceReconciler&) = delete;
    NamespaceReconciler& operator=(const NamespaceReconciler&) = delete;

    int run() noexcept {
        int status = 0;
        walkSubtree(top_, [&](xmlNode* node) noexcept {
            if (status < 0 || node->type != XML_ELEMENT_NODE) return;
            if (keepOutOfDefaultNamespace(node) < 0 || fix(node, &node->ns, false) < 0) status = -1;
            for (xmlAttr* attr = node->properties; attr && status == 0; attr = attr->next)
                if (fix(node, &attr->ns, true) < 0) status = -1;
        });
        return status;
    }

private:
    int keepOutOfDefaultNamespace(xmlNode* node) noexcept {
        if (node->ns) return 0;
        xmlNs* inScope = defaultDeclarationInScope(node);
        if (!inScope || isEmptyHref(inScope)) return 0;
        for (xmlNs* own = node->nsDef; own; own = own->next) {
            if (own->prefix) continue;
            // The node's own default declaration: retire it.
            try {
                retired_.emplace_back(own, own->href);
            } catch (...) {
                PyErr_NoMemory();
                return -1;
            }
            own->href = xmlStrdup(BAD_CAST "");
            return 0;
        }
        xmlNs* added = declareOn(node, BAD_CAST "", nullptr);
        if (!added) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }

    const xmlChar* retiredHref(xmlNs* ns) const noexcept {
        for (const auto& entry : retired_)
            if (entry.first == ns) return entry.second;
        return nullptr;
    }

    int fix(xmlNode* owner, xmlNs** ref, bool forAttribute) noexcept {
        xmlNs* old = *ref;
        if (!old) return 0;
        const xmlChar* href = retiredHref(old);
        if (!href) {
            bool resolves = declarationInScope(owner, old->prefix) == old;
            if (resolves && !(forAttribute && !old->prefix)) return 0;
            href = old->href;
        }
        if (!href || !href[0]) {
            *ref = nullptr;
            return 0;
        }
        xmlNs* found = foundAtTop(href, old->prefix, forAttribute);
        if (!found) return -1;
        if (declarationInScope(owner, found->prefix) != found) {
            found = findOrBuild(doc_, owner, href, old->prefix, forAttribute ? prefixedInScope : anyInScope);
            if (!found) return -1;
        }
        *ref = found;
        return 0;
    }

    // The top's scope changes during the run only by the declarations made
    // for these answers (its own default is settled first), so each URI is
    // looked up above the top once, however many nodes refer to it, until
    // a declaration on the top may change an answer.
    xmlNs* foundAtTop(const xmlChar* href, const xmlChar* prefix, bool forAttribute) noexcept {
        auto& found = forAttribute ? foundForAttributes_ : foundForElements_;
        try {
            std::string key(reinterpret_cast<const char*>(href));
            auto known = found.find(key);
            if (known != found.end()) return known->second;
            xmlNs* lastBefore = lastDeclaration(top_);
            xmlNs* ns = findOrBuild(doc_, top_, href, prefix, forAttribute ? prefixedInScope : anyInScope);
            if (lastDeclaration(top_) != lastBefore) {
                foundForElements_.clear();
                foundForAttributes_.clear();
            }
            if (ns) found.emplace(std::move(key), ns);
            return ns;
        } catch (...) {
            PyErr_NoMemory();
            return nullptr;
        }
    }

    OstrelDocument* doc_;
    xmlNode* top_;
    std::vector<std::pair<xmlNs*, const xmlChar*>> retired_;
    std::unordered_map<std::string, xmlNs*> foundForElements_, foundForAttributes_;
};

void setDocument(xmlNode* top, xmlDoc* c_doc, xmlDoc* sourceDoc) noexcept {
    walkSubtree(top, [&](xmlNode* node) noexcept {
        node->doc = c_doc;
        if (node->type == XML_ENTITY_REF_NODE) {
            // The reference points into the old document's DTD, which may go.
            xmlEntity* entity = xmlGetDocEntity(c_doc, node->name);
            node->children = node->last = reinterpret_cast<xmlNode*>(entity);
            return;
        }
        if (node->type != XML_ELEMENT_NODE) return;
        for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
            if (attr->atype == XML_ATTRIBUTE_ID && sourceDoc) xmlRemoveID(sourceDoc, attr);
            attr->doc = c_doc;
            for (xmlNode* text = attr->children; text; text = text->next) text->doc = c_doc;
        }
    });
}

// Proxies hold their document; moving them drops references to the old one
// last, since that may free it.
int moveProxies(OstrelDocument* doc, xmlNode* top) noexcept {
    std::vector<OstrelDocument*> released;
    try {
        bool failed = false;
        walkSubtree(top, [&](xmlNode* node) {
            OstrelElement* proxy = isElementLike(node) ? proxyOf(node) : nullptr;
            if (!proxy || proxy->_doc == doc || failed) return;
            released.push_back(proxy->_doc);
            Py_INCREF(reinterpret_cast<PyObject*>(doc));
            proxy->_doc = doc;
        });
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
    for (OstrelDocument* old : released) Py_DECREF(reinterpret_cast<PyObject*>(old));
    return 0;
}

xmlNs* findOrBuildForName(OstrelDocument* doc, xmlNode* node, const xmlChar* href, const xmlChar* prefix) noexcept {
    // Callers may put attributes into the declaration they get, and an
    // attribute cannot use a default namespace: a prefixed declaration in
    // scope wins over a default one.
    if (node && href && node->type == XML_ELEMENT_NODE)
        if (xmlNs* ns = prefixedInScope(node, href)) return ns;
    return findOrBuild(doc, node, href, prefix, defaultInScopeFor);
}

}  // namespace

xmlNs* findOrBuildNodeNsPrefix(OstrelDocument* doc, xmlNode* node, const xmlChar* href, const xmlChar* prefix) noexcept {
    xmlNs* ns = findOrBuildForName(doc, node, href, prefix);
    // A module that needs a prefix and is given a default declaration
    // declares one on the node itself, past declareOn (zezozirov's
    // annotations do): what is remembered under the node goes first.
    if (ns && !ns->prefix && node->type == XML_ELEMENT_NODE && !node->nsDef) forgetScopesUnder(node);
    return ns;
}

xmlNs* findOrBuildNodeNsForAttribute(OstrelDocument* doc, xmlNode* node, const xmlChar* href) noexcept {
    return findOrBuild(doc, node, href, nullptr, prefixedInScope);
}

int moveNodeToDocument(OstrelDocument* doc, xmlDoc* sourceDoc, xmlNode* node) noexcept {
    if (!doc || !node) {
        PyErr_SetString(PyExc_ValueError, "no node or document to move");
        return -1;
    }
    xmlDoc* c_doc = doc->_c_doc;
    if (node->doc != c_doc) setDocument(node, c_doc, sourceDoc);
    // The tail travels with the element, whether it moved before or after.
    for (xmlNode* tail = node->next; tail && (tail->type == XML_TEXT_NODE || tail->type == XML_CDATA_SECTION_NODE);
         tail = tail->next)
        tail->doc = c_doc;
    NamespaceReconciler reconciler(doc, node);
    if (reconciler.run() < 0) return -1;
    int status = moveProxies(doc, node);
    followMovedPins(doc);
    return status;
}

int declareNamespaces(OstrelDocument* doc, xmlNode* node, PyObject* nsmap) noexcept {
    (void)doc;
    if (!nsmap || nsmap == Py_None) return 0;
    if (!PyDict_Check(nsmap)) {
        PyErr_SetString(PyExc_TypeError, "nsmap must be a dict or None");
        return -1;
    }
    PyObject* prefix;
    PyObject* uri;
    Py_ssize_t pos = 0;
    while (PyDict_Next(nsmap, &pos, &prefix, &uri)) {
        ObjRef prefixBytes;
        if (prefix != Py_None) {
            prefixBytes = utf8(prefix);
            if (!prefixBytes) return -1;
            const xmlChar* chars = BAD_CAST PyBytes_AS_STRING(prefixBytes.get());
            if (xmlValidateNCName(chars, 0) != 0 || xmlStrEqual(chars, kXmlPrefix) || xmlStrEqual(chars, kXmlnsPrefix)) {
                PyErr_Format(PyExc_ValueError, "Invalid namespace prefix '%.200s'", PyBytes_AS_STRING(prefixBytes.get()));
                return -1;
            }
        }
        ObjRef uriBytes = utf8(uri);
        if (!uriBytes) return -1;
        if (PyBytes_GET_SIZE(uriBytes.get()) == 0 && prefixBytes) {
            PyErr_Format(PyExc_ValueError, "Invalid namespace URI for prefix '%.200s'", PyBytes_AS_STRING(prefixBytes.get()));
            return -1;
        }
        // The xml namespace has its own fixed prefix; the xmlns one cannot be bound.
        const char* uriChars = PyBytes_AS_STRING(uriBytes.get());
        if (isDeclarationNamespace(uriChars) || xmlStrEqual(BAD_CAST uriChars, XML_XML_NAMESPACE)) {
            PyErr_Format(PyExc_ValueError, "Invalid namespace URI '%.200s'", uriChars);
            return -1;
        }
        const xmlChar* prefixChars = prefixBytes ? BAD_CAST PyBytes_AS_STRING(prefixBytes.get()) : nullptr;
        if (declaredOnNode(node, prefixChars)) continue;
        if (!declareOn(node, BAD_CAST PyBytes_AS_STRING(uriBytes.get()), prefixChars)) {
            PyErr_NoMemory();
            return -1;
        }
    }
    return 0;
}

int setNodeNamespace(OstrelDocument* doc, xmlNode* node, const xmlChar* href) noexcept {
    if (!href || !href[0]) {
        node->ns = nullptr;
        NamespaceReconciler reconciler(doc, node);
        return reconciler.run();
    }
    xmlNs* ns = findOrBuildForName(doc, node, href, nullptr);
    if (!ns) return -1;
    node->ns = ns;
    return 0;
}

}  // namespace sorvik
