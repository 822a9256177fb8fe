// zezozirov/parsers.h: the default parser setting, makeparser and the parse entry points.
#pragma once

#include <Python.h>

#include "ostrel/pyref.h"

namespace zezozirov {

// The module body's parser steps: makes the start-up parser (which is also
// the default parser), defines set_default_parser and makeparser, keeps the
// tree library's fromstring and exposes its SubElement, defines fromstring
// and XML, keeps the tree library's parse and defines parse.  0 or -1.
int initParsers() noexcept;

// A new element, the root of a new document, made through the current
// default parser so that its class is the one that parser's lookup gives.
// text, attrib and nsmap may be None.  New reference, or null with an error.
ostrel::ObjRef _makeElement(PyObject* tag, PyObject* text, PyObject* attrib, PyObject* nsmap) noexcept;

}  // namespace zezozirov
