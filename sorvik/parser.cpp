// sorvik/parser.cpp: XMLParser, XMLParseError and the parse functions fromstring, XML and parse.
//
// Safe by default, whatever the options: no DTD is loaded and no external
// entity is ever read, because the library installs an external entity
// loader that refuses every request.  So resolve_entities substitutes
// internal entities only, and no_network=False merely clears libxml2's flag:
// the parser never opens a connection.  huge_tree=False keeps libxml2's size
// and depth limits.  Every parse context uses the shared name dictionary.
// str input (a string, or what a text stream reads) is parsed as UTF-8 text
// (an encoding declaration in it is overridden); bytes input follows its
// declaration or byte order mark.
// Files and file-like objects are read in chunks of 64 KiB through a push
// parser.  A parse error reports the first error libxml2 raised, with its
// line and column appended; no partial tree survives a failed parse.  Namespace
// errors, bytes the declared encoding cannot convert and a NUL character fail
// the parse like any syntax error, and libxml2 prints nothing meanwhile.
#include "internal.h"

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace sorvik {

PyTypeObject XMLParserType;
PyTypeObject ParseErrorType;

namespace {

constexpr Py_ssize_t kChunkSize = 64 * 1024;
constexpr const char* kReadName = "read";
constexpr const char* kExtraContent = "Extra content at the end of the document";

// Attributes one element may have unless huge_tree is set.  libxml2 (2.9)
// compares each attribute of a start tag with every earlier one and appends
// each to the end of the element's list, so a tag costs time in the square of
// its attributes: 200,000 of them take minutes.  At this bound a document of
// such tags still parses in time proportional to its size.  Namespace
// declarations count as the attributes they are written as.
constexpr int kMaxAttributes = 1000;
constexpr const char* kTooManyAttributes = "Element has more than 1000 attributes (huge_tree=True allows more)";

struct Parser {
    PyObject_HEAD
    int options;             // libxml2 XML_PARSE_* flags
    int removeComments;
    int removePis;
    PyObject* classLookup;   // ElementClassLookup or None
};

Parser* asParser(PyObject* o) noexcept { return reinterpret_cast<Parser*>(o); }

// ------------------------------------------------------------- options

const ostrel::Signature kXMLParser{"XMLParser",
                                   {ostrel::keywordOnly("remove_blank_text", "False"),
                                    ostrel::keywordOnly("remove_comments", "False"),
                                    ostrel::keywordOnly("remove_pis", "False"),
                                    ostrel::keywordOnly("strip_cdata", "True"),
                                    ostrel::keywordOnly("resolve_entities", "True"),
                                    ostrel::keywordOnly("huge_tree", "False"),
                                    ostrel::keywordOnly("no_network", "True")}};

// Options are read in __init__, so subclasses can pass theirs on with super().
int parserInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    if (PyTuple_GET_SIZE(args) != 0) {
        PyErr_SetString(PyExc_TypeError, "XMLParser() takes keyword arguments only");
        return -1;
    }
    PyObject* given[7];
    if (!kXMLParser.parse(args, kwargs, given[0], given[1], given[2], given[3], given[4], given[5], given[6]))
        return -1;
    int flags[7];
    for (int i = 0; i < 7; ++i)
        if (intArgument(given[i], &flags[i]) < 0) return -1;
    int removeBlankText = flags[0], removeComments = flags[1], removePis = flags[2], stripCdata = flags[3],
        resolveEntities = flags[4], hugeTree = flags[5], noNetwork = flags[6];
    Parser* parser = asParser(self);
    parser->options = noNetwork ? XML_PARSE_NONET : 0;
    if (removeBlankText) parser->options |= XML_PARSE_NOBLANKS;
    if (stripCdata) parser->options |= XML_PARSE_NOCDATA;
    if (resolveEntities) parser->options |= XML_PARSE_NOENT;
    if (hugeTree) parser->options |= XML_PARSE_HUGE;
    parser->removeComments = removeComments;
    parser->removePis = removePis;
    return 0;
}

PyObject* parserNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* raw = type->tp_alloc(type, 0);
    if (!raw) return nullptr;
    Parser* parser = asParser(raw);
    parser->options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOENT;
    Py_INCREF(Py_None);
    parser->classLookup = Py_None;
    return raw;
}

int parserTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(asParser(self)->classLookup);
    return 0;
}

int parserClear(PyObject* self) noexcept {
    ostrel::clearSlot(&asParser(self)->classLookup);
    return 0;
}

void parserDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    parserClear(self);
    Py_TYPE(self)->tp_free(self);
}

const ostrel::Signature kSetElementClassLookup{
    "set_element_class_lookup", {ostrel::arg("lookup", "None")}, ostrel::Signature::withSelf};

PyObject* setElementClassLookup(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* lookup;
    if (!kSetElementClassLookup.parse(args, kwargs, lookup)) return nullptr;
    if (lookup != Py_None && !PyObject_TypeCheck(lookup, &ElementClassLookupType)) {
        PyErr_SetString(PyExc_TypeError, "lookup must be an ElementClassLookup instance or None");
        return nullptr;
    }
    Py_INCREF(lookup);
    ostrel::replaceSlot(&asParser(self)->classLookup, lookup);
    Py_RETURN_NONE;
}

PyMethodDef parserMethods[] = {
    kSetElementClassLookup.method(setElementClassLookup,
                                  "\n\nSets the element class lookup of the documents this parser makes; None "
                                  "restores the library's default."),
    {nullptr, nullptr, 0, nullptr},
};

// ----------------------------------------------------------- errors

// The first error of a parse, collected through the context's structured
// error handler (which also keeps libxml2 from printing to stderr).  Input
// that could not be converted from its declared encoding comes as a message
// without a context; the parse then fails with that message, at the place
// where the converted text ran out.
struct ErrorRecord {
    bool seen = false;
    std::string message;
    int line = 0;
    int column = 0;
    bool inputFailed = false;
    std::string inputMessage;
    bool namespaceFailed = false;
};

// libxml2 files a declaration whose value is not a valid URI among its
// namespace errors, under a warning's code; documents with such URIs are
// common and were never refused, so that one is neither fatal nor reported.
bool isNamespaceUriWarning(const xmlError* error) noexcept {
    return error->domain == XML_FROM_NAMESPACE && error->code == XML_WAR_NS_URI;
}

