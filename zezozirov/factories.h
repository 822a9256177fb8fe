// zezozirov/factories.h: the element factories Element, DataElement and ElementMaker.
#pragma once

#include <Python.h>

namespace zezozirov {

// Class readying: _ZezozirovElementMakerCaller (not put into the namespace),
// then ElementMaker (put into the namespace).  0 or -1.
int readyElementMakerClasses(PyObject* module) noexcept;

// The module body's steps: `E`, a maker made without arguments; then the
// functions Element and DataElement.  0 or -1.
int defineE() noexcept;
int defineFactories() noexcept;

}  // namespace zezozirov
