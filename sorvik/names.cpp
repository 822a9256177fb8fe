// sorvik/names.cpp: tags in Clark notation, text conversion and validation of names and text.
//
// Text handed to libxml2 is UTF-8 that XML 1.0 can hold: NUL, the other C0
// control characters except tab, newline and carriage return, U+FFFE/U+FFFF
// and malformed UTF-8 raise ValueError.  Bytes are taken as UTF-8.  Tags are
// "name", "{uri}name" or "{}name" (no namespace); local names must be
// NCNames (no colon), so "p:name" is refused rather than taken as a prefix;
// "xmlns" as an attribute name and the xmlns namespace are refused too.
// An empty namespace URI means no namespace: namespacedNameFromNsName gives
// the plain name for it.
#include "internal.h"

#include <libxml/tree.h>

#include "xmlchars.h"

namespace sorvik {

namespace {

constexpr const char* kNotXmlCompatible =
    "text must hold only characters that XML allows (no NUL or control characters)";

const xmlChar* bytesChars(PyObject* bytes) noexcept {
    return reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes));
}

// Splits tag into href (None or bytes, emptyNs: b"" for "{}") and name.
ObjRef splitTag(PyObject* tag, bool keepEmptyNs) noexcept {
    ObjRef bytes = utf8(tag);
    if (!bytes) return ObjRef();
    const char* s = PyBytes_AS_STRING(bytes.get());
    Py_ssize_t size = PyBytes_GET_SIZE(bytes.get());
    if (size == 0 || s[0] != '{') return ObjRef::steal(PyTuple_Pack(2, Py_None, bytes.get()));
    const char* close = static_cast<const char*>(memchr(s, '}', size));
    if (!close) {
        PyErr_Format(PyExc_ValueError, "Invalid tag name '%.200s'", s);
        return ObjRef();
    }
    Py_ssize_t hrefSize = close - s - 1;
    ObjRef name = ObjRef::steal(PyBytes_FromStringAndSize(close + 1, size - hrefSize - 2));
    if (!name) return ObjRef();
    if (hrefSize == 0 && !keepEmptyNs) return ObjRef::steal(PyTuple_Pack(2, Py_None, name.get()));
    ObjRef href = ObjRef::steal(PyBytes_FromStringAndSize(s + 1, hrefSize));
    if (!href) return ObjRef();
    return ObjRef::steal(PyTuple_Pack(2, href.get(), name.get()));
}

// Namespace declarations are no names: an attribute "xmlns", or a name in
// the namespace reserved for declarations, would be written as one and
// change what the document means when it is read back.
constexpr const char* kDeclarationNamespace = "http://www.w3.org/2000/xmlns/";
constexpr const char* kDeclarationName = "xmlns";

bool isDeclarationName(PyObject* href, PyObject* name, bool attribute) noexcept {
    if (href != Py_None) return isDeclarationNamespace(PyBytes_AS_STRING(href));
    return attribute && strcmp(PyBytes_AS_STRING(name), kDeclarationName) == 0;
}

int validatedSplit(PyObject* tag, ObjRef* href, ObjRef* name, const char* what) noexcept {
    ObjRef pair = getNsTag(tag);
    if (!pair) return -1;
    PyObject* pairHref = PyTuple_GET_ITEM(pair.get(), 0);
    PyObject* pairName = PyTuple_GET_ITEM(pair.get(), 1);
    if (PyBytes_GET_SIZE(pairName) == 0) {
        PyErr_Format(PyExc_ValueError, "Empty %s name", what);
        return -1;
    }
    if (xmlValidateNCName(bytesChars(pairName), 0) != 0) {
        PyErr_Format(PyExc_ValueError, "Invalid %s name '%.200s'", what, PyBytes_AS_STRING(pairName));
        return -1;
    }
    if (isDeclarationName(pairHref, pairName, strcmp(what, "attribute") == 0)) {
        ObjRef text = utf8(tag);
        if (text) PyErr_Format(PyExc_ValueError, "Invalid %s name '%.200s'", what, PyBytes_AS_STRING(text.get()));
        return -1;
    }
    *href = pairHref == Py_None ? ObjRef() : ObjRef::borrow(pairHref);
    *name = ObjRef::borrow(pairName);
    return 0;
}

}  // namespace

bool isDeclarationNamespace(const char* uri) noexcept { return strcmp(uri, kDeclarationNamespace) == 0; }

ObjRef pyunicode(const xmlChar* text) noexcept {
    if (!text) {
        PyErr_SetString(PyExc_TypeError, "no text to convert");
        return ObjRef();
    }
    return ObjRef::steal(ostrel::compat::textFromUtf8(reinterpret_cast<const char*>(text)));
}

ObjRef utf8(PyObject* text) noexcept {
    if (!ostrel::compat::isText(text) && !PyBytes_Check(text)) {
        PyErr_Format(PyExc_TypeError, "expected text or bytes, got '%.200s'", Py_TYPE(text)->tp_name);
        return ObjRef();
    }
    ObjRef bytes = ObjRef::steal(ostrel::compat::utf8BytesOf(text));
    if (!bytes) {
        if (PyErr_ExceptionMatches(PyExc_UnicodeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, kNotXmlCompatible);
        }
        return ObjRef();
    }
    if (!isXmlText(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())))) {
        PyErr_SetString(PyExc_ValueError, kNotXmlCompatible);
        return ObjRef();
    }
    return bytes;
}

ObjRef getNsTag(PyObject* tag) noexcept { return splitTag(tag, false); }

ObjRef getNsTagWithEmptyNs(PyObject* tag) noexcept { return splitTag(tag, true); }

ObjRef namespacedNameFromNsName(const xmlChar* href, const xmlChar* name) noexcept {
    if (!name) {
        PyErr_SetString(PyExc_TypeError, "no name");
        return ObjRef();
    }
    if (!href || !href[0]) return pyunicode(name);
    ObjRef bytes = ObjRef::steal(PyBytes_FromFormat("{%s}%s", reinterpret_cast<const char*>(href),
                                                    reinterpret_cast<const char*>(name)));
    if (!bytes) return ObjRef();
    return pyunicode(bytesChars(bytes.get()));
}

ObjRef namespacedName(xmlNode* node) noexcept {
    if (!node) {
        PyErr_SetString(PyExc_TypeError, "no node");
        return ObjRef();
    }
    return namespacedNameFromNsName(node->ns ? node->ns->href : nullptr, node->name);
}

int parseTagForWrite(PyObject* tag, ObjRef* href, ObjRef* name) noexcept {
    return validatedSplit(tag, href, name, "tag");
}

int parseAttributeNameForWrite(PyObject* key, ObjRef* href, ObjRef* name) noexcept {
    return validatedSplit(key, href, name, "attribute");
}

}  // namespace sorvik