// A message ends without its newline; libxml2 cuts quoted input to a number
// of bytes, which can split a character, so a split one at the end goes too.
std::string tidyMessage(const char* raw) {
    std::string message = raw ? raw : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    size_t lead = message.size();
    while (lead > 0 && (static_cast<unsigned char>(message[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0 && static_cast<unsigned char>(message[lead - 1]) >= 0xC0) {
        unsigned char first = static_cast<unsigned char>(message[lead - 1]);
        size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        if (message.size() - (lead - 1) < length) message.resize(lead - 1);
    }
    return message;
}

bool consumedAllInput(const xmlParserCtxt* ctxt) noexcept {
    return !ctxt->input || ctxt->input->cur >= ctxt->input->end;
}

void recordError(void* userData, xmlError* error) noexcept {
    xmlParserCtxt* ctxt = static_cast<xmlParserCtxt*>(userData);
    ErrorRecord* record = ctxt ? static_cast<ErrorRecord*>(ctxt->_private) : nullptr;
    if (!record || !error || error->level < XML_ERR_ERROR || isNamespaceUriWarning(error)) return;
    if (error->domain == XML_FROM_NAMESPACE) record->namespaceFailed = true;
    if (record->seen) return;
    try {
        // Running out of converted text is the conversion's fault.
        record->message = record->inputFailed && consumedAllInput(ctxt) ? record->inputMessage
                                                                       : tidyMessage(error->message);
    } catch (...) {
        return;
    }
    record->seen = true;
    record->line = error->line;
    record->column = error->int2;
}

// Messages without a parser context arrive here (see messages.cpp); only
// encoding and I/O failures concern the parse, the rest are dropped.
void recordLibraryError(void* userData, xmlError* error) noexcept {
    xmlParserCtxt* ctxt = static_cast<xmlParserCtxt*>(userData);
    ErrorRecord* record = ctxt ? static_cast<ErrorRecord*>(ctxt->_private) : nullptr;
    if (!record || record->inputFailed || !error || error->level < XML_ERR_ERROR) return;
    if (error->domain != XML_FROM_I18N && error->domain != XML_FROM_IO) return;
    try {
        record->inputMessage = tidyMessage(error->message);
    } catch (...) {
        return;
    }
    record->inputFailed = true;
}

// A parse that failed for its input alone reports where the parser stopped.
void recordInputFailure(ErrorRecord* record, const xmlParserCtxt* ctxt) noexcept {
    if (record->seen || !record->inputFailed) return;
    record->seen = true;
    record->message.swap(record->inputMessage);
    record->line = ctxt->input ? ctxt->input->line : 0;
    record->column = ctxt->input ? ctxt->input->col : 0;
}

// Stops the parse with the attribute limit's error at the parser's position.
void refuseTooManyAttributes(xmlParserCtxt* ctxt) noexcept {
    ErrorRecord* record = static_cast<ErrorRecord*>(ctxt->_private);
    ctxt->wellFormed = 0;
    if (!record || record->seen) return;
    try {
        record->message = kTooManyAttributes;
    } catch (...) {
        return;
    }
    record->seen = true;
    record->line = ctxt->input ? ctxt->input->line : 0;
    record->column = ctxt->input ? ctxt->input->col : 0;
}

// libxml2's element handler, behind the exact attribute limit.
void startElementWithinLimit(void* userData, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                             const xmlChar** attributes) noexcept {
    xmlParserCtxt* ctxt = static_cast<xmlParserCtxt*>(userData);
    if (attributeCount + namespaceCount > kMaxAttributes) {
        refuseTooManyAttributes(ctxt);
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartElementNs(userData, localname, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaultedCount, attributes);
}

// The exact limit is checked when a start tag is complete, after libxml2's
// own quadratic check; these catch a huge tag while it is being read.  The
// parser's attribute array at least doubles as it grows, so a capacity above
// twice the limit means a tag went over it.
bool attributeArrayOverLimit(const xmlParserCtxt* ctxt) noexcept {
    return ctxt->maxatts / 5 > 2 * kMaxAttributes + 10;
}

// A push parser takes a start tag only once its end has arrived; until then
// the attributes of the waiting tag are counted here, each byte once.
class PendingTagScan {
public:
    bool overLimit(const xmlParserCtxt* ctxt) noexcept {
        if (ctxt->instate != XML_PARSER_START_TAG || !ctxt->input || !ctxt->input->cur) {
            start_ = SIZE_MAX;
            return false;
        }
        const xmlChar* base = ctxt->input->base;
        size_t cur = static_cast<size_t>(ctxt->input->cur - base);
        size_t end = static_cast<size_t>(ctxt->input->end - base);
        if (cur != start_) {
            start_ = scanned_ = cur;
            quote_ = 0;
            attributes_ = 0;
            closed_ = false;
        }
        for (; scanned_ < end && !closed_; ++scanned_) {
            xmlChar c = base[scanned_];
            if (quote_) {
                if (c == quote_) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '=') {
                ++attributes_;
            } else if (c == '>') {
                closed_ = true;
            }
        }
        return attributes_ > kMaxAttributes;
    }

private:
    size_t start_ = SIZE_MAX;
    size_t scanned_ = 0;
    xmlChar quote_ = 0;
    int attributes_ = 0;
    bool closed_ = false;
};

// The parse error instance's str() is its message; SyntaxError's own str
// would append the line a second time.
PyObject* parseErrorStr(PyObject* self) noexcept {
    ObjRef message = ObjRef::steal(PyObject_GetAttrString(self, "msg"));
    if (!message) return nullptr;
    if (message.get() == Py_None) return ostrel::compat::nativeString("");
    return PyObject_Str(message.get());
}

void raiseParseError(const ErrorRecord& record, const char* url) noexcept {
    std::string message;
    try {
        message = record.seen ? record.message : std::string("Document is empty");
        if (record.seen) message += ", line " + std::to_string(record.line) + ", column " + std::to_string(record.column);
    } catch (...) {
        PyErr_NoMemory();
        return;
    }
    ObjRef text = ObjRef::steal(ostrel::compat::textFromUtf8(message.c_str()));
    if (!text && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        PyErr_Clear();
        text = ObjRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    }
    ObjRef filename = url ? ObjRef::steal(ostrel::compat::textFromUtf8(url)) : ObjRef::borrow(Py_None);
    if (!text || !filename) return;
    ObjRef details = ObjRef::steal(Py_BuildValue("(OiiO)", filename.get(), record.line, record.column, Py_None));
    if (!details) return;
    ObjRef args = ObjRef::steal(PyTuple_Pack(2, text.get(), details.get()));
    if (!args) return;
    PyObject* errorType = reinterpret_cast<PyObject*>(&ParseErrorType);
    ObjRef error = ObjRef::steal(PyObject_Call(errorType, args.get(), nullptr));
    if (error) PyErr_SetObject(errorType, error.get());
}

xmlParserInput* refuseExternalEntity(const char*, const char*, xmlParserCtxt*) noexcept { return nullptr; }

// ------------------------------------------------------------ parsing

// The parser of calls that name none, made when first needed.
ostrel::StateRef<ModuleState> defaultParserRef;

Parser* defaultParser() noexcept {
    if (!defaultParserRef && !defaultParserRef.set(ObjRef::steal(parserNew(&XMLParserType, nullptr, nullptr))))
        return nullptr;
    return asParser(defaultParserRef);
}

Parser* parserOrDefault(PyObject* parser) noexcept {
    if (!parser || parser == Py_None) return defaultParser();
    if (!PyObject_TypeCheck(parser, &XMLParserType)) {
        PyErr_Format(PyExc_TypeError, "parser must be an XMLParser, got '%.200s'", Py_TYPE(parser)->tp_name);
        return nullptr;
    }
    return asParser(parser);
}

// Owns a parse context set up with the shared dictionary and the parser's
// handlers; frees it and any half-built document when it goes.
class ParseContext {
public:
    explicit ParseContext(xmlParserCtxt* ctxt, Parser* parser) noexcept
        : ctxt_(ctxt), messages_(recordLibraryError, ctxt) {
        if (!ctxt_) return;
        if (ctxt_->dict) xmlDictFree(ctxt_->dict);
        ctxt_->dict = sharedDict();
        xmlDictReference(ctxt_->dict);
        ctxt_->dictNames = 1;
        ctxt_->_private = &errors_;
        ctxt_->sax->serror = recordError;
        ctxt_->sax->initialized = XML_SAX2_MAGIC;
        if (parser->removeComments) ctxt_->sax->comment = nullptr;
        if (parser->removePis) ctxt_->sax->processingInstruction = nullptr;
        ctxt_->sax->externalSubset = nullptr;  // never load an external DTD
        if (limitsAttributes(parser)) ctxt_->sax->startElementNs = startElementWithinLimit;
    }
    static bool limitsAttributes(const Parser* parser) noexcept { return !(parser->options & XML_PARSE_HUGE); }
    ~ParseContext() {
        if (!ctxt_) return;
        if (ctxt_->myDoc) xmlFreeDoc(ctxt_->myDoc);
        xmlFreeParserCtxt(ctxt_);
    }
    ParseContext(const ParseContext&) = delete;
    ParseContext& operator=(const ParseContext&) = delete;

    xmlParserCtxt* get() const noexcept { return ctxt_; }
    // An in-memory parse ends at a NUL character as if the input ended
    // there; what follows is extra content, as a file parse reports it.
    void requireAllInputRead() noexcept {
        if (consumedAllInput(ctxt_) || !ctxt_->wellFormed) return;
        ctxt_->wellFormed = 0;
        if (errors_.seen) return;
        try {
            errors_.message = kExtraContent;
        } catch (...) {
            return;
        }
        errors_.seen = true;
        errors_.line = ctxt_->input->line;
        errors_.column = ctxt_->input->col;
    }
    // The parsed document, or null with the parse error raised.  Namespace
    // errors and unconvertible input fail the parse like syntax errors.
    xmlDoc* takeDocument(xmlDoc* result, const char* url) noexcept {
        if (!result && ctxt_->myDoc) result = ctxt_->myDoc;
        ctxt_->myDoc = nullptr;
        bool sound = ctxt_->wellFormed && !errors_.namespaceFailed && !errors_.inputFailed;
        if (result && sound && xmlDocGetRootElement(result)) return result;
        if (result) xmlFreeDoc(result);
        recordInputFailure(&errors_, ctxt_);
        if (!PyErr_Occurred()) raiseParseError(errors_, url);
        return nullptr;
    }

private:
    xmlParserCtxt* ctxt_;
    ErrorRecord errors_;
    LibraryMessages messages_;
};

const char* optionalUrl(PyObject* baseUrl, ObjRef* holder) noexcept {
    if (!baseUrl || baseUrl == Py_None) return nullptr;
    *holder = utf8(baseUrl);
    return *holder ? PyBytes_AS_STRING(holder->get()) : nullptr;
}

// Makes the document object and the root element's proxy.
Ref<OstrelElement> rootOf(xmlDoc* c_doc, Parser* parser) noexcept {
    Ref<OstrelDocument> doc = newDocument(c_doc, reinterpret_cast<PyObject*>(parser));
    if (!doc) return nullptr;
    return elementFactory(doc.get(), xmlDocGetRootElement(c_doc));
}

// In-memory input, handed to libxml2 in the pieces it asks for, so that a
// start tag with too many attributes is stopped while it is being read.
struct MemorySource {
    const char* data;
    size_t size;
    size_t offset;
    xmlParserCtxt* ctxt;
    bool limitAttributes;
};

int readMemorySource(void* context, char* buffer, int length) noexcept {
    MemorySource* source = static_cast<MemorySource*>(context);
    if (source->limitAttributes && attributeArrayOverLimit(source->ctxt)) {
        refuseTooManyAttributes(source->ctxt);
        return -1;
    }
    size_t count = source->size - source->offset;
    if (length < 0) return -1;
    if (count > static_cast<size_t>(length)) count = static_cast<size_t>(length);
    std::memcpy(buffer, source->data + source->offset, count);
    source->offset += count;
    return static_cast<int>(count);
}

xmlDoc* parseMemory(Parser* parser, const char* data, Py_ssize_t size, const char* url, const char* encoding) noexcept {
    if (size > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "input too large for an in-memory parse");
        return nullptr;
    }
    ParseContext context(xmlNewParserCtxt(), parser);
    if (!context.get()) return reinterpret_cast<xmlDoc*>(PyErr_NoMemory());
    MemorySource source = {data, static_cast<size_t>(size), 0, context.get(), ParseContext::limitsAttributes(parser)};
    xmlDoc* result =
        xmlCtxtReadIO(context.get(), readMemorySource, nullptr, &source, url, encoding, parser->options);
    if (result) context.requireAllInputRead();
    return context.takeDocument(result, url);
}

Ref<OstrelElement> parseText(PyObject* text, Parser* parser, PyObject* baseUrl) noexcept {
    ObjRef urlHolder;
    const char* url = optionalUrl(baseUrl, &urlHolder);
    if (!url && PyErr_Occurred()) return nullptr;
    ObjRef bytes;
    const char* encoding = nullptr;
    if (PyUnicode_Check(text)) {
        bytes = ObjRef::steal(PyUnicode_AsUTF8String(text));
        encoding = "UTF-8";
    } else if (PyBytes_Check(text)) {
        bytes = ObjRef::borrow(text);
    } else {
        PyErr_Format(PyExc_TypeError, "can only parse text or bytes, got '%.200s'", Py_TYPE(text)->tp_name);
        return nullptr;
    }
    if (!bytes) return nullptr;
    xmlDoc* c_doc = parseMemory(parser, PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), url, encoding);
    return c_doc ? rootOf(c_doc, parser) : nullptr;
}

// Hands what read() returned to the push parser, at most a chunk at a time
// so that a waiting start tag is counted before it grows much further.
// -1 when the parse has failed.
int feedChunk(xmlParserCtxt* ctxt, const char* data, Py_ssize_t size, PendingTagScan* pendingTag) noexcept {
    for (Py_ssize_t offset = 0; offset < size; offset += kChunkSize) {
        int piece = static_cast<int>(size - offset < kChunkSize ? size - offset : kChunkSize);
        if (xmlParseChunk(ctxt, data + offset, piece, 0) != 0 && !ctxt->wellFormed) return -1;
        if (pendingTag && pendingTag->overLimit(ctxt)) {
            refuseTooManyAttributes(ctxt);
            return -1;
        }
    }
    return 0;
}

// Feeds the chunks of a file-like object's read() to a push parser.
xmlDoc* parseFileLike(PyObject* file, Parser* parser, const char* url) noexcept {
    ParseContext context(xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, url), parser);
    xmlParserCtxt* ctxt = context.get();
    if (!ctxt) return reinterpret_cast<xmlDoc*>(PyErr_NoMemory());
    xmlCtxtUseOptions(ctxt, parser->options);
    if (parser->removeComments) ctxt->sax->comment = nullptr;
    if (parser->removePis) ctxt->sax->processingInstruction = nullptr;
    ObjRef read = ObjRef::steal(PyObject_GetAttrString(file, kReadName));
    if (!read) return nullptr;
    bool limitAttributes = ParseContext::limitsAttributes(parser);
    PendingTagScan pendingTag;
    bool first = true;
    for (;;) {
        ObjRef chunk = ObjRef::steal(PyObject_CallFunction(read.get(), const_cast<char*>("n"), kChunkSize));
        if (!chunk) return nullptr;
        ObjRef bytes;
        if (PyUnicode_Check(chunk.get())) {
            if (first) {
                // Text is text: a declared encoding must not reinterpret it.
                xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
                ctxt->options |= XML_PARSE_IGNORE_ENC;
            }
            bytes = ObjRef::steal(PyUnicode_AsUTF8String(chunk.get()));
            if (!bytes) return nullptr;
        } else if (PyBytes_Check(chunk.get())) {
            bytes = chunk;
        } else {
            PyErr_Format(PyExc_TypeError, "reading file objects must return bytes or str, got '%.200s'",
                         Py_TYPE(chunk.get())->tp_name);
            return nullptr;
        }
        first = false;
        Py_ssize_t size = PyBytes_GET_SIZE(bytes.get());
        if (size == 0) break;
        if (feedChunk(ctxt, PyBytes_AS_STRING(bytes.get()), size, limitAttributes ? &pendingTag : nullptr) < 0)
            return context.takeDocument(nullptr, url);
    }
    xmlParseChunk(ctxt, nullptr, 0, 1);
    return context.takeDocument(nullptr, url);
}

// A source's name as a base URL: the file name, or the file object's name.
ObjRef sourceName(PyObject* source) noexcept {
    if (ostrel::compat::isText(source) || PyBytes_Check(source)) return ObjRef::borrow(source);
    if (ObjRef path = ObjRef::steal(ostrel::compat::pathOf(source))) return path;
    if (PyErr_Occurred()) return ObjRef();
    ObjRef name = ObjRef::steal(PyObject_GetAttrString(source, "name"));
    if (!name || !(ostrel::compat::isText(name.get()) || PyBytes_Check(name.get()))) {
        PyErr_Clear();
        return ObjRef();
    }
    return name;
}

ObjRef openForReading(PyObject* source) noexcept {
    ObjRef io = ObjRef::steal(PyImport_ImportModule("io"));
    if (!io) return ObjRef();
    return ObjRef::steal(PyObject_CallMethod(io.get(), const_cast<char*>("open"), const_cast<char*>("(Os)"), source,
                                             "rb"));
}

bool isFileName(PyObject* source) noexcept {
    if (ostrel::compat::isText(source) || PyBytes_Check(source)) return true;
    return PyObject_HasAttrString(source, "__fspath__");
}

// ---------------------------------------------------- module functions

// base_url is keyword-only, as in the Python 3 signatures; the docstrings
// show the signatures without the marker.
const ostrel::Signature kFromstring{
    "fromstring", {ostrel::arg("text"), ostrel::arg("parser", "None"), ostrel::keywordOnly("base_url", "None")}};
const ostrel::Signature kXML{
    "XML", {ostrel::arg("text"), ostrel::arg("parser", "None"), ostrel::keywordOnly("base_url", "None")}};
const ostrel::Signature kParse{
    "parse", {ostrel::arg("source"), ostrel::arg("parser", "None"), ostrel::keywordOnly("base_url", "None")}};

// fromstring and XML.
Ref<OstrelElement> parseString(const ostrel::Signature& signature, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *text, *parserArg, *baseUrl;
    if (!signature.parse(args, kwargs, text, parserArg, baseUrl)) return nullptr;
    Parser* parser = parserOrDefault(parserArg);
    return parser ? parseText(text, parser, baseUrl) : nullptr;
}

PyObject* fromstringFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return parseString(kFromstring, args, kwargs).releaseObj();
}

