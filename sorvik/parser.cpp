// sorvik/parser.cpp: XMLParser, parse errors and the parse functions.
#include "internal.h"

namespace sorvik {

PyObject* parserClassLookup(PyObject*) noexcept { PyErr_SetString(PyExc_NotImplementedError, __func__); return nullptr; }

}  // namespace sorvik
namespace sorvik {
PyTypeObject XMLParserType;
PyObject* ParseErrorType;
int readyParserTypes(PyObject*) { return 0; }
}  // namespace sorvik
