// sorvik/attributes.cpp: attribute access and the live attrib mapping.
#include "internal.h"

namespace sorvik {

namespace {
PyObject* notYet() noexcept {
    PyErr_SetString(PyExc_NotImplementedError, "attributes");
    return nullptr;
}
}  // namespace

PyObject* attributeValue(xmlNode*, xmlAttr*) noexcept { return notYet(); }
PyObject* attributeValueFromNsName(xmlNode*, const xmlChar*, const xmlChar*) noexcept { return notYet(); }
PyObject* getAttributeValue(OstrelElement*, PyObject*, PyObject*) noexcept { return notYet(); }
PyObject* iterattributes(OstrelElement*, int) noexcept { return notYet(); }
PyObject* collectAttributes(xmlNode*, int) noexcept { return notYet(); }
int setAttributeValue(OstrelElement*, PyObject*, PyObject*) noexcept { return notYet() ? 0 : -1; }
int delAttribute(OstrelElement*, PyObject*) noexcept { return notYet() ? 0 : -1; }
int delAttributeFromNsName(xmlNode*, const xmlChar*, const xmlChar*) noexcept { return notYet() ? 0 : -1; }
int initAttributes(OstrelElement*, PyObject*, PyObject*) noexcept { return notYet() ? 0 : -1; }

int readyAttributeTypes(PyObject* module) {
    (void)module;
    return 0;
}

}  // namespace sorvik