PyObject* xmlFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return parseString(kXML, args, kwargs).releaseObj();
}

PyObject* parseFunction(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *source, *parserArg, *baseUrl;
    if (!kParse.parse(args, kwargs, source, parserArg, baseUrl)) return nullptr;
    Parser* parser = parserOrDefault(parserArg);
    if (!parser) return nullptr;
    ObjRef name = baseUrl != Py_None ? ObjRef::borrow(baseUrl) : sourceName(source);
    ObjRef urlHolder;
    const char* url = name ? optionalUrl(name.get(), &urlHolder) : nullptr;
    if (!url && PyErr_Occurred()) return nullptr;
    ObjRef file = isFileName(source) ? openForReading(source) : ObjRef::borrow(source);
    if (!file) return nullptr;
    if (!PyObject_HasAttrString(file.get(), kReadName)) {
        PyErr_Format(PyExc_TypeError, "cannot parse from '%.200s'", Py_TYPE(source)->tp_name);
        return nullptr;
    }
    xmlDoc* c_doc = parseFileLike(file.get(), parser, url);
    if (file.get() != source) {
        ostrel::ErrorGuard keepError;
        ObjRef closed = ObjRef::steal(PyObject_CallMethod(file.get(), const_cast<char*>("close"), nullptr));
        if (!closed) PyErr_Clear();
    }
    if (!c_doc) return nullptr;
    Ref<OstrelElement> root = rootOf(c_doc, parser);
    if (!root) return nullptr;
    return elementTreeFactory(root.get()).releaseObj();
}

