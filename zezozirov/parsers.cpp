// zezozirov/parsers.cpp: the default parser setting, makeparser and the parse entry points.
#include "parsers.h"

#include "lookup.h"
#include "state.h"

namespace zezozirov {

namespace {

constexpr const char* kNotAParser = "parser must inherit from ostrel.sorvik.XMLParser";
constexpr const char* kRemoveBlankText = "remove_blank_text";

constexpr const char* kSetDefaultParserDoc =
    "set_default_parser(new_parser=None)\n\n"
    "    Replace the default parser used by zezozirov's parse(), fromstring(),\n"
    "    XML() and the element factories.  The parser must be an instance of\n"
    "    ostrel.sorvik.XMLParser; its element class lookup is left as it is.\n\n"
    "    Call without argument to restore the parser made at start-up.\n"
    "    ";
constexpr const char* kMakeparserDoc =
    "makeparser(remove_blank_text=True, **kw)\n\n"
    "    Create a new XML parser for zezozirov trees: an ostrel.sorvik.XMLParser\n"
    "    made with the keyword arguments given (blank text is removed unless\n"
    "    remove_blank_text=False is passed) and a ZezozirovElementClassLookup.\n"
    "    The default parser is not changed.\n"
    "    ";
constexpr const char* kFromstringDoc =
    "fromstring(xml, parser=None, base_url=None)\n\n"
    "    Parse an XML document from a string and return its root element.\n"
    "    Without a parser the current default parser is used.\n"
    "    base_url is a keyword-only argument.\n"
    "    ";
constexpr const char* kXmlDoc =
    "XML(xml, parser=None, base_url=None)\n\n"
    "    Parse an XML literal from a string and return its root element.\n"
    "    Without a parser the current default parser is used.\n"
    "    base_url is a keyword-only argument.\n"
    "    ";
constexpr const char* kParseDoc =
    "parse(f, parser=None, base_url=None)\n\n"
    "    Parse a file name or file-like object and return the document tree.\n"
    "    Without a parser the current default parser is used.\n"
    "    base_url is a keyword-only argument.\n"
    "    ";

PyObject* treeAttribute(const char* name) noexcept { return PyObject_GetAttrString(state._treeModule, name); }

// ------------------------------------------------------------ parsers

// parser.set_element_class_lookup(ZezozirovElementClassLookup()).
int installDefaultLookup(PyObject* parser) noexcept {
    ObjRef lookup = ObjRef::steal(newDefaultLookup());
    if (!lookup) return -1;
    ObjRef done = ObjRef::steal(PyObject_CallMethod(parser, const_cast<char*>("set_element_class_lookup"),
                                                    const_cast<char*>("(O)"), lookup.get()));
    return done ? 0 : -1;
}

// The tree library's XMLParser, looked up anew at each call, made with the
// keyword arguments and given the zezozirov lookup.  New reference.
PyObject* newZezozirovParser(PyObject* keywords) noexcept {
    ObjRef parserClass = ObjRef::steal(treeAttribute("XMLParser"));
    ObjRef noArgs = ObjRef::steal(PyTuple_New(0));
    if (!parserClass || !noArgs) return nullptr;
    ObjRef parser = ObjRef::steal(PyObject_Call(parserClass.get(), noArgs.get(), keywords));
    if (!parser || installDefaultLookup(parser.get()) < 0) return nullptr;
    return parser.release();
}

PyObject* newStartupParser() noexcept {
    ObjRef keywords = ObjRef::steal(PyDict_New());
    if (!keywords || PyDict_SetItemString(keywords.get(), kRemoveBlankText, Py_True) < 0) return nullptr;
    return newZezozirovParser(keywords.get());
}

PyObject* setDefaultParser(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"new_parser", nullptr};
    PyObject* parser = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:set_default_parser", const_cast<char**>(keywords), &parser))
        return nullptr;
    if (!stateIsLive()) return nullptr;
    if (parser == Py_None) {
        ostrel::replaceSlot(&state._defaultParser, ObjRef::borrow(state._startupParser).release());
        Py_RETURN_NONE;
    }
    ObjRef parserClass = ObjRef::steal(treeAttribute("XMLParser"));
    if (!parserClass) return nullptr;
    int isParser = PyObject_IsInstance(parser, parserClass.get());
    if (isParser < 0) return nullptr;
    if (!isParser) {
        PyErr_SetString(PyExc_TypeError, kNotAParser);
        return nullptr;
    }
    ostrel::replaceSlot(&state._defaultParser, ObjRef::borrow(parser).release());
    Py_RETURN_NONE;
}

PyObject* makeparser(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    if (PyTuple_GET_SIZE(args) != 0) {
        PyErr_Format(PyExc_TypeError, "makeparser() takes 0 positional arguments but %zd were given",
                     PyTuple_GET_SIZE(args));
        return nullptr;
    }
    if (!stateIsLive()) return nullptr;
    ObjRef keywords = ObjRef::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
    if (!keywords) return nullptr;
    // Only a missing keyword gets the default: False from the caller stays.
    PyObject* given = ostrel::compat::dictLookupString(keywords.get(), kRemoveBlankText);  // borrowed
    if (!given && (PyErr_Occurred() || PyDict_SetItemString(keywords.get(), kRemoveBlankText, Py_True) < 0))
        return nullptr;
    return newZezozirovParser(keywords.get());
}

// ------------------------------------------------------------ parse entry points

// Calls a kept tree library function as function(input, parser,
// base_url=base_url), the parser defaulting to the current default parser
// read at this call.
PyObject* parseWith(PyObject* function, const char* name, const char* format, const char* inputName,
                    PyObject* args, PyObject* kwargs) noexcept {
    Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (positional > 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes from 1 to 2 positional arguments but %zd were given", name,
                     positional);
        return nullptr;
    }
    const char* keywords[] = {inputName, "parser", "base_url", nullptr};
    PyObject *input, *parser = Py_None, *baseUrl = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &input, &parser, &baseUrl))
        return nullptr;
    if (!stateIsLive()) return nullptr;
    // Held for the whole call, so that a set_default_parser in the middle of
    // it does not pull the parser away.
    ObjRef useParser = ObjRef::borrow(parser == Py_None ? state._defaultParser : parser);
    ObjRef callArgs = ObjRef::steal(PyTuple_Pack(2, input, useParser.get()));
    ObjRef callKeywords = ObjRef::steal(PyDict_New());
    if (!callArgs || !callKeywords || PyDict_SetItemString(callKeywords.get(), "base_url", baseUrl) < 0)
        return nullptr;
    return PyObject_Call(function, callArgs.get(), callKeywords.get());
}

