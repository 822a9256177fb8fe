// sorvik/cleanup.cpp: SubElement, strip_attributes and cleanup_namespaces.
//
// strip_attributes takes Clark names: "name" (no namespace), "{uri}name",
// and "{uri}*" / "{*}name" / "*" as in tag filters.  cleanup_namespaces
// drops the declarations in the subtree that no element or attribute of the
// subtree refers to; a prefix used only inside attribute values (a QName
// value) counts as unused, as the library cannot know what values mean.
// An xmlns="" stays while an element without namespace in its scope would
// otherwise fall into a default namespace declared further out.
#include "internal.h"

#include "ostrel/args.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvik {

namespace {

// -------------------------------------------------------- SubElement

// Keywords other than the four named ones are attributes.
const ostrel::Signature kSubElement{
    "SubElement", {ostrel::arg("_parent"), ostrel::arg("_tag"), ostrel::arg("attrib", "None"),
                   ostrel::arg("nsmap", "None"), ostrel::varKeywords("extra")}};

PyObject* subElementFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *parent, *tag, *attrib, *nsmap;
    ObjRef extra;
    if (!kSubElement.parse(args, kwargs, parent, tag, attrib, nsmap, extra)) return nullptr;
    if (checkElementArgument(parent, "SubElement() parent") < 0) return nullptr;
    if (checkAttribArgument(attrib) < 0) return nullptr;
    return makeSubElementWithExtra(asElement(parent), tag, nullptr, nullptr, attrib, nsmap, extra.get()).releaseObj();
}

// -------------------------------------------------------- strip_attributes

struct AttributeName {
    ObjRef href;  // null: any namespace; b"": none
    ObjRef name;  // null: any name
};

int parseAttributeFilter(PyObject* key, AttributeName* out) noexcept {
    ObjRef pair = getNsTagWithEmptyNs(key);
    if (!pair) return -1;
    PyObject* href = PyTuple_GET_ITEM(pair.get(), 0);
    PyObject* name = PyTuple_GET_ITEM(pair.get(), 1);
    bool anyName = strcmp(PyBytes_AS_STRING(name), "*") == 0;
    if (href == Py_None) out->href = anyName ? ObjRef() : ObjRef::steal(PyBytes_FromString(""));
    else if (strcmp(PyBytes_AS_STRING(href), "*") == 0) out->href = ObjRef();
    else out->href = ObjRef::borrow(href);
    if (href == Py_None && anyName) out->href = ObjRef();
    out->name = anyName ? ObjRef() : ObjRef::borrow(name);
    return PyErr_Occurred() ? -1 : 0;
}

bool attributeMatches(const xmlAttr* attr, const AttributeName& wanted) noexcept {
    if (wanted.name && !xmlStrEqual(attr->name, BAD_CAST PyBytes_AS_STRING(wanted.name.get()))) return false;
    if (!wanted.href) return true;
    const xmlChar* href = attr->ns ? attr->ns->href : nullptr;
    const char* wantedHref = PyBytes_AS_STRING(wanted.href.get());
    if (!wantedHref[0]) return !href || !href[0];
    return href && xmlStrEqual(href, BAD_CAST wantedHref);
}

const ostrel::Signature kStripAttributes{
    "strip_attributes", {ostrel::arg("tree_or_element"), ostrel::varArgs("attribute_names")}};

PyObject* stripAttributesFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* target;
    ObjRef filters;
    if (!kStripAttributes.parse(args, kwargs, target, filters)) return nullptr;
    Ref<OstrelElement> root = rootNodeOrRaise(target);
    if (!root) return nullptr;
    std::vector<AttributeName> names;
    try {
        names.resize(PyTuple_GET_SIZE(filters.get()));
    } catch (...) {
        return PyErr_NoMemory();
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (parseAttributeFilter(PyTuple_GET_ITEM(filters.get(), i), &names[i]) < 0) return nullptr;
    if (names.empty()) Py_RETURN_NONE;
    forEachElement(root->_c_node, [&](xmlNode* node) noexcept {
        xmlAttr* attr = node->properties;
        while (attr) {
            xmlAttr* next = attr->next;
            for (const AttributeName& wanted : names) {
                if (attributeMatches(attr, wanted)) {
                    xmlRemoveProp(attr);
                    break;
                }
            }
            attr = next;
        }
    });
    Py_RETURN_NONE;
}

