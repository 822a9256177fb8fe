// quendle/predicates.cpp: prepare_predicate and the six predicate forms it compiles.
#include "quendle/internal.h"
#include "quendle/walks.h"

namespace quendle {

namespace {

// Turns the tokens of one bracketed predicate into a filter over elements. preparePredicate pulls
// tokens up to "]", reduces them to a signature string and a list of texts, and compileForm picks
// the form whose signature is equal. The outcome is a select function carrying five captured
// values; calling it on a result starts a generator whose `pass` answers 1, 0 or -1 for an
// element. Failures travel as -1 or a null handle with the Python exception left set, so a
// tri-state result has to be tested for -1 before it is used as a truth value.
constexpr const char* kInvalidPredicate = "invalid predicate";
constexpr const char* kZeroIndex = "indices in path predicates are 1-based, not 0-based";
constexpr const char* kNegativeIndex = "path index >= 1 expected";
constexpr const char* kUnsupportedFunction = "unsupported function";
constexpr const char* kUnsupportedExpression = "unsupported expression";

// Signatures: one piece per kept token, "-" for a name, "'" for a literal.
constexpr const char* kAttribute = "@-";
// For [@id='7'] the kept tokens are "@", a name, "=" and a literal, so the signature is "@-='";
// item 1 is then "id" and item -1 is "7".
constexpr const char* kAttributeEquals = "@-='";
constexpr const char* kName = "-";
constexpr const char* kSelfEquals = ".='";
constexpr const char* kNameEquals = "-='";
// The token pattern takes "()" as one token, so last() contributes two pieces: "-" for the name
// and "()".
constexpr const char* kLast = "-()";
constexpr const char* kLastMinus = "-()-";

// "".join(elem.itertext()) == value
int textEquals(PyObject* elem, const ObjRef& value) noexcept {
    const Constants& c = constants();
    ObjRef pieces = callMethod(elem, c.itertext);
    // itertext also walks nested elements, so the comparison sees the text of the whole subtree:
    // <b>x<i>y</i></b> matches [b='xy'].
    ObjRef text = pieces ? callMethod(c.empty.get(), c.join, pieces.get()) : nullptr;
    return text ? compare(text.get(), value.get()) : -1;
}

// [@key]: the attribute is present, also when empty.
class AttributePresent final : public FilterCode {
public:
    AttributePresent(PyObject* result, PyObject* key) noexcept : FilterCode(result), key_(ObjRef::borrow(key)) {}

private:
    int pass(PyObject* elem, ObjRef&) noexcept override {
        ObjRef value = callMethod(elem, constants().get, key_.get());
        if (!value) return -1;
        // A missing attribute comes back as None. Testing identity rather than truth is what lets
        // an empty value count as present.
        return value.get() != Py_None;
    }
    // Reports the reference held here to the garbage collector. An object reference added to one
    // of these classes has to be visited too, or cycles running through it cannot be collected.
    int traverseCaptures(visitproc visit, void* arg) noexcept override { return visitRef(key_, visit, arg); }

    ObjRef key_;
};

// [@key='value']
class AttributeEquals final : public FilterCode {
public:
    AttributeEquals(PyObject* result, PyObject* key, PyObject* value) noexcept
        : FilterCode(result), key_(ObjRef::borrow(key)), value_(ObjRef::borrow(value)) {}

private:
    int pass(PyObject* elem, ObjRef&) noexcept override {
        ObjRef actual = callMethod(elem, constants().get, key_.get());
        // No separate presence test is needed: for a missing attribute, None is compared with the
        // literal and is unequal to it.
        return actual ? compare(actual.get(), value_.get()) : -1;
    }
    int traverseCaptures(visitproc visit, void* arg) noexcept override {
        // A non-zero answer from the visitor ends the traversal and has to be handed back
        // unchanged.
        if (int rc = visitRef(key_, visit, arg)) return rc;
        return visitRef(value_, visit, arg);
    }

