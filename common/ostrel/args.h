// common/ostrel/args.h: a callable's arguments, described once.
//
// A Signature names the callable and its parameters with their defaults as
// the docstring shows them.  From that one description come the argument
// parsing (with the interpreter's own messages), the defaults None, True,
// False and integers, and the docstring's first line, so the three can
// never disagree:
//
//     const ostrel::Signature kDump{"dump", {ostrel::arg("element")}};
//     PyObject* element;
//     if (!kDump.parse(args, kwargs, element)) return nullptr;
//     ... kDump.method(dump, kDumpDocBody) ...
//
// Parsed values are borrowed from the call; the extra positional arguments
// (`*name`) and extra keywords (`**name`) arrive as new tuple and dict
// objects in ObjRef outputs.
#pragma once

#include <Python.h>

#include <cstring>
#include <forward_list>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/compat.h"
#include "ostrel/pyref.h"

namespace ostrel {

struct Param {
    enum Kind : unsigned char { positional, keywordOnly, varPositional, varKeyword };
    const char* name;
    const char* shownDefault;  // null: required
    Kind kind;
};

// name                      a required positional-or-keyword parameter
inline constexpr Param arg(const char* name) { return {name, nullptr, Param::positional}; }
// name=<shown>              an optional one
inline constexpr Param arg(const char* name, const char* shown) { return {name, shown, Param::positional}; }
// *, name=<shown>           keyword-only (after the first, the marker is implied)
inline constexpr Param keywordOnly(const char* name, const char* shown) {
    return {name, shown, Param::keywordOnly};
}
// *name and **name
inline constexpr Param varArgs(const char* name) { return {name, nullptr, Param::varPositional}; }
inline constexpr Param varKeywords(const char* name) { return {name, nullptr, Param::varKeyword}; }

// The value an omitted parameter takes when its shown default is None, True
// or False (borrowed); null for anything else.
inline PyObject* constantDefault(const Param& p) noexcept {
    if (!p.shownDefault) return nullptr;
    if (!std::strcmp(p.shownDefault, "None")) return Py_None;
    if (!std::strcmp(p.shownDefault, "True")) return Py_True;
    if (!std::strcmp(p.shownDefault, "False")) return Py_False;
    return nullptr;
}

class Signature {
public:
    enum Self : bool { noSelf = false, withSelf = true };

    Signature(const char* function, std::initializer_list<Param> params, Self self = noSelf)
        : function_(function), params_(params), self_(self) {
        for (const Param& p : params_) {
            if (p.kind == Param::varPositional) hasVarArgs_ = true;
            if (p.kind == Param::varKeyword) hasVarKeywords_ = true;
            if (p.kind == Param::positional) ++positional_;
            if (p.kind == Param::keywordOnly) hasKeywordOnly_ = true;
            if (isNamed(p)) names_.push_back(p.name);
        }
        names_.push_back(nullptr);
        integerDefaults_.assign(params_.size(), nullptr);
        format_ = formatString();
    }
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;

    const char* name() const noexcept { return function_; }

    // "name(self, a, b=None, *, c=True, **kw)"; the keyword-only marker is
    // left out where a docstring quotes the signature without it.
    std::string line(bool keywordMarker = true) const {
        std::string text = std::string(function_) + "(";
        const char* separator = "";
        auto add = [&](const std::string& piece) {
            text += separator;
            text += piece;
            separator = ", ";
        };
        if (self_) add("self");
        bool marked = hasVarArgs_;
        for (const Param& p : params_) {
            if (p.kind == Param::keywordOnly && !marked) {
                if (keywordMarker) add("*");
                marked = true;
            }
            if (p.kind == Param::varPositional) add(std::string("*") + p.name);
            else if (p.kind == Param::varKeyword) add(std::string("**") + p.name);
            else add(p.shownDefault ? std::string(p.name) + "=" + p.shownDefault : std::string(p.name));
        }
        return text + ")";
    }

