// quendle/tokenizer.cpp: xpath_tokenizer, the lazy token stream of a path expression.
#include "quendle/internal.h"

namespace quendle {

namespace {

// Splits `item` into its two parts as `a, b = item` would.
int unpackPair(PyObject* item, ObjRef& first, ObjRef& second) noexcept {
    // PySequence_Fast gives a list or tuple back as it is and copies any other iterable into a
    // list. The items read from it below are borrowed, so seq has to stay alive until both outputs
    // hold them.
    ObjRef seq = ObjRef::steal(PySequence_Fast(item, "cannot unpack non-iterable object"));
    if (!seq) return -1;
    Py_ssize_t size = PySequence_Fast_GET_SIZE(seq.get());
    if (size != 2) {
        if (size < 2) {
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", size);
        } else {
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        }
        return -1;
    }
    // Both outputs are written only after the size check, so a failed unpack leaves the caller's
    // references as they were.
    first = ObjRef::borrow(PySequence_Fast_GET_ITEM(seq.get(), 0));
    second = ObjRef::borrow(PySequence_Fast_GET_ITEM(seq.get(), 1));
    return 0;
}

ObjRef pair(const ObjRef& a, const ObjRef& b) noexcept { return ObjRef::steal(PyTuple_Pack(2, a.get(), b.get())); }

// "{uri}local", with both parts in their string form.
ObjRef clarkName(const ObjRef& uri, const ObjRef& local) noexcept {
    ObjRef parts = pair(uri, local);
    if (!parts) return parts;
    return ObjRef::steal(PyNumber_Remainder(constants().clarkFormat.get(), parts.get()));
}

// The first resume() runs start(), which collects the matches; that pull and each later one then
// take a single match and pass it through expand(). A token comes out either unchanged or as a new
// (type, "{uri}local") pair.
class Tokenizer final : public GeneratorCode {
public:
    Tokenizer(Function* f, PyObject* pattern, PyObject* namespaces, PyObject* withPrefixes) noexcept
        : function_(ObjRef::borrow(reinterpret_cast<PyObject*>(f))),
          pattern_(ObjRef::borrow(pattern)),
          namespaces_(ObjRef::borrow(namespaces)),
          withPrefixes_(ObjRef::borrow(withPrefixes)) {}

    ObjRef resume() noexcept override {
        // A null matches_ means the stream has not started. start() assigns it last, so a failure
        // on the way leaves it null.
        if (!matches_) {
            if (start() < 0) return nullptr;
        } else {
            // The flag changes once the consumer has taken the token before.
            parsingAttribute_ = nextParsingAttribute_;
        }
        ObjRef token = ObjRef::steal(PyIter_Next(matches_.get()));
        if (!token) return nullptr;
        return expand(token);
    }

    int traverse(visitproc visit, void* arg) noexcept override {
        // Each ObjRef member has to be listed here, or the cycle collector cannot see a cycle that
        // runs through it. A nonzero result ends the walk at once.
        for (const ObjRef* ref : {&function_, &pattern_, &namespaces_, &withPrefixes_, &defaultNamespace_, &matches_}) {
            if (int rc = visitRef(*ref, visit, arg)) return rc;
        }
        return 0;
    }

private:
    // Nothing is read before the first token is asked for: the default
    // namespace, then all matches of the pattern at once.
    int start() noexcept {
        const Constants& c = constants();
        int hasMap = truth(namespaces_);
        if (hasMap < 0) return -1;
        defaultNamespace_ = ObjRef::borrow(Py_None);
        if (hasMap) {
            // The key None is asked for first. A false answer, such as the None a dict gives for a
            // missing key, leads to a second lookup under c.empty; if that is false too, expand()
            // applies no default namespace.
            defaultNamespace_ = callMethod(namespaces_.get(), c.get, Py_None);
            if (!defaultNamespace_) return -1;
            int isSet = truth(defaultNamespace_);
            if (isSet < 0) return -1;
            if (!isSet) defaultNamespace_ = callMethod(namespaces_.get(), c.get, c.empty.get());
            if (!defaultNamespace_) return -1;
        }
        parsingAttribute_ = false;
        nextParsingAttribute_ = false;
        ObjRef regex = lookupGlobal(reinterpret_cast<Function*>(function_.get()), c.tokenizerRe);
        if (!regex) return -1;
        ObjRef found = callMethod(regex.get(), c.findall, pattern_.get());
        if (!found) return -1;
        matches_ = ObjRef::steal(PyObject_GetIter(found.get()));
        return matches_ ? 0 : -1;
    }