PyObject* fromstring(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return parseWith(state._treeFromstring, "fromstring", "O|OO:fromstring", "xml", args, kwargs);
}

PyObject* xmlLiteral(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return parseWith(state._treeFromstring, "XML", "O|OO:XML", "xml", args, kwargs);
}

PyObject* parse(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return parseWith(state._treeParse, "parse", "O|OO:parse", "f", args, kwargs);
}

PyMethodDef setDefaultParserDef = {"set_default_parser", reinterpret_cast<PyCFunction>(setDefaultParser),
                                   METH_VARARGS | METH_KEYWORDS, kSetDefaultParserDoc};
PyMethodDef makeparserDef = {"makeparser", reinterpret_cast<PyCFunction>(makeparser), METH_VARARGS | METH_KEYWORDS,
                             kMakeparserDoc};
PyMethodDef fromstringDef = {"fromstring", reinterpret_cast<PyCFunction>(fromstring), METH_VARARGS | METH_KEYWORDS,
                             kFromstringDoc};
PyMethodDef xmlDef = {"XML", reinterpret_cast<PyCFunction>(xmlLiteral), METH_VARARGS | METH_KEYWORDS, kXmlDoc};
PyMethodDef parseDef = {"parse", reinterpret_cast<PyCFunction>(parse), METH_VARARGS | METH_KEYWORDS, kParseDoc};

bool keep(PyObject** slot, PyObject* stolen) noexcept {
    if (!stolen) return false;
    ostrel::replaceSlot(slot, stolen);
    return true;
}

}  // namespace

PyObject* _makeElement(PyObject* tag, PyObject* text, PyObject* attrib, PyObject* nsmap) noexcept {
    if (!stateIsLive()) return nullptr;
    ObjRef parser = ObjRef::borrow(state._defaultParser);
    return reinterpret_cast<PyObject*>(tree.makeElement(tag, nullptr, parser.get(), text, Py_None, attrib, nsmap));
}

int initParsers(PyObject*) noexcept {
    ObjRef parser = ObjRef::steal(newStartupParser());
    if (!parser) return -1;
    ostrel::replaceSlot(&state._startupParser, ObjRef::borrow(parser.get()).release());
    ostrel::replaceSlot(&state._defaultParser, parser.release());
    if (defineModuleFunction(&setDefaultParserDef) < 0 || defineModuleFunction(&makeparserDef) < 0) return -1;
    if (!keep(&state._treeFromstring, treeAttribute("fromstring")) ||
        addToNamespace("SubElement", treeAttribute("SubElement")) < 0)
        return -1;
    if (defineModuleFunction(&fromstringDef) < 0 || defineModuleFunction(&xmlDef) < 0) return -1;
    if (!keep(&state._treeParse, treeAttribute("parse"))) return -1;
    return defineModuleFunction(&parseDef);
}

}  // namespace zezozirov
