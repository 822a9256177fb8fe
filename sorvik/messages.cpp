// sorvik/messages.cpp: keeps libxml2's messages off the process's standard error.
//
// Errors that libxml2 raises without a parser context (encoding conversion,
// I/O, the serialiser) go to the thread's structured handler, or else are
// printed; a few are printed through the generic handler directly.  A library
// must not write to its host's stderr, so each parse and serialisation
// installs its own handlers and puts the previous ones back afterwards
// (nesting, e.g. a parse run from a file object's read(), restores in order).
#include "internal.h"

#include <libxml/globals.h>

namespace sorvik {

namespace {

void discardGenericMessage(void*, const char*, ...) noexcept {}

}  // namespace

LibraryMessages::LibraryMessages(xmlStructuredErrorFunc handler, void* context) noexcept
    : savedStructured_(xmlStructuredError),
      savedStructuredContext_(xmlStructuredErrorContext),
      savedGeneric_(xmlGenericError),
      savedGenericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(context, handler);
    xmlSetGenericErrorFunc(nullptr, discardGenericMessage);
}

LibraryMessages::~LibraryMessages() {
    xmlSetStructuredErrorFunc(savedStructuredContext_, savedStructured_);
    xmlSetGenericErrorFunc(savedGenericContext_, savedGeneric_);
}

void discardLibraryError(void*, xmlError*) noexcept {}

}  // namespace sorvik
