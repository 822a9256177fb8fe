// zezozirov/parsers.cpp: the default parser setting, makeparser and the parse entry points.
#include "parsers.h"

#include "ostrel/args.h"
#include "lookup.h"
#include "state.h"

namespace zezozirov {

namespace {

// Keeps two parsers in the shared state, one made at start-up and the current default, and hands
// the default to parse calls and element creation that name no parser. initParsers has to run
// first, since it fills both slots and stores the tree library functions that the entry points
// call. set_default_parser then moves the default alone, and makeparser builds a parser in the
// same way without touching either slot. fromstring, XML and parse differ in signature and target
// function and share parseWith for the rest.
constexpr const char* kNotAParser = "parser must inherit from ostrel.sorvik.XMLParser";
// Used both as the parameter name in the signature and as the key in the keyword dictionaries,
// which have to agree.
constexpr const char* kRemoveBlankText = "remove_blank_text";

const ostrel::Signature kSetDefaultParser{"set_default_parser", {ostrel::arg("new_parser", "None")}};
const ostrel::Signature kMakeparser{"makeparser",
                                    {ostrel::keywordOnly(kRemoveBlankText, "True"), ostrel::varKeywords("kw")}};
const ostrel::Signature kFromstring{"fromstring", {ostrel::arg("xml"), ostrel::arg("parser", "None"),
                                                   ostrel::keywordOnly("base_url", "None")}};
// Same parameters as fromstring, but a separate signature, so that argument errors name the
// function the caller used.
const ostrel::Signature kXml{"XML", {ostrel::arg("xml"), ostrel::arg("parser", "None"),
                                     ostrel::keywordOnly("base_url", "None")}};
const ostrel::Signature kParse{"parse", {ostrel::arg("f"), ostrel::arg("parser", "None"),
                                         ostrel::keywordOnly("base_url", "None")}};

// The docstrings quote the keyword-only parameters without the marker.
constexpr const char* kSetDefaultParserDocBody =
    "\n\n"
    "    Replace the default parser used by zezozirov's parse(), fromstring(),\n"
    "    XML() and the element factories.  The parser must be an instance of\n"
    "    ostrel.sorvik.XMLParser; its element class lookup is left as it is.\n\n"
    "    Call without argument to restore the parser made at start-up.\n"
    "    ";
constexpr const char* kMakeparserDocBody =
    "\n\n"
    "    Create a new XML parser for zezozirov trees: an ostrel.sorvik.XMLParser\n"
    "    made with the keyword arguments given (blank text is removed unless\n"
    "    remove_blank_text=False is passed) and a ZezozirovElementClassLookup.\n"
    "    The default parser is not changed.\n"
    "    ";
constexpr const char* kFromstringDocBody =
    "\n\n"
    "    Parse an XML document from a string and return its root element.\n"
    "    Without a parser the current default parser is used.\n"
    "    base_url is a keyword-only argument.\n"
    "    ";
constexpr const char* kXmlDocBody =
    "\n\n"
    "    Parse an XML literal from a string and return its root element.\n"
    "    Without a parser the current default parser is used.\n"
    "    base_url is a keyword-only argument.\n"
    "    ";
constexpr const char* kParseDocBody =
    "\n\n"
    "    Parse a file name or file-like object and return the document tree.\n"
    "    Without a parser the current default parser is used.\n"
    "    base_url is a keyword-only argument.\n"
    "    ";

ObjRef treeAttribute(const char* name) noexcept {
    // Reads the module at each call, so a class replaced there later is picked up. A missing
    // attribute leaves AttributeError pending and gives null.
    return ObjRef::steal(PyObject_GetAttrString(state._treeModule, name));
}

// ------------------------------------------------------------ parsers

// parser.set_element_class_lookup(ZezozirovElementClassLookup()).
int installDefaultLookup(PyObject* parser) noexcept {
    // A fresh lookup is made for each parser, so changing one parser's lookup later does not
    // affect another's.
    ObjRef lookup = newDefaultLookup();
    if (!lookup) return -1;
    ObjRef done = ObjRef::steal(PyObject_CallMethod(parser, const_cast<char*>("set_element_class_lookup"),
                                                    const_cast<char*>("(O)"), lookup.get()));
    return done ? 0 : -1;
}

// The tree library's XMLParser, looked up anew at each call, made with the
// keyword arguments and given the zezozirov lookup.  New reference.
ObjRef newZezozirovParser(PyObject* keywords) noexcept {
    ObjRef parserClass = treeAttribute("XMLParser");
    // PyObject_Call requires a tuple for the positional arguments even when there are none.
    ObjRef noArgs = ObjRef::steal(PyTuple_New(0));
    if (!parserClass || !noArgs) return nullptr;
    ObjRef parser = ObjRef::steal(PyObject_Call(parserClass.get(), noArgs.get(), keywords));
    // A parser that could not be given its lookup is dropped and not returned, so callers get a
    // complete one or null.
    if (!parser || installDefaultLookup(parser.get()) < 0) return nullptr;
    return parser;
}

ObjRef newStartupParser() noexcept {
    ObjRef keywords = ObjRef::steal(PyDict_New());
    // The same keywords that makeparser() without arguments ends up with, so both give a parser
    // with the same settings.
    if (!keywords || PyDict_SetItemString(keywords.get(), kRemoveBlankText, Py_True) < 0) return nullptr;
    return newZezozirovParser(keywords.get());
}

PyObject* setDefaultParser(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* parser = nullptr;
    if (!kSetDefaultParser.parse(args, kwargs, parser)) return nullptr;
    if (!stateIsLive()) return nullptr;
    // The parameter defaults to None, so set_default_parser() and set_default_parser(None) take
    // the same path. The start-up parser itself is put back and no new one is made.
    if (parser == Py_None) {
        state._defaultParser.set(ObjRef::borrow(state._startupParser));
        Py_RETURN_NONE;
    }
    ObjRef parserClass = treeAttribute("XMLParser");
    if (!parserClass) return nullptr;
    // Accepts subclasses. The check runs before the slot is written, so a refused argument leaves
    // the current default in force.
    int isParser = PyObject_IsInstance(parser, parserClass.get());
    if (isParser < 0) return nullptr;
    if (!isParser) {
        PyErr_SetString(PyExc_TypeError, kNotAParser);
        return nullptr;
    }
    state._defaultParser.set(ObjRef::borrow(parser));
    Py_RETURN_NONE;
}

// More positional arguments than `most` are refused in the words of a
// function whose parameters after those are keyword-only.
bool refuseExtraPositionals(const ostrel::Signature& signature, PyObject* args, Py_ssize_t fewest,
                            Py_ssize_t most) noexcept {
    // Runs before the signature's own parsing and looks at the upper limit alone; too few
    // arguments are left to the signature.
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given <= most) return true;
    // Equal limits give the short wording: makeparser(1) has 0 allowed and 1 given. fromstring(x,
    // p, u) has limits 1 and 2 with 3 given, and so gets "takes from 1 to 2 positional arguments
    // but 3 were given".
    if (fewest == most) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", signature.name(),
                     most, given);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes from %zd to %zd positional arguments but %zd were given",
                     signature.name(), fewest, most, given);
    }
    return false;
}