    ObjRef key_, value_;
};

// [tag] and [tag='value']: some child with the tag (whose text is `value`,
// when one is given); the children are looked at up to the first match.
class ChildMatches final : public FilterCode {
public:
    ChildMatches(PyObject* result, PyObject* tag, PyObject* value) noexcept
        : FilterCode(result), tag_(ObjRef::borrow(tag)), value_(ObjRef::borrow(value)) {}

private:
    int pass(PyObject* elem, ObjRef&) noexcept override {
        ObjRef found = callMethod(elem, constants().iterchildren, tag_.get());
        ObjRef children = found ? ObjRef::steal(PyObject_GetIter(found.get())) : nullptr;
        if (!children) return -1;
        while (ObjRef child = ObjRef::steal(PyIter_Next(children.get()))) {
            // Without a value the first child settles the matter. With one, 0 moves on to the next
            // child, while both 1 and -1 leave the loop.
            int matched = value_ ? textEquals(child.get(), value_) : 1;
            if (matched) return matched;
        }
        // PyIter_Next gives null at the end of the children and on failure alike; only the pending
        // exception tells the two apart.
        return PyErr_Occurred() ? -1 : 0;
    }
    int traverseCaptures(visitproc visit, void* arg) noexcept override {
        if (int rc = visitRef(tag_, visit, arg)) return rc;
        return visitRef(value_, visit, arg);
    }

    ObjRef tag_;
    ObjRef value_;  // null for [tag]
};

// [.='value']
class OwnTextEquals final : public FilterCode {
public:
    OwnTextEquals(PyObject* result, PyObject* value) noexcept : FilterCode(result), value_(ObjRef::borrow(value)) {}

private:
    int pass(PyObject* elem, ObjRef&) noexcept override { return textEquals(elem, value_); }
    int traverseCaptures(visitproc visit, void* arg) noexcept override { return visitRef(value_, visit, arg); }

    ObjRef value_;
};

// [n], [last()], [last()-k]: `elem` is the sibling at `index` among its
// parent's children of its own tag.  An index beyond either end is no match.
class Position final : public FilterCode {
public:
    Position(PyObject* result, PyObject* index, bool pastLast) noexcept
        : FilterCode(result), index_(ObjRef::borrow(index)), pastLast_(pastLast) {}

private:
    int pass(PyObject* elem, ObjRef&) noexcept override {
        ObjRef parent = callMethod(elem, constants().getparent);
        if (!parent) return -1;
        // An element without a parent has no siblings to count among, so it matches no position,
        // not even [1].
        if (parent.get() == Py_None || pastLast_) return 0;
        int matched = isSiblingAtIndex(elem, parent);
        // With three siblings, [5] looks up index 4 and raises IndexError, which means no match.
        // The exception is cleared because 0 reports an ordinary answer; other exceptions pass on
        // as -1.
        if (matched < 0 && PyErr_ExceptionMatches(constants().IndexError.get())) {
            PyErr_Clear();
            return 0;
        }
        return matched;
    }

    // Evaluates list(parent.iterchildren(elem.tag))[index] is elem. The list is built anew for
    // each element tested, and a negative index counts from its end, which is how last() works
    // without knowing the length.
    int isSiblingAtIndex(PyObject* elem, const ObjRef& parent) noexcept {
        const Constants& c = constants();
        ObjRef method = ObjRef::steal(PyObject_GetAttr(parent.get(), c.iterchildren.get()));
        ObjRef tag = method ? ObjRef::steal(PyObject_GetAttr(elem, c.tag.get())) : nullptr;
        ObjRef found = tag ? ObjRef::steal(PyObject_CallFunctionObjArgs(method.get(), tag.get(), nullptr)) : nullptr;
        ObjRef siblings = found ? ObjRef::steal(PySequence_List(found.get())) : nullptr;
        ObjRef atIndex = siblings ? ObjRef::steal(PyObject_GetItem(siblings.get(), index_.get())) : nullptr;
        if (!atIndex) return -1;
        // Identity, not equality: this relies on the tree handing out the same Python object for a
        // node as long as `elem` is alive.
        return atIndex.get() == elem;
    }

    int traverseCaptures(visitproc visit, void* arg) noexcept override { return visitRef(index_, visit, arg); }

