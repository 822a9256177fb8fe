// sorvik/proxy.cpp: one Python proxy per libxml2 node.
#include "internal.h"

namespace sorvik {

bool isElementLike(const xmlNode*) noexcept { return false; }
OstrelElement* elementFactory(OstrelDocument*, xmlNode*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }
void unregisterProxy(OstrelElement*) noexcept {}
void attemptDeallocation(xmlNode*) noexcept {}
int assertValidNode(OstrelElement*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return -1; }

}  // namespace sorvik