PyObject* makeparser(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    // Both limits are 0 because every parameter of makeparser is keyword-only.
    if (!refuseExtraPositionals(kMakeparser, args, 0, 0)) return nullptr;
    PyObject* removeBlankText = nullptr;
    ObjRef keywords;
    if (!kMakeparser.parse(args, kwargs, removeBlankText, keywords)) return nullptr;
    if (!stateIsLive()) return nullptr;
    // Only a missing keyword gets the default: False from the caller stays.
    if (PyDict_SetItemString(keywords.get(), kRemoveBlankText, removeBlankText) < 0) return nullptr;
    return newZezozirovParser(keywords.get()).release();
}

// ------------------------------------------------------------ parse entry points

// Calls a kept tree library function as function(input, parser,
// base_url=base_url), the parser defaulting to the current default parser
// read at this call.
ObjRef parseWith(PyObject* function, const ostrel::Signature& signature, PyObject* args, PyObject* kwargs) noexcept {
    // One argument is required and the parser may be the second; base_url is keyword-only and does
    // not count.
    if (!refuseExtraPositionals(signature, args, 1, 2)) return nullptr;
    PyObject *input = nullptr, *parser = nullptr, *baseUrl = nullptr;
    if (!signature.parse(args, kwargs, input, parser, baseUrl)) return nullptr;
    if (!stateIsLive()) return nullptr;
    // Held for the whole call, so that a set_default_parser in the middle of
    // it does not pull the parser away.
    ObjRef useParser = ObjRef::borrow(parser == Py_None ? state._defaultParser : parser);
    ObjRef callArgs = ObjRef::steal(PyTuple_Pack(2, input, useParser.get()));
    ObjRef callKeywords = ObjRef::steal(PyDict_New());
    // base_url is passed on even when it is None, so the tree function sees the same call shape
    // each time.
    if (!callArgs || !callKeywords || PyDict_SetItemString(callKeywords.get(), "base_url", baseUrl) < 0)
        return nullptr;
    return ObjRef::steal(PyObject_Call(function, callArgs.get(), callKeywords.get()));
}