    // A Python integer, already converted: 0 or more counts from the first sibling, -1 is the last
    // one.
    ObjRef index_;
    // last() plus an offset points past the last sibling: nothing is there.
    bool pastLast_;
};

// The captured values of a predicate select: (key, value, tag, index, past last).
enum Capture { kKey, kValue, kTag, kIndex, kPastLast };

// Gives a borrowed reference without checking the bounds. It depends on makeSelect packing five
// values in exactly the order of Capture.
PyObject* captured(Function* select, Capture which) noexcept { return PyTuple_GET_ITEM(select->captures, which); }

ObjRef attributePresentSelect(Function* self, PyObject* result) noexcept {
    return startGenerator<AttributePresent>(self, result, captured(self, kKey));
}

ObjRef attributeEqualsSelect(Function* self, PyObject* result) noexcept {
    return startGenerator<AttributeEquals>(self, result, captured(self, kKey), captured(self, kValue));
}

ObjRef hasChildSelect(Function* self, PyObject* result) noexcept {
    // The null value, as opposed to a captured None, makes ChildMatches skip the text comparison.
    return startGenerator<ChildMatches>(self, result, captured(self, kTag), nullptr);
}

ObjRef childTextSelect(Function* self, PyObject* result) noexcept {
    return startGenerator<ChildMatches>(self, result, captured(self, kTag), captured(self, kValue));
}

ObjRef ownTextSelect(Function* self, PyObject* result) noexcept {
    return startGenerator<OwnTextEquals>(self, result, captured(self, kValue));
}

ObjRef positionSelect(Function* self, PyObject* result) noexcept {
    // Comparing with Py_True by identity is enough, since makeSelect packs either Py_True or
    // Py_False in this slot.
    return startGenerator<Position>(self, result, captured(self, kIndex), captured(self, kPastLast) == Py_True);
}

constexpr const char* kPredicateSelect = "prepare_predicate.<locals>.select";
// The six specs share one Python-visible name and differ in the C++ function behind them, so the
// name does not tell which form was compiled.
const FunctionSpec kAttributePresentSelect = selectFunction<attributePresentSelect>(kPredicateSelect);
const FunctionSpec kAttributeEqualsSelect = selectFunction<attributeEqualsSelect>(kPredicateSelect);
const FunctionSpec kHasChildSelect = selectFunction<hasChildSelect>(kPredicateSelect);
const FunctionSpec kChildTextSelect = selectFunction<childTextSelect>(kPredicateSelect);
const FunctionSpec kOwnTextSelect = selectFunction<ownTextSelect>(kPredicateSelect);
const FunctionSpec kPositionSelect = selectFunction<positionSelect>(kPredicateSelect);

// The tokens of one predicate, reduced to its signature and its items.
struct Collected {
    ObjRef signature;
    ObjRef items;  // list of texts, one per kept token
};

// A quoted literal becomes ("'", its text without the quotes).
int isQuoted(const ObjRef& ttype) noexcept {
    const Constants& c = constants();
    // A name token has an empty type; it is answered here, before the first character is asked
    // for, which would raise IndexError.
    int nonEmpty = truth(ttype);
    if (nonEmpty <= 0) return nonEmpty;
    ObjRef first = ObjRef::steal(PySequence_GetItem(ttype.get(), 0));
    if (!first) return -1;
    int single = compare(first.get(), c.singleQuote.get());
    // Both 1 and -1 are final; only a clear "no" goes on to the double quote.
    if (single) return single;
    return compare(first.get(), c.doubleQuote.get());
}

int keepToken(Collected& out, const ObjRef& token) noexcept {
    const Constants& c = constants();
    ObjRef ttype = ObjRef::steal(PySequence_GetItem(token.get(), 0));
    ObjRef tag = ttype ? ObjRef::steal(PySequence_GetItem(token.get(), 1)) : nullptr;
    int quoted = tag ? isQuoted(ttype) : -1;
    if (quoted < 0) return -1;
    if (quoted) {
        // The literal's text sits inside the token's type, so it has to be cut out before the type
        // is replaced: '7' with its quotes becomes the type "'" and the text 7. Double-quoted
        // literals get the same single-quote piece, so one signature covers both.
        tag = ObjRef::steal(PySequence_GetSlice(ttype.get(), 1, -1));
        ttype = ObjRef::borrow(c.singleQuote);
        if (!tag) return -1;
    }
    int named = truth(ttype);
    if (named < 0) return -1;
    ObjRef piece = named ? ttype : ObjRef::borrow(c.dash);
    // On failure the signature is left null, so the caller has to give up on the whole collection.
    out.signature = ObjRef::steal(PyNumber_Add(out.signature.get(), piece.get()));
    if (!out.signature) return -1;
    return PyList_Append(out.items.get(), tag.get());
}

// Pulls the tokens up to the first "]", dropping whitespace; a StopIteration
// from `next` passes to the compiler.
int collect(PyObject* next, Collected& out) noexcept {
    const Constants& c = constants();
    out.signature = ObjRef::borrow(c.empty);
    out.items = ObjRef::steal(PyList_New(0));
    if (!out.items) return -1;
    for (;;) {
        ObjRef token = ObjRef::steal(PyObject_CallObject(next, nullptr));
        ObjRef ttype = token ? ObjRef::steal(PySequence_GetItem(token.get(), 0)) : nullptr;
        if (!ttype) return -1;
        // The type is compared whole, so a bracket inside a literal, as in [@a=']'], does not end
        // the predicate. The closing token is consumed but not kept.
        int closes = compare(ttype.get(), c.closeBracket.get());
        if (closes) return closes < 0 ? -1 : 0;
        // The whole pair is compared, because a name token also has an empty type; testing the
        // type alone would drop names too.
        int blank = compare(token.get(), c.whitespaceToken.get());
        if (blank < 0) return -1;
        if (!blank && keepToken(out, token) < 0) return -1;
    }
}

// Is the predicate's signature `expected`?  1, 0 or -1.
int signatureIs(const Collected& p, const char* expected) noexcept {
    ObjRef text = ObjRef::steal(ostrel::compat::nativeString(expected));
    return text ? compare(p.signature.get(), text.get()) : -1;
}

// Borrowed and unchecked; a negative `i` counts from the end, so -1 among four items is item 3.
// Call it only once the signature has shown that the position exists.
PyObject* item(const Collected& p, Py_ssize_t i) noexcept {
    return PyList_GET_ITEM(p.items.get(), i < 0 ? PyList_GET_SIZE(p.items.get()) + i : i);
}

// re.match("-?\d+$", text) through the module's `re`, read at each compilation.
int isNumeric(Function* self, PyObject* text) noexcept {
    const Constants& c = constants();
    ObjRef re = lookupGlobal(self, c.reName);
    // A failed match is None and gives 0. "3" and "-1" count as numbers, "3a" does not and stays a
    // tag name.
    ObjRef match = re ? callMethod(re.get(), c.match, c.numericPattern.get(), text) : nullptr;
    return match ? truth(match) : -1;
}

ObjRef makeSelect(Function* self, const FunctionSpec& spec, PyObject* key, PyObject* value, PyObject* tag,
                  PyObject* index, bool pastLast) noexcept {
    // Slots a form does not use hold None, so that the tuple has the same shape for all six forms
    // and `captured` can index it blindly.
    ObjRef captures = ObjRef::steal(PyTuple_Pack(5, key, value, tag, index, pastLast ? Py_True : Py_False));
    return captures ? newFunction(spec, self->globals, captures.get()) : nullptr;
}

// int(text) - 1, the list index of a 1-based position.
ObjRef zeroBased(PyObject* text) noexcept {
    // Text that is not an integer fails here; compileLast recognises that failure by its
    // ValueError.
    ObjRef number = ObjRef::steal(ostrel::compat::intOfText(text));
    ObjRef one = number ? ObjRef::steal(ostrel::compat::intFromLong(1)) : nullptr;
    return one ? ObjRef::steal(PyNumber_Subtract(number.get(), one.get())) : nullptr;
}

// Compares a Python integer with a small constant: 1, 0 or -1.
int integerCompare(const ObjRef& number, long constant, int op) noexcept {
    ObjRef other = ObjRef::steal(ostrel::compat::intFromLong(constant));
    return other ? compare(number.get(), other.get(), op) : -1;
}

// [n]: the 1-based position n, refused when zero or negative.
ObjRef compileIndex(Function* self, const Collected& p) noexcept {
    const Constants& c = constants();
    ObjRef index = zeroBased(item(p, 0));
    if (!index) return nullptr;
    // Has to be refused before a select is made: as a list index, a negative number would silently
    // count from the end.
    int negative = integerCompare(index, 0, Py_LT);
    if (negative < 0) return nullptr;
    if (negative) {
        // The index is already shifted, so [0] arrives as -1 and gets its own message, while [-2]
        // arrives as -3 and gets the general one.
        int zero = integerCompare(index, -1, Py_EQ);
        if (zero < 0) return nullptr;
        raise(c.SyntaxError, zero ? kZeroIndex : kNegativeIndex);
        return nullptr;
    }
    return makeSelect(self, kPositionSelect, Py_None, Py_None, Py_None, index.get(), false);
}

// [last()] and [last()-k]; the minus sign is part of k's token.
ObjRef compileLast(Function* self, const Collected& p, bool withOffset) noexcept {
    const Constants& c = constants();
    // The signature shows only that some name is followed by "()", so [count()] gets this far and
    // is refused here.
    int isLast = compare(item(p, 0), c.last.get());
    if (isLast < 0) return nullptr;
    if (!isLast) {
        raise(c.SyntaxError, kUnsupportedFunction);
        return nullptr;
    }
    if (!withOffset) {
        ObjRef index = ObjRef::steal(ostrel::compat::intFromLong(-1));
        return index ? makeSelect(self, kPositionSelect, Py_None, Py_None, Py_None, index.get(), false) : nullptr;
    }
    // For [last()-1], item 2 is "-1", which becomes -2, the second from the end. For [last()+1],
    // "+1" becomes 0.
    ObjRef index = zeroBased(item(p, 2));
    if (!index) {
        // [last()-x] hands "-x" to the conversion. Its ValueError is turned into a SyntaxError;
        // other failures keep their own type.
        if (PyErr_ExceptionMatches(c.ValueError.get())) {
            PyErr_Clear();
            raise(c.SyntaxError, kUnsupportedExpression);
        }
        return nullptr;
    }
    // A list index of 0 or more would count from the front: [last()+1]
    // names the place after the last sibling, where no element is.
    int pastLast = integerCompare(index, 0, Py_GE);
    // The error has to be ruled out first, as -1 would convert to true in the bool parameter
    // below.
    if (pastLast < 0) return nullptr;
    return makeSelect(self, kPositionSelect, Py_None, Py_None, Py_None, index.get(), pastLast);
}

// The forms by signature, the first that applies winning.
ObjRef compileForm(Function* self, const Collected& p) noexcept {
    int is;
    // Assignment inside the condition: 1 and -1 both enter the branch, where the sign separates a
    // match from a failure.
    if ((is = signatureIs(p, kAttribute))) {
        return is < 0 ? nullptr : makeSelect(self, kAttributePresentSelect, item(p, 1), Py_None, Py_None, Py_None, false);
    }
    if ((is = signatureIs(p, kAttributeEquals))) {
        return is < 0 ? nullptr
                      : makeSelect(self, kAttributeEqualsSelect, item(p, 1), item(p, -1), Py_None, Py_None, false);
    }
    int name = signatureIs(p, kName);
    if (name < 0) return nullptr;
    int numeric = 0;
    if (name && (numeric = isNumeric(self, item(p, 0))) < 0) return nullptr;
    if (name && !numeric) return makeSelect(self, kHasChildSelect, Py_None, Py_None, item(p, 0), Py_None, false);
    int textForm = signatureIs(p, kSelfEquals);
    // A name before "=" has to be non-numeric. [3='x'] resets textForm to 0, fits none of the
    // later forms and ends as an invalid predicate.
    if (!textForm && (textForm = signatureIs(p, kNameEquals)) > 0) {
        int numericName = isNumeric(self, item(p, 0));
        textForm = numericName < 0 ? -1 : !numericName;
    }
    if (textForm < 0) return nullptr;
    if (textForm) {
        // The first item decides between the two text forms: a non-empty tag tests the children's
        // text, an empty one the element's own.
        int hasTag = PyObject_IsTrue(item(p, 0));
        if (hasTag < 0) return nullptr;
        const FunctionSpec& spec = hasTag ? kChildTextSelect : kOwnTextSelect;
        return makeSelect(self, spec, Py_None, item(p, -1), item(p, 0), Py_None, false);
    }
    // Non-numeric names have already returned, so a lone name at this point is a number such as
    // [3].
    if (name) return compileIndex(self, p);
    if ((is = signatureIs(p, kLast))) return is < 0 ? nullptr : compileLast(self, p, false);
    if ((is = signatureIs(p, kLastMinus))) return is < 0 ? nullptr : compileLast(self, p, true);
    raise(constants().SyntaxError, kInvalidPredicate);
    return nullptr;
}

// The step compiler stored under "[" in `ops`. It leaves `next` just past the closing "]", where
// the following step begins.
ObjRef preparePredicate(Function* self, PyObject* next, PyObject*) noexcept {
    Collected predicate;
    if (collect(next, predicate) < 0) return nullptr;
    return compileForm(self, predicate);
}

}  // namespace

const FunctionSpec kPreparePredicate = moduleFunction<preparePredicate>("prepare_predicate", kStepParameters);

}  // namespace quendle
