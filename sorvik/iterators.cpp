// sorvik/iterators.cpp: tag matchers and element iterators.
#include "internal.h"

namespace sorvik {

PyTypeObject ElementTagMatcherType;
PyTypeObject ElementIteratorType;
PyTypeObject ElementChildIteratorType;

void iteratorStoreNext(OstrelElementIterator*, OstrelElement*) noexcept {}
void initTagMatch(OstrelElementTagMatcher*, PyObject*) noexcept {}

int readyIteratorTypes(PyObject* module) {
    (void)module;
    return 0;
}

}  // namespace sorvik