PyMethodDef parseFunctions[] = {
    kFromstring.method(fromstringFunction,
                       "\n\nParses an XML document or fragment from a string (str or bytes) and returns its root "
                       "element.",
                       false),
    kXML.method(xmlFunction, "\n\nParses an XML document from a string and returns its root element.", false),
    kParse.method(parseFunction,
                  "\n\nParses a file (a file name or a file-like object with read()) and returns an ElementTree.",
                  false),
    {nullptr, nullptr, 0, nullptr},
};

int readyParseError(PyObject* module) noexcept {
    PyTypeObject* base = reinterpret_cast<PyTypeObject*>(PyExc_SyntaxError);
    const ostrel::TypeSpec spec{
        "ostrel.sorvik.XMLParseError",
        "Raised when a document is not well-formed XML.",
        Py_TPFLAGS_BASETYPE,  // GC comes with the base
        base,
        base->tp_basicsize,
        {{ostrel::Slot::tp_str, parseErrorStr}},
        nullptr, nullptr, nullptr, {}, 0, 0,
    };
    if (ostrel::readyType(ParseErrorType, spec) < 0) return -1;
    return ostrel::addType(module, &ParseErrorType);
}

}  // namespace

PyObject* parserClassLookup(PyObject* parser) noexcept {
    if (!parser || !PyObject_TypeCheck(parser, &XMLParserType)) return nullptr;
    PyObject* lookup = asParser(parser)->classLookup;
    return lookup == Py_None ? nullptr : lookup;
}

int readyParserTypes(PyObject* module) noexcept {
    xmlSetExternalEntityLoader(refuseExternalEntity);
    const ostrel::TypeSpec spec{
        "ostrel.sorvik.XMLParser",
        kXMLParser.doc("\n\nAn XML parser configuration.", false),
        Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
        nullptr,
        sizeof(Parser),
        {{ostrel::Slot::tp_new, parserNew},
         {ostrel::Slot::tp_init, parserInit},
         {ostrel::Slot::tp_dealloc, parserDealloc},
         {ostrel::Slot::tp_traverse, parserTraverse},
         {ostrel::Slot::tp_clear, parserClear}},
        parserMethods, nullptr, nullptr, {}, 0, 0,
    };
    if (ostrel::readyType(XMLParserType, spec) < 0 || readyParseError(module) < 0) return -1;
    if (ostrel::addType(module, &XMLParserType) < 0) return -1;
    return addModuleFunctions(module, parseFunctions);
}

}  // namespace sorvik
