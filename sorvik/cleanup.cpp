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

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvik {

namespace {

// -------------------------------------------------------- SubElement

PyObject* subElementFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* parent = nullptr;
    PyObject* tag = nullptr;
    PyObject* positional[2] = {Py_None, Py_None};  // attrib, nsmap
    if (!PyArg_ParseTuple(args, "OO|OO:SubElement", &parent, &tag, &positional[0], &positional[1])) return nullptr;
    if (checkElementArgument(parent, "SubElement() parent") < 0) return nullptr;
    // Keywords other than attrib and nsmap are attributes.
    ObjRef extra = ObjRef::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
    if (!extra) return nullptr;
    const char* names[2] = {"attrib", "nsmap"};
    ObjRef values[2] = {ObjRef::borrow(positional[0]), ObjRef::borrow(positional[1])};
    for (int i = 0; i < 2; ++i) {
        PyObject* value = ostrel::compat::dictLookupString(extra.get(), names[i]);  // borrowed
        if (!value && PyErr_Occurred()) return nullptr;
        if (!value) continue;
        if (PyTuple_GET_SIZE(args) > 2 + i) {
            PyErr_Format(PyExc_TypeError, "SubElement() got multiple values for argument '%s'", names[i]);
            return nullptr;
        }
        values[i] = ObjRef::borrow(value);
        if (PyDict_DelItemString(extra.get(), names[i]) < 0) return nullptr;
    }
    if (checkAttribArgument(values[0].get()) < 0) return nullptr;
    return asObject(
        makeSubElementWithExtra(asElement(parent), tag, nullptr, nullptr, values[0].get(), values[1].get(), extra.get()));
}

// -------------------------------------------------------- strip_attributes

struct AttributeName {
    ObjRef href;  // null: any namespace; b"": none
    ObjRef name;  // null: any name
};

int parseAttributeFilter(PyObject* key, AttributeName* out) noexcept {
    ObjRef pair = ObjRef::steal(getNsTagWithEmptyNs(key));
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

PyObject* stripAttributesFunction(PyObject*, PyObject* args) noexcept {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "strip_attributes() needs an element or tree");
        return nullptr;
    }
    Ref<OstrelElement> root = Ref<OstrelElement>::steal(rootNodeOrRaise(PyTuple_GET_ITEM(args, 0)));
    if (!root) return nullptr;
    std::vector<AttributeName> names;
    try {
        names.resize(PyTuple_GET_SIZE(args) - 1);
    } catch (...) {
        return PyErr_NoMemory();
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (parseAttributeFilter(PyTuple_GET_ITEM(args, i + 1), &names[i]) < 0) return nullptr;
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
// deep trees cost no more than wide ones.
const xmlNs* defaultInForce(DefaultsInForce* known, const xmlNode* node) {
    const xmlNode* scope = node;
    for (; scope && scope->type == XML_ELEMENT_NODE; scope = scope->parent) {
        auto found = known->find(scope);
        if (found != known->end()) return scope == node ? found->second : (*known)[node] = found->second;
        if (const xmlNs* own = ownDefaultDeclaration(scope)) return (*known)[node] = own;
    }
    return (*known)[node] = nullptr;
}

bool isEmptyDefault(const xmlNs* ns) noexcept { return ns && !ns->prefix && (!ns->href || !ns->href[0]); }

// Declarations an element or attribute refers to, and the xmlns="" ones
// that keep an element without namespace out of a default namespace.
void collectUsedDeclarations(xmlNode* root, std::unordered_set<const xmlNs*>* used) {
    DefaultsInForce defaults;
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
    Ref<OstrelElement> root = Ref<OstrelElement>::steal(rootNodeOrRaise(arg));
    if (!root) return nullptr;
    try {
        std::unordered_set<const xmlNs*> used;
        collectUsedDeclarations(root->_c_node, &used);
        // Document order: the declarations around a node are final before its own are judged.
        DefaultsInForce defaults;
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
    {"SubElement", asMethod(subElementFunction), METH_VARARGS | METH_KEYWORDS,
     "SubElement(_parent, _tag, attrib=None, nsmap=None, **extra)\n\nA new element appended to _parent; extra "
     "keywords are attributes."},
    {"strip_attributes", stripAttributesFunction, METH_VARARGS,
     "strip_attributes(tree_or_element, *attribute_names)\n\nRemoves the named attributes (Clark names) from "
     "every element of the tree."},
    {"cleanup_namespaces", cleanupNamespacesFunction, METH_O,
     "cleanup_namespaces(tree_or_element)\n\nRemoves the namespace declarations that no element or attribute "
     "of the tree uses."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int readyCleanupFunctions(PyObject* module) noexcept { return addModuleFunctions(module, cleanupFunctions); }

}  // namespace sorvik