    // The signature line followed by `body` (which starts with its own line
    // break where the docstring has one).  Kept by the signature for the life
    // of the process, as method definitions need; each text is made once, and
    // a signature shared by callables with docstrings of their own keeps each.
    const char* doc(const char* body, bool keywordMarker = true) const {
        std::string text = line(keywordMarker) + body;
        for (const std::string& made : docs_) {
            if (made == text) return made.c_str();
        }
        docs_.push_front(std::move(text));
        return docs_.front().c_str();
    }

    // A method or module function taking (args, kwargs).
    PyMethodDef method(PyObject* (*function)(PyObject*, PyObject*, PyObject*) noexcept, const char* body,
                       bool keywordMarker = true) const {
        return {function_, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
                METH_VARARGS | METH_KEYWORDS, doc(body, keywordMarker)};
    }

    // A method or module function without parameters (METH_NOARGS): the
    // interpreter refuses arguments in its own words, the docstring starts
    // with the signature line.
    PyMethodDef noArgsMethod(PyObject* (*function)(PyObject*, PyObject*) noexcept, const char* body) const {
        return {function_, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), METH_NOARGS,
                doc(body)};
    }

    // As method(), for a docstring that quotes no signature line: `wholeDoc`
    // is the docstring as it stands.
    PyMethodDef methodWithDoc(PyObject* (*function)(PyObject*, PyObject*, PyObject*) noexcept,
                              const char* wholeDoc) const {
        return {function_, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
                METH_VARARGS | METH_KEYWORDS, wholeDoc};
    }

    // Parses a call into one output per parameter, in order: PyObject*& for
    // named parameters (borrowed; defaults filled in, an optional parameter
    // whose default is not None/True/False/an integer stays null when
    // omitted), ObjRef& for *args and **kwargs.  False with the error set.
    template <class... Out>
    bool parse(PyObject* args, PyObject* kwargs, Out&... out) const noexcept {
        static_assert(sizeof...(Out) < 16, "too many parameters");
        if (sizeof...(Out) != params_.size()) {
            PyErr_Format(PyExc_SystemError, "%s: signature and outputs disagree", function_);
            return false;
        }
        if (!makeIntegerDefaults()) return false;
        PyObject* named[sizeof...(Out) + 1] = {};
        ObjRef extraArgs, extraKeywords;
        if (!parseNamed(args, kwargs, named, extraArgs, extraKeywords)) return false;
        size_t index = 0, namedIndex = 0;
        (assign(out, index++, named, namedIndex, extraArgs, extraKeywords), ...);
        return true;
    }

private:
    static bool isNamed(const Param& p) noexcept {
        return p.kind == Param::positional || p.kind == Param::keywordOnly;
    }

    std::string formatString() const {
        std::string format;
        bool optional = false, keywordOnly = false;
        for (const Param& p : params_) {
            if (!isNamed(p)) continue;
            if (p.shownDefault && !optional) {
                format += "|";
                optional = true;
            }
#if !OSTREL_PY2
            if (p.kind == Param::keywordOnly && !keywordOnly) {
                if (!optional) {
                    format += "|";
                    optional = true;
                }
                format += "$";
                keywordOnly = true;
            }
#endif
            format += "O";
        }
        (void)keywordOnly;
        return format + ":" + function_;
    }

    static bool isIntegerText(const char* text) noexcept {
        if (!text || !*text) return false;
        if (*text == '-') ++text;
        for (; *text; ++text) {
            if (*text < '0' || *text > '9') return false;
        }
        return true;
    }

    // The interpreter's parser counts keyword-only parameters as positional
    // ones on Python 2 (it has no marker for them), so they are refused here
    // in the words Python 3 uses.  Python 3 first counts all arguments
    // against all parameters, in the words Python 2's parser uses too, so
    // that case is left to the parser.
    bool refuseExtraPositionals(PyObject* args, PyObject* kwargs) const noexcept {
        Py_ssize_t given = PyTuple_GET_SIZE(args);
        if (!OSTREL_PY2 || !hasKeywordOnly_ || hasVarArgs_ || given <= positional_) return true;
        Py_ssize_t named = static_cast<Py_ssize_t>(names_.size()) - 1;
        if (given + (kwargs ? PyDict_Size(kwargs) : 0) > named) return true;
        if (positional_ == 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no positional arguments", function_);
        } else {
            PyErr_Format(PyExc_TypeError, "%.200s() takes at most %zd positional argument%s (%zd given)", function_,
                         positional_, positional_ == 1 ? "" : "s", given);
        }
        return false;
    }