    ObjRef expand(const ObjRef& token) noexcept {
        const Constants& c = constants();
        ObjRef ttype, tag;
        if (unpackPair(token.get(), ttype, tag) < 0) return nullptr;
        int isName = isPlainName(tag);
        if (isName < 0) return nullptr;
        if (!isName) {
            int isAt = compare(ttype.get(), c.at.get());
            if (isAt < 0) return nullptr;
            // Tokens that are not plain names rewrite the flag, and plain names clear it, so it
            // covers just the one token after a c.at token. The next resume() copies it to
            // parsingAttribute_ before that token is expanded.
            nextParsingAttribute_ = isAt;
            return token;
        }
        nextParsingAttribute_ = false;
        int hasColon = PySequence_Contains(tag.get(), c.colon.get());
        if (hasColon < 0) return nullptr;
        // with_prefixes is consulted only for names with a colon. When it is false, the colon
        // stays part of the name and the name goes on to the default namespace test.
        int resolve = hasColon ? truth(withPrefixes_) : 0;
        if (resolve < 0) return nullptr;
        if (resolve) return resolvePrefix(ttype, tag);
        // A default namespace does not apply to attribute names in XML. With the default "u", the
        // name "b" becomes "{u}b", but right after a c.at token it stays "b".
        int useDefault = parsingAttribute_ ? 0 : truth(defaultNamespace_);
        if (useDefault < 0) return nullptr;
        if (!useDefault) return token;
        ObjRef name = clarkName(defaultNamespace_, tag);
        return name ? pair(ttype, name) : nullptr;
    }

    // A name that is not already in {uri}local form: 1, 0 or -1.
    static int isPlainName(const ObjRef& tag) noexcept {
        // An empty tag has to return 0 here, since reading its item 0 would raise IndexError. The
        // same return passes on the -1 of a failed truth test.
        int nonEmpty = truth(tag);
        if (nonEmpty <= 0) return nonEmpty;
        ObjRef first = ObjRef::steal(PySequence_GetItem(tag.get(), 0));
        if (!first) return -1;
        return compare(first.get(), constants().openBrace.get(), Py_NE);
    }

    ObjRef resolvePrefix(const ObjRef& ttype, const ObjRef& tag) noexcept {
        const Constants& c = constants();
        ObjRef one = ObjRef::steal(ostrel::compat::intFromLong(1));
        if (!one) return nullptr;
        // The limit of one split keeps later colons in the local part: "p:a:b" gives "p" and
        // "a:b". With "p" mapped to "u", "p:tag" becomes "{u}tag".
        ObjRef parts = callMethod(tag.get(), c.split, c.colon.get(), one.get());
        if (!parts) return nullptr;
        ObjRef prefix, local;
        if (unpackPair(parts.get(), prefix, local) < 0) return nullptr;
        int hasMap = truth(namespaces_);
        if (hasMap < 0) return nullptr;
        ObjRef uri;
        if (hasMap) {
            uri = ObjRef::steal(PyObject_GetItem(namespaces_.get(), prefix.get()));
            // Only a KeyError counts as an unknown prefix; other lookup errors reach the consumer
            // unchanged. With an empty map or None there is no lookup, and uri stays null.
            if (!uri && !PyErr_ExceptionMatches(c.KeyError.get())) return nullptr;
        }
        if (!uri) return prefixNotFound(prefix);
        ObjRef name = clarkName(uri, local);
        return name ? pair(ttype, name) : nullptr;
    }

    static ObjRef prefixNotFound(const ObjRef& prefix) noexcept {
        static constexpr const char* kPrefixNotFound = "prefix %r not found in prefix map";
        // The KeyError of the failed lookup must go before more Python code runs to build the
        // message.
        PyErr_Clear();
        ObjRef format = ObjRef::steal(ostrel::compat::nativeString(kPrefixNotFound));
        if (!format) return nullptr;
        ObjRef message = ObjRef::steal(PyNumber_Remainder(format.get(), prefix.get()));
        if (message) PyErr_SetObject(constants().SyntaxError.get(), message.get());
        return nullptr;
    }

    ObjRef function_, pattern_, namespaces_, withPrefixes_;
    ObjRef defaultNamespace_;
    ObjRef matches_;
    bool parsingAttribute_ = false;
    bool nextParsingAttribute_ = false;
};

ObjRef xpathTokenizer(Function* self, PyObject* pattern, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    return startGenerator<Tokenizer>(self, self, pattern, namespaces, withPrefixes);
}

}  // namespace

const FunctionSpec kXpathTokenizer = moduleFunction<xpathTokenizer>(
    "xpath_tokenizer", {ostrel::arg("pattern"), ostrel::arg("namespaces", "None"), ostrel::arg("with_prefixes", "True")});

}  // namespace quendle
