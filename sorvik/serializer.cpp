// sorvik/serializer.cpp: tostring, and the writer behind _ElementTree.write.
//
// Output is UTF-8 bytes without an XML declaration unless an encoding is
// given; encoding="unicode" gives str and refuses a declaration.  With
// xml_declaration=None a declaration is written only for encodings other
// than UTF-8 and ASCII.  Encodings are the interpreter's codecs, and a
// character that the encoding cannot hold is written as a character
// reference.  An element that is not a document's root is
// written with the namespace declarations in scope at it, so the output
// parses to an equal tree on its own.  An _ElementTree is
// written with the comments and processing instructions around its root and
// the document's DOCTYPE; its root's tail is never written.
#include "internal.h"

#include "ostrel/args.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <string>
#include <vector>

namespace sorvik {

namespace {

constexpr const char* kUnicodeEncoding = "unicode";

struct Options {
    std::string encoding;    // empty: UTF-8 without declaration by default
    bool toText = false;     // encoding="unicode"
    int declaration = -1;    // -1: by encoding
    int prettyPrint = 0;
    int withTail = 1;
};

std::string lowered(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

bool isUtf8(const std::string& encoding) noexcept {
    try {
        std::string lower = lowered(encoding);
        return lower == "utf-8" || lower == "utf8";
    } catch (...) {
        return false;
    }
}

bool isUtf8OrAscii(const std::string& encoding) noexcept {
    try {
        std::string lower = lowered(encoding);
        return isUtf8(lower) || lower == "ascii" || lower == "us-ascii";
    } catch (...) {
        return false;
    }
}

int readOptions(PyObject* encoding, PyObject* xmlDeclaration, int prettyPrint, int withTail, Options* options) noexcept {
    try {
        options->prettyPrint = prettyPrint;
        options->withTail = withTail;
        if (encoding && encoding != Py_None) {
            // The text type itself asks for text too (str, or unicode on Python 2).
            if (encoding == reinterpret_cast<PyObject*>(&PyUnicode_Type)) {
                options->toText = true;
            } else {
                ObjRef bytes = utf8(encoding);
                if (!bytes) return -1;
                options->encoding = PyBytes_AS_STRING(bytes.get());
                options->toText = options->encoding == kUnicodeEncoding;
            }
        }
        if (xmlDeclaration && xmlDeclaration != Py_None) {
            int wanted = PyObject_IsTrue(xmlDeclaration);
            if (wanted < 0) return -1;
            options->declaration = wanted;
        }
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
    if (options->toText) {
        if (options->declaration == 1) {
            PyErr_SetString(PyExc_ValueError, "Serialisation to unicode must not request an XML declaration");
            return -1;
        }
        options->encoding.clear();
        options->declaration = 0;
    }
    if (options->declaration < 0)
        options->declaration = !options->encoding.empty() && !isUtf8OrAscii(options->encoding);
    return 0;
}

// The namespace declarations in scope at the subtree's top but made above
// it, added to the top while it is written: the output then means what the
// subtree means, QName values in attributes included.
class BorrowedNamespaces {
public:
    explicit BorrowedNamespaces(xmlNode* top) noexcept : top_(top) {}
    ~BorrowedNamespaces() { restore(); }
    BorrowedNamespaces(const BorrowedNamespaces&) = delete;
    BorrowedNamespaces& operator=(const BorrowedNamespaces&) = delete;

    int add() noexcept {
        if (top_->type != XML_ELEMENT_NODE || !top_->parent || top_->parent->type == XML_DOCUMENT_NODE) return 0;
        try {
            collect();
        } catch (...) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }

private:
    bool declaredOnTop(const xmlChar* prefix) const noexcept {
        for (xmlNs* def = top_->nsDef; def; def = def->next)
            if (xmlStrEqual(def->prefix, prefix)) return true;
        return false;
    }
    void borrow(xmlNs* ns) {
        if (ns->prefix && xmlStrEqual(ns->prefix, BAD_CAST "xml")) return;
        if (!ns->prefix && (!ns->href || !ns->href[0])) return;  // xmlns="" is the state outside any default
        if (declaredOnTop(ns->prefix) || declarationInScope(top_->parent, ns->prefix) != ns) return;
        xmlNs* copy = xmlNewNs(nullptr, ns->href, ns->prefix);
        if (!copy) throw std::bad_alloc();
        copy->next = nullptr;
        if (!measured_) {
            measured_ = true;
            lastOwn_ = top_->nsDef;
            while (lastOwn_ && lastOwn_->next) lastOwn_ = lastOwn_->next;
            // Nothing under the top is asked about until restore() forgets again.
            forgetScopesUnder(top_);
        }
        added_.push_back(copy);
        xmlNs** end = &top_->nsDef;
        while (*end) end = &(*end)->next;
        *end = copy;
    }
    void collect() {
        for (xmlNode* scope = declaringElementInScope(top_->parent); scope; scope = declaringElementAbove(scope))
            for (xmlNs* ns = scope->nsDef; ns; ns = ns->next) borrow(ns);
    }
    void restore() noexcept {
        if (added_.empty()) return;
        if (lastOwn_) lastOwn_->next = nullptr;
        else top_->nsDef = nullptr;
        for (xmlNs* ns : added_) xmlFreeNs(ns);
        added_.clear();
        forgetScopesUnder(top_);
    }

    xmlNode* top_;
    bool measured_ = false;
    xmlNs* lastOwn_ = nullptr;
    std::vector<xmlNs*> added_;
};

// libxml2 writes a namespace declaration's URI between quotes as it stands,
// so a URI holding '&', '<' or a whitespace character other than the space
// would come out unparsable or changed.  While the subtree is written, such
// URIs are swapped for their escaped form and put back afterwards.
class EscapedNamespaceUris {
public:
    explicit EscapedNamespaceUris(xmlNode* top) noexcept : top_(top) {}
    ~EscapedNamespaceUris() { restore(); }
    EscapedNamespaceUris(const EscapedNamespaceUris&) = delete;
    EscapedNamespaceUris& operator=(const EscapedNamespaceUris&) = delete;

    int escape() noexcept {
        try {
            for (xmlNode* node = top_; node; node = nextInSubtree(node))
                if (node->type == XML_ELEMENT_NODE)
                    for (xmlNs* ns = node->nsDef; ns; ns = ns->next) escapeUri(ns);
        } catch (...) {
            PyErr_NoMemory();
            return -1;
        }
        return 0;
    }

private:
    xmlNode* nextInSubtree(xmlNode* node) const noexcept {
        if (node->type == XML_ELEMENT_NODE && node->children) return node->children;
        while (node != top_) {
            if (node->next) return node->next;
            node = node->parent;
        }
        return nullptr;
    }
    static const char* escapeOf(xmlChar c) noexcept {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '\t': return "&#9;";
            case '\n': return "&#10;";
            case '\r': return "&#13;";
            default: return nullptr;
        }
    }
    void escapeUri(xmlNs* ns) {
        if (!ns->href) return;
        const xmlChar* c = ns->href;
        while (*c && !escapeOf(*c)) ++c;
        if (!*c) return;
        std::string escaped;
        for (c = ns->href; *c; ++c) {
            const char* replacement = escapeOf(*c);
            if (replacement) escaped += replacement;
            else escaped += static_cast<char>(*c);
        }
        xmlChar* copy = xmlStrdup(BAD_CAST escaped.c_str());
        if (!copy) throw std::bad_alloc();
        swapped_.push_back({ns, ns->href});
        ns->href = copy;
    }
    void restore() noexcept {
        for (auto& saved : swapped_) {
            xmlFree(const_cast<xmlChar*>(saved.ns->href));
            saved.ns->href = saved.original;
        }
        swapped_.clear();
    }

    struct Swapped {
        xmlNs* ns;
        const xmlChar* original;
    };
    xmlNode* top_;
    std::vector<Swapped> swapped_;
};

void writeDeclaration(xmlOutputBuffer* out, const Options& options, xmlDoc* doc) noexcept {
    const char* version = doc && doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
    std::string line;
    try {
        line = std::string("<?xml version='") + version + "' encoding='" +
               (options.encoding.empty() ? "UTF-8" : options.encoding) + "'?>\n";
    } catch (...) {
        return;
    }
    xmlOutputBufferWrite(out, static_cast<int>(line.size()), line.c_str());
}

// Always UTF-8: the encoding asked for is applied afterwards (encodeOutput).
void writeNode(xmlOutputBuffer* out, xmlNode* node, const Options& options) noexcept {
    xmlNodeDumpOutput(out, node->doc, node, 0, options.prettyPrint, nullptr);
}

void writeTail(xmlOutputBuffer* out, xmlNode* node, const Options& options) noexcept {
    for (xmlNode* tail = node->next; tail && (tail->type == XML_TEXT_NODE || tail->type == XML_CDATA_SECTION_NODE);
         tail = tail->next)
        writeNode(out, tail, options);
}

void writeDocumentLevel(xmlOutputBuffer* out, xmlNode* root, const Options& options) noexcept {
    xmlDoc* doc = root->doc;
    for (xmlNode* node = doc->children; node; node = node->next) {
        if (node == root) {
            writeNode(out, node, options);
        } else if (node->type == XML_DTD_NODE || node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
            writeNode(out, node, options);
        } else {
            continue;
        }
        if (node->next || options.prettyPrint) xmlOutputBufferWrite(out, 1, "\n");
    }
}

// Output bytes of a finished buffer.
ObjRef bufferBytes(xmlOutputBuffer* out) noexcept {
    xmlOutputBufferFlush(out);
    xmlBuf* buffer = out->buffer;
    const char* data = reinterpret_cast<const char*>(xmlBufContent(buffer));
    size_t size = xmlBufUse(buffer);
    return ObjRef::steal(PyBytes_FromStringAndSize(data ? data : "", static_cast<Py_ssize_t>(size)));
}

// The UTF-8 output in the form asked for.  Other encodings go through the
// interpreter's codecs: they know the names users write ("latin-1", "cp1252",
// ...), and a character the encoding lacks becomes a character reference
// instead of cutting the output short as some of libxml2's converters do.
ObjRef encodeOutput(ObjRef utf8Bytes, const Options& options) noexcept {
    if (!options.toText && (options.encoding.empty() || isUtf8(options.encoding))) return utf8Bytes;
    ObjRef text = ObjRef::steal(
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(utf8Bytes.get()), PyBytes_GET_SIZE(utf8Bytes.get()), "strict"));
    if (!text || options.toText) return text;
    return ObjRef::steal(PyUnicode_AsEncodedString(text.get(), options.encoding.c_str(), "xmlcharrefreplace"));
}

// The subtree in UTF-8, written while it carries the declarations in scope
// above it; they are taken off again before the caller runs any codec, which
// may be Python code that reads or changes the tree.
ObjRef writeUtf8(xmlNode* node, const Options& options, bool wholeDocument) noexcept {
    // What libxml2 would print goes nowhere; a failed write is reported below.
    LibraryMessages quiet(discardLibraryError, nullptr);
    xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
    if (!out) {
        PyErr_NoMemory();
        return nullptr;
    }
    BorrowedNamespaces borrowed(node);
    EscapedNamespaceUris escaped(node);
    if (borrowed.add() < 0 || escaped.escape() < 0) {
        xmlOutputBufferClose(out);
        return nullptr;
    }
    if (options.declaration) writeDeclaration(out, options, node->doc);
    if (wholeDocument && node->parent && node->parent->type == XML_DOCUMENT_NODE) {
        writeDocumentLevel(out, node, options);
    } else {
        writeNode(out, node, options);
        if (options.withTail && !wholeDocument) writeTail(out, node, options);
    }
    ObjRef bytes = bufferBytes(out);
    int failed = out->error;
    xmlOutputBufferClose(out);
    if (!bytes) return nullptr;
    if (failed) {
        PyErr_SetString(PyExc_ValueError, "could not serialise the tree");
        return nullptr;
    }
    return bytes;
}

ObjRef serialize(PyObject* elementOrTree, const Options& options) noexcept {
    bool wholeDocument = PyObject_TypeCheck(elementOrTree, &ElementTreeType);
    Ref<OstrelElement> element = rootNodeOrRaise(elementOrTree);
    if (!element) return nullptr;
    if (assertValidNode(element.get()) < 0) return nullptr;
    ObjRef bytes = writeUtf8(element->_c_node, options, wholeDocument);
    if (!bytes) return nullptr;
    return encodeOutput(bytes, options);
}

// The options are keyword-only; the docstring shows the signature without
// the marker.
const ostrel::Signature kTostring{"tostring",
                                  {ostrel::arg("element_or_tree"), ostrel::keywordOnly("encoding", "None"),
                                   ostrel::keywordOnly("xml_declaration", "None"),
                                   ostrel::keywordOnly("pretty_print", "False"),
                                   ostrel::keywordOnly("with_tail", "True")}};

PyObject* tostringFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    if (PyTuple_GET_SIZE(args) > 1) {
        PyErr_SetString(PyExc_TypeError, "tostring() takes exactly 1 positional argument");
        return nullptr;
    }
    PyObject *target, *encoding, *declaration, *prettyPrintArg, *withTailArg;
    if (!kTostring.parse(args, kwargs, target, encoding, declaration, prettyPrintArg, withTailArg)) return nullptr;
    int prettyPrint, withTail;
    if (intArgument(prettyPrintArg, &prettyPrint) < 0 || intArgument(withTailArg, &withTail) < 0) return nullptr;
    Options options;
    if (readOptions(encoding, declaration, prettyPrint, withTail, &options) < 0) return nullptr;
    return serialize(target, options).release();
}

PyMethodDef serializerFunctions[] = {
    kTostring.method(tostringFunction,
                     "\n\nSerialises an element or tree to bytes (UTF-8 by default), or to str with "
                     "encoding=\"unicode\".",
                     false),
    {nullptr, nullptr, 0, nullptr},
};

int writeBytes(PyObject* data, PyObject* file) noexcept {
    if (ostrel::compat::isText(file) || PyBytes_Check(file)) {
        ObjRef io = ObjRef::steal(PyImport_ImportModule("io"));
        if (!io) return -1;
        ObjRef stream = ObjRef::steal(
            PyObject_CallMethod(io.get(), const_cast<char*>("open"), const_cast<char*>("(Os)"), file, "wb"));
        if (!stream) return -1;
        ObjRef written = ObjRef::steal(PyObject_CallMethod(stream.get(), const_cast<char*>("write"),
                                                           const_cast<char*>("(O)"), data));
        if (!written) {
            // The write's error is the one to report; closing must not replace it.
            ostrel::ErrorGuard keep;
            ObjRef closed = ObjRef::steal(PyObject_CallMethod(stream.get(), const_cast<char*>("close"), nullptr));
            PyErr_Clear();
            return -1;
        }
        ObjRef closed = ObjRef::steal(PyObject_CallMethod(stream.get(), const_cast<char*>("close"), nullptr));
        return closed ? 0 : -1;
    }
    ObjRef written =
        ObjRef::steal(PyObject_CallMethod(file, const_cast<char*>("write"), const_cast<char*>("(O)"), data));
    return written ? 0 : -1;
}

}  // namespace

int writeSerialized(PyObject* elementOrTree, PyObject* file, PyObject* encoding, PyObject* xmlDeclaration,
                    int prettyPrint, int withTail) noexcept {
    Options options;
    if (readOptions(encoding, xmlDeclaration, prettyPrint, withTail, &options) < 0) return -1;
    ObjRef data = serialize(elementOrTree, options);
    if (!data) return -1;
    return writeBytes(data.get(), file);
}

int readySerializerFunctions(PyObject* module) noexcept { return addModuleFunctions(module, serializerFunctions); }

}  // namespace sorvik