PyObject* fromstring(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    // The function was stored by initParsers, so replacing the attribute in the tree module
    // afterwards has no effect here, unlike with XMLParser.
    return parseWith(state._treeFromstring, kFromstring, args, kwargs).release();
}

PyObject* xmlLiteral(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    // Calls the same tree function as fromstring; the signature is what differs.
    return parseWith(state._treeFromstring, kXml, args, kwargs).release();
}

PyObject* parse(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return parseWith(state._treeParse, kParse, args, kwargs).release();
}

// CPython keeps a pointer to a PyMethodDef instead of copying it, so these definitions have static
// storage and outlive the functions made from them.
PyMethodDef setDefaultParserDef = kSetDefaultParser.method(setDefaultParser, kSetDefaultParserDocBody);
PyMethodDef makeparserDef = kMakeparser.method(makeparser, kMakeparserDocBody, false);
PyMethodDef fromstringDef = kFromstring.method(fromstring, kFromstringDocBody, false);
PyMethodDef xmlDef = kXml.method(xmlLiteral, kXmlDocBody, false);
PyMethodDef parseDef = kParse.method(parse, kParseDocBody, false);

}  // namespace

ObjRef _makeElement(PyObject* tag, PyObject* text, PyObject* attrib, PyObject* nsmap) noexcept {
    if (!stateIsLive()) return nullptr;
    // Held for the length of the call, as in parseWith, so a change of the default meanwhile does
    // not release the parser in use.
    ObjRef parser = ObjRef::borrow(state._defaultParser);
    return ObjRef::steal(
        reinterpret_cast<PyObject*>(tree.makeElement(tag, nullptr, parser.get(), text, Py_None, attrib, nsmap)));
}

int initParsers() noexcept {
    // Built before either slot is written. Both then refer to the same object, which is how
    // set_default_parser() can later return to exactly this parser.
    ObjRef parser = newStartupParser();
    if (!parser) return -1;
    state._startupParser.set(parser);
    state._defaultParser.set(parser);
    if (defineModuleFunction(&setDefaultParserDef) < 0 || defineModuleFunction(&makeparserDef) < 0) return -1;
    // The tree's fromstring is stored before the wrappers that call it are defined below.
    // SubElement is published as it is, without a wrapper, because it takes no part in the choice
    // of parser.
    if (!state._treeFromstring.set(treeAttribute("fromstring")) ||
        addToNamespace("SubElement", treeAttribute("SubElement")) < 0)
        return -1;
    if (defineModuleFunction(&fromstringDef) < 0 || defineModuleFunction(&xmlDef) < 0) return -1;
    // Stored ahead of its wrapper for the same reason. The first failing step ends the set-up with
    // -1, and what was already defined is left in place.
    if (!state._treeParse.set(treeAttribute("parse"))) return -1;
    return defineModuleFunction(&parseDef);
}

}  // namespace zezozirov
