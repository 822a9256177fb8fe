// sorvik/nodetypes.cpp: proxies of comments, processing instructions and entity references.
#include "internal.h"

namespace sorvik {

PyTypeObject CommentType;
PyTypeObject ProcessingInstructionType;
PyTypeObject EntityType;

int readyNodeTypes(PyObject* module) {
    (void)module;
    return 0;
}

}  // namespace sorvik