    // Moves keywords that name no parameter into a new dict of their own.
    bool splitKeywords(PyObject* kwargs, ObjRef& known, ObjRef& extra) const noexcept {
        known = ObjRef::steal(PyDict_New());
        extra = ObjRef::steal(PyDict_New());
        if (!known || !extra) return false;
        if (!kwargs) return true;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            bool isKnown = false;
            for (size_t i = 0; names_[i] && !isKnown; ++i) isKnown = compat::keywordIs(key, names_[i]);
            if (PyDict_SetItem(isKnown ? known.get() : extra.get(), key, value) < 0) return false;
        }
        return true;
    }

    template <size_t M>
    bool parseNamed(PyObject* args, PyObject* kwargs, PyObject* (&named)[M], ObjRef& extraArgs,
                    ObjRef& extraKeywords) const noexcept {
        ObjRef namedArgs = ObjRef::borrow(args);
        if (hasVarArgs_) {
            Py_ssize_t given = PyTuple_GET_SIZE(args);
            Py_ssize_t split = given < positional_ ? given : positional_;
            namedArgs = ObjRef::steal(PyTuple_GetSlice(args, 0, split));
            extraArgs = ObjRef::steal(PyTuple_GetSlice(args, split, given));
            if (!namedArgs || !extraArgs) return false;
        }
        ObjRef namedKeywords = ObjRef::borrow(kwargs);
        if (hasVarKeywords_ && !splitKeywords(kwargs, namedKeywords, extraKeywords)) return false;
        if (!refuseExtraPositionals(namedArgs.get(), namedKeywords.get())) return false;
        return callParser(namedArgs.get(), namedKeywords.get(), named, std::make_index_sequence<M - 1>());
    }

    template <size_t M, size_t... I>
    bool callParser(PyObject* args, PyObject* kwargs, PyObject* (&named)[M], std::index_sequence<I...>) const
        noexcept {
        return PyArg_ParseTupleAndKeywords(args, kwargs, format_.c_str(), const_cast<char**>(names_.data()),
                                           &named[I]...) != 0;
    }

    void assign(PyObject*& out, size_t index, PyObject** named, size_t& namedIndex, ObjRef&, ObjRef&) const
        noexcept {
        const Param& p = params_[index];
        out = named[namedIndex++];
        if (!out) out = constantDefault(p);
        if (!out) out = integerDefaults_[index];
    }

    void assign(ObjRef& out, size_t index, PyObject**, size_t&, ObjRef& extraArgs, ObjRef& extraKeywords) const
        noexcept {
        out = params_[index].kind == Param::varPositional ? extraArgs : extraKeywords;
    }

    // The outputs are borrowed, so integer defaults are made on the first
    // call and kept for the process instead of being made per call.
    bool makeIntegerDefaults() const noexcept {
        if (integerDefaultsMade_) return true;
        for (size_t i = 0; i < params_.size(); ++i) {
            if (integerDefaults_[i] || !isIntegerText(params_[i].shownDefault)) continue;
            ObjRef text = ObjRef::steal(compat::nativeString(params_[i].shownDefault));
            integerDefaults_[i] = text ? compat::intOfText(text.get()) : nullptr;
            if (!integerDefaults_[i]) return false;
        }
        integerDefaultsMade_ = true;
        return true;
    }

    const char* function_;
    std::vector<Param> params_;
    std::vector<const char*> names_;
    std::string format_;
    mutable std::forward_list<std::string> docs_;  // stable addresses for the method tables
    mutable std::vector<PyObject*> integerDefaults_;
    mutable bool integerDefaultsMade_ = false;
    Py_ssize_t positional_ = 0;
    bool self_;
    bool hasVarArgs_ = false;
    bool hasVarKeywords_ = false;
    bool hasKeywordOnly_ = false;
};

}  // namespace ostrel
