// quendle/compile.cpp: selector compilation with its cache, and the queries iterfind, find, findall, findtext.
#include "quendle/internal.h"

namespace quendle {

namespace {

// Turns a path expression into a list of callables, one per step, and runs an element through them
// to answer queries. buildPathIterator derives a key from path, namespaces and prefix flag,
// returns the cached list on a hit, and otherwise has compileSelector tokenize the path and build
// the list. iterfind feeds a one-element iterator through that list; find and findall call
// iterfind, and findtext calls find, through names looked up at run time. The cache is shared by
// all calls. Failure is a null handle with the Python error set, while some token and cache
// helpers also return null without an error for "nothing there".
constexpr int kCacheLimit = 100;

constexpr const char* kAmbiguousDefault = "Ambiguous default namespace provided: %r versus %r";
constexpr const char* kAbsolutePath = "cannot use absolute path on element";
constexpr const char* kEmptyPath = "empty path expression";
constexpr const char* kInvalidPath = "invalid path";

// callable(*args, with_prefixes=flag)
ObjRef callWithPrefixes(const ObjRef& callable, const ObjRef& args, PyObject* withPrefixes) noexcept {
    ObjRef kwargs = ObjRef::steal(PyDict_New());
    if (!kwargs || PyDict_SetItem(kwargs.get(), constants().withPrefixes.get(), withPrefixes) < 0) return nullptr;
    return ObjRef::steal(PyObject_Call(callable.get(), args.get(), kwargs.get()));
}

// Sorts a fresh list, so the iterable passed in keeps its own order.
ObjRef sortedList(PyObject* iterable) noexcept {
    ObjRef list = ObjRef::steal(PySequence_List(iterable));
    if (!list || PyList_Sort(list.get()) < 0) return nullptr;
    return list;
}

// The namespace part of the cache key: the default namespace first (when the
// map has the key None), then the map's other items, sorted.
ObjRef namespaceKey(PyObject* namespaces) noexcept {
    const Constants& c = constants();
    // On a mapping this tests the keys, and it can fail, so -1 is handled apart from 0 and 1.
    int hasDefault = PySequence_Contains(namespaces, Py_None);
    if (hasDefault < 0) return nullptr;
    ObjRef items = callMethod(namespaces, c.items);
    if (!items) return nullptr;
    if (!hasDefault) {
        // Sorting makes the key independent of insertion order: {"b": "y", "a": "x"} and {"a":
        // "x", "b": "y"} both give (("a", "x"), ("b", "y")).
        ObjRef sorted = sortedList(items.get());
        return sorted ? ObjRef::steal(PyList_AsTuple(sorted.get())) : nullptr;
    }
    ObjRef defaultNamespace = ObjRef::steal(PyObject_GetItem(namespaces, Py_None));
    if (!defaultNamespace) return nullptr;
    // None and c.empty may both be keys of the map, but then their values must be equal; otherwise
    // the default namespace is ambiguous and the call ends in ValueError.
    int hasEmpty = PySequence_Contains(namespaces, c.empty.get());
    if (hasEmpty < 0) return nullptr;
    if (hasEmpty) {
        ObjRef emptyNamespace = ObjRef::steal(PyObject_GetItem(namespaces, c.empty.get()));
        if (!emptyNamespace) return nullptr;
        int differ = compare(defaultNamespace.get(), emptyNamespace.get(), Py_NE);
        if (differ < 0) return nullptr;
        if (differ) {
            ObjRef format = ObjRef::steal(ostrel::compat::nativeString(kAmbiguousDefault));
            ObjRef values = ObjRef::steal(PyTuple_Pack(2, defaultNamespace.get(), emptyNamespace.get()));
            if (!format || !values) return nullptr;
            // The % operator fills the %r fields with the repr of both values. If formatting
            // itself fails, that error stays set instead of the ValueError.
            ObjRef message = ObjRef::steal(PyNumber_Remainder(format.get(), values.get()));
            if (message) PyErr_SetObject(c.ValueError.get(), message.get());
            return nullptr;
        }
    }
    ObjRef prefixed = ObjRef::steal(PyList_New(0));
    ObjRef iterator = ObjRef::steal(PyObject_GetIter(items.get()));
    if (!prefixed || !iterator) return nullptr;
    while (ObjRef item = ObjRef::steal(PyIter_Next(iterator.get()))) {
        ObjRef prefix = ObjRef::steal(PySequence_GetItem(item.get(), 0));
        if (!prefix) return nullptr;
        // The None item is left out because Python 3 cannot order None against a string, so the
        // sort below would raise TypeError. An item under c.empty stays in.
        if (prefix.get() != Py_None && PyList_Append(prefixed.get(), item.get()) < 0) return nullptr;
    }
    // PyIter_Next returns null both at the end and on failure, so the error indicator must be
    // checked before the list is used.
    if (PyErr_Occurred() || PyList_Sort(prefixed.get()) < 0) return nullptr;
    // The default goes in as a bare value, not a pair: {None: "u", "a": "x"} gives ("u", ("a",
    // "x")).
    ObjRef key = ObjRef::steal(PyTuple_Pack(1, defaultNamespace.get()));
    ObjRef rest = ObjRef::steal(PyList_AsTuple(prefixed.get()));
    if (!key || !rest) return nullptr;
    return ObjRef::steal(PySequence_Concat(key.get(), rest.get()));
}

// The key of a selector in `_cache`.  A selector compiled without prefix
// resolution differs from one compiled with it, so with_prefixes false wraps
// the key as (key, False): no path key starts with a tuple, so the two never meet.
ObjRef cacheKey(const ObjRef& path, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    ObjRef key = ObjRef::steal(PyTuple_Pack(1, path.get()));
    if (!key) return nullptr;
    // None and an empty map are both false, so path "a" gets the key ("a",) with either. With
    // {"a": "x"} it becomes ("a", ("a", "x")).
    int hasMap = PyObject_IsTrue(namespaces);
    if (hasMap < 0) return nullptr;
    if (hasMap) {
        ObjRef rest = namespaceKey(namespaces);
        if (!rest) return nullptr;
        key = ObjRef::steal(PySequence_Concat(key.get(), rest.get()));
        if (!key) return nullptr;
    }
    // The flag counts by its truth value, so 1 and True share an entry. With a false flag, path
    // "a" without a map is stored under (("a",), False).
    int resolving = PyObject_IsTrue(withPrefixes);
    if (resolving < 0) return nullptr;
    if (resolving) return key;
    return ObjRef::steal(PyTuple_Pack(2, key.get(), Py_False));
}

// Does the one-character slice path[start:stop] equal "/"?
int sliceIsSlash(const ObjRef& path, Py_ssize_t start, Py_ssize_t stop) noexcept {
    // A slice of an empty path is empty, where indexing would raise IndexError; an empty path
    // therefore simply compares unequal here.
    ObjRef piece = ObjRef::steal(PySequence_GetSlice(path.get(), start, stop));
    if (!piece) return -1;
    return compare(piece.get(), constants().slash.get());
}

// A cached selector (new reference), or null: with an error set when the
// lookup failed other than by a missing key.
ObjRef cachedSelector(const ObjRef& cache, const ObjRef& key) noexcept {
    ObjRef selector = ObjRef::steal(PyObject_GetItem(cache.get(), key.get()));
    // Only a missing key counts as a miss. Other errors, such as TypeError for an unhashable key
    // part, stay set for the caller to find.
    if (!selector && PyErr_ExceptionMatches(constants().KeyError.get())) PyErr_Clear();
    return selector;
}

int emptyCacheWhenFull(const ObjRef& cache) noexcept {
    Py_ssize_t size = PyObject_Size(cache.get());
    if (size < 0) return -1;
    // The check runs before the insert and clears only above the limit: at 100 entries the new one
    // makes 101, and the next miss empties the cache first.
    if (size <= kCacheLimit) return 0;
    ObjRef cleared = callMethod(cache.get(), constants().clear);
    return cleared ? 0 : -1;
}

// The bound next-token callable of a token stream: `next` where the stream
// has it (Python 2 iterators), else `__next__`.
ObjRef nextTokenCallable(const ObjRef& stream) noexcept {
    const Constants& c = constants();
    ObjRef next = ObjRef::steal(PyObject_GetAttr(stream.get(), c.nextMethod.get()));
    // Only AttributeError leads on to the second name; another failure is returned as null with
    // its error kept.
    if (next || !PyErr_ExceptionMatches(c.AttributeError.get())) return next;
    PyErr_Clear();
    return ObjRef::steal(PyObject_GetAttr(stream.get(), c.dunderNext.get()));
}

// Calls next(); on exhaustion returns null with no error set.
ObjRef pullToken(const ObjRef& next) noexcept {
    ObjRef token = ObjRef::steal(PyObject_CallObject(next.get(), nullptr));
    if (!token && PyErr_ExceptionMatches(constants().StopIteration.get())) PyErr_Clear();
    return token;
}

// A StopIteration escaping from a step compiler means it ran out of tokens.
void invalidPathOnStopIteration() noexcept {
    if (PyErr_ExceptionMatches(constants().StopIteration.get())) {
        PyErr_Clear();
        raise(constants().SyntaxError, kInvalidPath);
    }
}

// Compiles one step: the token's first item selects a factory from ops, and the factory returns
// the callable that iterfind later applies.
ObjRef compileStep(Function* self, const ObjRef& next, const ObjRef& token) noexcept {
    ObjRef ops = lookupGlobal(self, constants().ops);
    if (!ops) return nullptr;
    ObjRef ttype = ObjRef::steal(PySequence_GetItem(token.get(), 0));
    if (!ttype) return nullptr;
    ObjRef prepare = ObjRef::steal(PyObject_GetItem(ops.get(), ttype.get()));
    if (!prepare) return nullptr;
    // The factory receives the token source itself, so it can consume further tokens of its step;
    // the main loop resumes where it stopped. Only a StopIteration from this call becomes
    // SyntaxError.
    ObjRef select = ObjRef::steal(PyObject_CallFunctionObjArgs(prepare.get(), next.get(), token.get(), nullptr));
    if (!select) invalidPathOnStopIteration();
    return select;
}

// The token after a step, with one "/" between steps dropped; null without
// an error at the end of the stream.
ObjRef tokenAfterStep(const ObjRef& next) noexcept {
    ObjRef token = pullToken(next);
    if (!token) return token;
    ObjRef ttype = ObjRef::steal(PySequence_GetItem(token.get(), 0));
    if (!ttype) return nullptr;
    int isSlash = compare(ttype.get(), constants().slash.get());
    if (isSlash < 0) return nullptr;
    // For "a/b" the "/" after a is dropped and the token for b is returned. Just one separator is
    // skipped, so a second "/" would reach compileStep as a step token.
    return isSlash ? pullToken(next) : token;
}

ObjRef compileSelector(Function* self, const ObjRef& path, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    const Constants& c = constants();
    ObjRef tokenizer = lookupGlobal(self, c.tokenizer);
    if (!tokenizer) return nullptr;
    ObjRef args = ObjRef::steal(PyTuple_Pack(2, path.get(), namespaces));
    if (!args) return nullptr;
    ObjRef tokens = callWithPrefixes(tokenizer, args, withPrefixes);
    ObjRef stream = tokens ? ObjRef::steal(PyObject_GetIter(tokens.get())) : nullptr;
    ObjRef next = stream ? nextTokenCallable(stream) : nullptr;
    if (!next) return nullptr;
    ObjRef token = pullToken(next);
    if (!token) {
        // No token and no error means the stream was empty from the start; an error raised by the
        // tokenizer is passed on unchanged.
        if (!PyErr_Occurred()) raise(c.SyntaxError, kEmptyPath);
        return nullptr;
    }
    ObjRef selector = ObjRef::steal(PyList_New(0));
    if (!selector) return nullptr;
    // Each pass must start on the first token of a step: compileStep uses up the step's own
    // tokens, and tokenAfterStep moves past the separator.
    while (token) {
        ObjRef select = compileStep(self, next, token);
        if (!select || PyList_Append(selector.get(), select.get()) < 0) return nullptr;
        token = tokenAfterStep(next);
    }
    // The loop ends on a null token, which may also be a tokenizer failure; without this check a
    // truncated selector would be returned and cached.
    if (PyErr_Occurred()) return nullptr;
    return selector;
}

ObjRef buildPathIterator(Function* self, PyObject* pathArgument, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    const Constants& c = constants();
    ObjRef path = ObjRef::borrow(pathArgument);
    int trailingSlash = sliceIsSlash(path, -1, PY_SSIZE_T_MAX);
    if (trailingSlash < 0) return nullptr;
    if (trailingSlash) {
        // The extension must precede the key, so that key and compiled text describe the same
        // path. For an immutable string it makes a new object and leaves the caller's argument
        // alone.
        path = ObjRef::steal(PyNumber_InPlaceAdd(path.get(), c.star));
        if (!path) return nullptr;
    }
    ObjRef key = cacheKey(path, namespaces, withPrefixes);
    ObjRef cache = key ? lookupGlobal(self, c.cache) : nullptr;
    if (!cache) return nullptr;
    if (ObjRef selector = cachedSelector(cache, key)) return selector;
    // Null without an error is a plain miss. Room is made before compiling, so the new entry is
    // not swept away by its own insert.
    if (PyErr_Occurred() || emptyCacheWhenFull(cache) < 0) return nullptr;
    int absolute = sliceIsSlash(path, 0, 1);
    if (absolute < 0) return nullptr;
    // This check may follow the cache lookup because an absolute path is refused before anything
    // is stored for it.
    if (absolute) {
        raise(c.SyntaxError, kAbsolutePath);
        return nullptr;
    }
    ObjRef selector = compileSelector(self, path, namespaces, withPrefixes);
    // The cache and the caller share the same list object, so callers must not modify it. A failed
    // compilation stores nothing.
    if (!selector || PyObject_SetItem(cache.get(), key.get(), selector.get()) < 0) return nullptr;
    return selector;
}

ObjRef iterfind(Function* self, PyObject* elem, PyObject* path, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    ObjRef build = lookupGlobal(self, constants().buildPathIterator);
    ObjRef buildArgs = build ? ObjRef::steal(PyTuple_Pack(2, path, namespaces)) : nullptr;
    ObjRef selector = buildArgs ? callWithPrefixes(build, buildArgs, withPrefixes) : nullptr;
    // The chain starts as an iterator over (elem,), so the first step gets the same kind of input
    // as later ones: an iterable of elements.
    ObjRef start = ObjRef::steal(PyTuple_Pack(1, elem));
    ObjRef result = start ? ObjRef::steal(PyObject_GetIter(start.get())) : nullptr;
    ObjRef steps = selector && result ? ObjRef::steal(PyObject_GetIter(selector.get())) : nullptr;
    if (!steps) return nullptr;
    while (ObjRef select = ObjRef::steal(PyIter_Next(steps.get()))) {
        // Each callable takes the previous result and its return value becomes the next input. For
        // steps s1 and s2 the result is s2(s1(iter((elem,)))).
        result = ObjRef::steal(PyObject_CallFunctionObjArgs(select.get(), result.get(), nullptr));
        if (!result) return nullptr;
    }
    // A failure while walking the selector also ends the loop, and must not pass for a complete
    // chain.
    if (PyErr_Occurred()) return nullptr;
    return result;
}

// name(elem, path, namespaces, with_prefixes=...), a query calling another
// through the module namespace.
ObjRef callQuery(Function* self, PyObject* name, PyObject* elem, PyObject* path, PyObject* namespaces,
                 PyObject* withPrefixes) noexcept {
    ObjRef query = lookupGlobal(self, name);
    ObjRef queryArgs = query ? ObjRef::steal(PyTuple_Pack(3, elem, path, namespaces)) : nullptr;
    return queryArgs ? callWithPrefixes(query, queryArgs, withPrefixes) : nullptr;
}

ObjRef find(Function* self, PyObject* elem, PyObject* path, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    ObjRef found = callQuery(self, constants().iterfind, elem, path, namespaces, withPrefixes);
    ObjRef iterator = found ? ObjRef::steal(PyObject_GetIter(found.get())) : nullptr;
    if (!iterator) return nullptr;
    // Takes a single item and drops the iterator, so later matches are not requested. Exhaustion
    // gives None, while an error stays null.
    ObjRef first = ObjRef::steal(PyIter_Next(iterator.get()));
    if (!first && !PyErr_Occurred()) return ObjRef::borrow(Py_None);
    return first;
}

ObjRef findall(Function* self, PyObject* elem, PyObject* path, PyObject* namespaces, PyObject* withPrefixes) noexcept {
    ObjRef found = callQuery(self, constants().iterfind, elem, path, namespaces, withPrefixes);
    return found ? ObjRef::steal(PySequence_List(found.get())) : nullptr;
}

ObjRef findtext(Function* self, PyObject* elem, PyObject* path, PyObject* fallback, PyObject* namespaces,
                PyObject* withPrefixes) noexcept {
    ObjRef element = callQuery(self, constants().find, elem, path, namespaces, withPrefixes);
    if (!element) return nullptr;
    // The test is for identity with None, so a found element that is false in a boolean context
    // still counts as found.
    if (element.get() == Py_None) return ObjRef::borrow(fallback);
    ObjRef text = ObjRef::steal(PyObject_GetAttr(element.get(), constants().text));
    int hasText = text ? truth(text) : -1;
    if (hasText < 0) return nullptr;
    // The fallback applies only when no element matched; a matched element whose text is None or
    // otherwise false gives c.empty.
    return hasText ? std::move(text) : ObjRef::borrow(constants().empty);
}

using ostrel::arg;

// iterfind, find and findall: (elem, path, namespaces=None, with_prefixes=True).
constexpr ostrel::Param kQueryParameters[] = {arg("elem"), arg("path"), arg("namespaces", "None"),
                                              arg("with_prefixes", "True")};

}  // namespace

// Here namespaces has no default and must be passed, unlike in the public queries; iterfind passes
// it by position.
const FunctionSpec kBuildPathIterator = moduleFunction<buildPathIterator>(
    "_build_path_iterator", {arg("path"), arg("namespaces"), arg("with_prefixes", "True")}, "compile selector pattern");
const FunctionSpec kIterfind = moduleFunction<iterfind>("iterfind", kQueryParameters);
const FunctionSpec kFind = moduleFunction<find>("find", kQueryParameters);
const FunctionSpec kFindall = moduleFunction<findall>("findall", kQueryParameters);
// findtext needs its own parameter list because default comes third: a third positional argument
// is the fallback here, but the namespaces in the other queries.
const FunctionSpec kFindtext = moduleFunction<findtext>(
    "findtext", {arg("elem"), arg("path"), arg("default", "None"), arg("namespaces", "None"), arg("with_prefixes", "True")});

}  // namespace quendle
