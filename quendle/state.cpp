// quendle/state.cpp: the interned names, constants and builtin exceptions of the module.
#include "quendle/internal.h"

#include <initializer_list>

namespace quendle {

namespace {

// Never destroyed: C++ static destructors run after the interpreter is gone.
Constants& theConstants = *new Constants;
bool constantsMade = false;

// The single-line pattern of the path language's tokens: group 1 is an
// operator or quoted literal, group 2 a name, neither a run of whitespace.
constexpr const char* kTokenPattern =
    "('[^']*'|\"[^\"]*\"|::|//?|\\.\\.|\\(\\)|[/.*:\\[\\]\\(\\)@=])|((?:\\{[^}]+\\})?[^/\\[\\]\\(\\)@=\\s]+)|\\s+";

// A positional predicate's text is a number when it is an optional minus
// sign and decimal digits, nothing more.
constexpr const char* kNumericPattern = "-?\\d+$";

struct NamedSlot {
    ObjRef Constants::*slot;
    const char* text;
};

constexpr NamedSlot kInterned[] = {
    {&Constants::iterchildren, "iterchildren"},
    {&Constants::iterdescendants, "iterdescendants"},
    {&Constants::getparent, "getparent"},
    {&Constants::get, "get"},
    {&Constants::itertext, "itertext"},
    {&Constants::tag, "tag"},
    {&Constants::text, "text"},
    {&Constants::findall, "findall"},
    {&Constants::match, "match"},
    {&Constants::join, "join"},
    {&Constants::split, "split"},
    {&Constants::clear, "clear"},
    {&Constants::items, "items"},
    {&Constants::compile, "compile"},
    {&Constants::register_, "register"},
    {&Constants::nextMethod, "next"},
    {&Constants::dunderNext, "__next__"},
    {&Constants::reName, "re"},
    {&Constants::tokenizerRe, "xpath_tokenizer_re"},
    {&Constants::tokenizer, "xpath_tokenizer"},
    {&Constants::ops, "ops"},
    {&Constants::cache, "_cache"},
    {&Constants::buildPathIterator, "_build_path_iterator"},
    {&Constants::iterfind, "iterfind"},
    {&Constants::find, "find"},
    {&Constants::withPrefixes, "with_prefixes"},
    {&Constants::empty, ""},
    {&Constants::star, "*"},
    {&Constants::slash, "/"},
    {&Constants::at, "@"},
    {&Constants::closeBracket, "]"},
    {&Constants::singleQuote, "'"},
    {&Constants::doubleQuote, "\""},
    {&Constants::dash, "-"},
    {&Constants::colon, ":"},
    {&Constants::openBrace, "{"},
    {&Constants::last, "last"},
    {&Constants::clarkFormat, "{%s}%s"},
    {&Constants::numericPattern, kNumericPattern},
    {&Constants::moduleName, "ostrel._quendle"},
};

ObjRef tuple(std::initializer_list<PyObject*> items) noexcept {
    ObjRef t = ObjRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!t) return t;
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        Py_INCREF(item);
        PyTuple_SET_ITEM(t.get(), i++, item);
    }
    return t;
}

}  // namespace

// The token pattern is not an interned name; it is compiled by the module body.
const char* tokenPattern() noexcept { return kTokenPattern; }

const Constants& constants() noexcept { return theConstants; }

int createConstants() noexcept {
    if (constantsMade) return 0;
    Constants& c = theConstants;
    for (const NamedSlot& entry : kInterned) {
        c.*entry.slot = ObjRef::steal(ostrel::compat::internedString(entry.text));
        if (!(c.*entry.slot)) return -1;
    }
    c.whitespaceToken = tuple({c.empty.get(), c.empty.get()});
    c.defaultsNoneTrue = tuple({Py_None, Py_True});
    c.defaultsTrue = tuple({Py_True});
    c.defaultsNoneNoneTrue = tuple({Py_None, Py_None, Py_True});
    if (!c.whitespaceToken || !c.defaultsNoneTrue || !c.defaultsTrue || !c.defaultsNoneNoneTrue) return -1;
    constantsMade = true;
    return 0;
}

int fetchBuiltins() noexcept {
    static constexpr NamedSlot kBuiltins[] = {
        {&Constants::KeyError, "KeyError"},         {&Constants::SyntaxError, "SyntaxError"},
        {&Constants::ValueError, "ValueError"},     {&Constants::IndexError, "IndexError"},
        {&Constants::AttributeError, "AttributeError"}, {&Constants::StopIteration, "StopIteration"},
    };
    ObjRef builtins = ObjRef::steal(PyImport_ImportModule(ostrel::compat::kBuiltinsModule));
    if (!builtins) return -1;
    for (const NamedSlot& entry : kBuiltins) {
        ObjRef value = ObjRef::steal(PyObject_GetAttrString(builtins.get(), entry.text));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", entry.text);
            return -1;
        }
        theConstants.*entry.slot = value;
    }
    return 0;
}

void raise(const ObjRef& type, const char* message) noexcept { PyErr_SetString(type.get(), message); }

}  // namespace quendle