// -------------------------------------------------------- cleanup_namespaces

using DefaultsInForce = std::unordered_map<const xmlNode*, const xmlNs*>;

const xmlNs* ownDefaultDeclaration(const xmlNode* node) noexcept {
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
        if (!ns->prefix) return ns;
    return nullptr;
}

// The default namespace declaration in force at node (null: none).  Walked
// in document order, each element finds its parent's answer in known, so
// deep trees cost no more than wide ones; knownAbove() starts it off.
const xmlNs* defaultInForce(DefaultsInForce* known, const xmlNode* node) {
    const xmlNode* scope = node;
    for (; scope && scope->type == XML_ELEMENT_NODE; scope = scope->parent) {
        auto found = known->find(scope);
        if (found != known->end()) return scope == node ? found->second : (*known)[node] = found->second;
        if (const xmlNs* own = ownDefaultDeclaration(scope)) return (*known)[node] = own;
    }
    return (*known)[node] = nullptr;
}

// The answer for the root's parent, from the declarations above the root
// (which the cleanup leaves as they are).
DefaultsInForce knownAbove(xmlNode* root) {
    DefaultsInForce known;
    if (root->parent && root->parent->type == XML_ELEMENT_NODE)
        known[root->parent] = defaultDeclarationInScope(root->parent);
    return known;
}

bool isEmptyDefault(const xmlNs* ns) noexcept { return ns && !ns->prefix && (!ns->href || !ns->href[0]); }

// Declarations an element or attribute refers to, and the xmlns="" ones
// that keep an element without namespace out of a default namespace.
void collectUsedDeclarations(xmlNode* root, std::unordered_set<const xmlNs*>* used) {
    DefaultsInForce defaults = knownAbove(root);
    forEachElement(root, [&](xmlNode* node) {
        const xmlNs* inForce = defaultInForce(&defaults, node);
        if (node->ns) used->insert(node->ns);
        else if (isEmptyDefault(inForce)) used->insert(inForce);
        for (xmlAttr* attr = node->properties; attr; attr = attr->next)
            if (attr->ns) used->insert(attr->ns);
    });
}

// Whether dropping ns keeps every name meaning the same: an xmlns="" counts
// as unused where no default namespace is in force around it (outer).
bool removable(const std::unordered_set<const xmlNs*>& used, const xmlNs* ns, const xmlNs* outer) noexcept {
    if (!used.count(ns)) return true;
    return isEmptyDefault(ns) && (!outer || isEmptyDefault(outer));
}

PyObject* cleanupNamespacesFunction(PyObject*, PyObject* arg) noexcept {
    Ref<OstrelElement> root = rootNodeOrRaise(arg);
    if (!root) return nullptr;
    try {
        std::unordered_set<const xmlNs*> used;
        collectUsedDeclarations(root->_c_node, &used);
        // Document order: the declarations around a node are final before its own are judged.
        DefaultsInForce defaults = knownAbove(root->_c_node);
        forEachElement(root->_c_node, [&](xmlNode* node) {
            const xmlNs* outer = defaultInForce(&defaults, node->parent);
            xmlNs** link = &node->nsDef;
            while (xmlNs* ns = *link) {
                if (!removable(used, ns, outer)) {
                    link = &ns->next;
                    continue;
                }
                *link = ns->next;
                ns->next = nullptr;
                xmlFreeNs(ns);
            }
            defaultInForce(&defaults, node);
        });
        forgetScopesUnder(root->_c_node);
    } catch (...) {
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

PyMethodDef cleanupFunctions[] = {
    kSubElement.method(subElementFunction, "\n\nA new element appended to _parent; extra keywords are attributes."),
    kStripAttributes.method(stripAttributesFunction,
                            "\n\nRemoves the named attributes (Clark names) from every element of the tree."),
    {"cleanup_namespaces", cleanupNamespacesFunction, METH_O,
     "cleanup_namespaces(tree_or_element)\n\nRemoves the namespace declarations that no element or attribute "
     "of the tree uses."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int readyCleanupFunctions(PyObject* module) noexcept { return addModuleFunctions(module, cleanupFunctions); }

}  // namespace sorvik
