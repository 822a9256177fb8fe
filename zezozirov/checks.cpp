// zezozirov/checks.cpp: the number and boolean text checks and the bool and float text forms.
#include "data_elements.h"

#include <cstring>

#include "number_check.h"
#include "state.h"

namespace zezozirov {

namespace {

namespace nc = numbercheck;

const char kNoneNotIterable[] = "'NoneType' is not iterable";
const char kInvalidBoolean[] = "Invalid boolean value: '";

// The interpreter's whitespace test, asked only for characters beyond ASCII.
bool isUnicodeSpace(std::uint32_t c) noexcept { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); }

struct TextClassifier {
    nc::CharClass operator()(std::uint32_t c) const noexcept { return nc::classifyTextChar(c, isUnicodeSpace); }
};

struct ByteClassifier {
    nc::CharClass operator()(unsigned char b) const noexcept { return nc::classifyByte(b); }
};

bool textIsNumber(PyObject* text, bool allowFloat) noexcept {
    return ostrel::compat::withTextUnits(text, [allowFloat](const auto* units, Py_ssize_t length) {
        return nc::isNumberText(units, static_cast<std::size_t>(length), allowFloat, TextClassifier());
    });
}

bool bytesAreNumber(PyObject* bytes, bool allowFloat) noexcept {
    const auto* units = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes));
    return nc::isNumberText(units, static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)), allowFloat, ByteClassifier());
}

ObjRef rejectWithoutMessage() noexcept {
    PyErr_SetNone(PyExc_ValueError);
    return nullptr;
}

// 1 when text equals the ASCII constant by the interpreter's equality, 0 when
// not, -1 on error.  Exact strings are compared in place; anything else goes
// through its own __eq__.
int equalsConstant(PyObject* text, const char* constant) noexcept {
    if (PyUnicode_CheckExact(text)) {
        return ostrel::compat::withTextUnits(text, [constant](const auto* units, Py_ssize_t length) {
            for (Py_ssize_t i = 0; i < length; ++i) {
                const auto unit = static_cast<std::uint32_t>(units[i]);
                if (constant[i] == '\0' || unit != static_cast<unsigned char>(constant[i])) return 0;
            }
            return constant[length] == '\0' ? 1 : 0;
        });
    }
    if (ostrel::compat::isByteText(text) && PyBytes_CheckExact(text)) {
        const size_t length = static_cast<size_t>(PyBytes_GET_SIZE(text));
        return std::strlen(constant) == length && std::memcmp(PyBytes_AS_STRING(text), constant, length) == 0;
    }
    ObjRef other = ObjRef::steal(ostrel::compat::nativeString(constant));
    if (!other) return -1;
    return PyObject_RichCompareBool(text, other.get(), Py_EQ);
}

// The four boolean texts in the order they are tried, with their values.
struct BooleanText {
    const char* text;
    bool value;
};
const BooleanText kBooleanTexts[] = {{"false", false}, {"true", true}, {"0", false}, {"1", true}};

// Index into kBooleanTexts of the first equal text, -1 for none, -2 on error.
int matchBooleanText(PyObject* text) noexcept {
    for (int i = 0; i < 4; ++i) {
        const int equal = equalsConstant(text, kBooleanTexts[i].text);
        if (equal < 0) return -2;
        if (equal) return i;
    }
    return -1;
}

// A text goes into the message unchanged (a subclass's __format__ is not
// asked); anything else as format(value, "").
ObjRef formatForMessage(PyObject* value) noexcept {
    if (ostrel::compat::isText(value)) return ObjRef::borrow(value);
    ObjRef emptySpec = ObjRef::steal(ostrel::compat::nativeString(""));
    if (!emptySpec) return nullptr;
    return ObjRef::steal(PyObject_Format(value, emptySpec.get()));
}

ObjRef raiseInvalidBoolean(PyObject* value) noexcept {
    ObjRef formatted = formatForMessage(value);
    if (!formatted) return nullptr;
    ObjRef head = ObjRef::steal(ostrel::compat::nativeString(kInvalidBoolean));
    ObjRef quote = ObjRef::steal(ostrel::compat::nativeString("'"));
    if (!head || !quote) return nullptr;
    ObjRef message = ObjRef::steal(PyNumber_Add(head.get(), formatted.get()));
    if (!message) return nullptr;
    message = ObjRef::steal(PyNumber_Add(message.get(), quote.get()));
    if (!message) return nullptr;
    PyErr_SetObject(PyExc_ValueError, message.get());
    return nullptr;
}

PyObject* callCheckInt(PyObject*, PyObject* text) noexcept { return _checkInt(text).release(); }
PyObject* callCheckFloat(PyObject*, PyObject* text) noexcept { return _checkFloat(text).release(); }
PyObject* callCheckBool(PyObject*, PyObject* text) noexcept { return _checkBool(text).release(); }
PyObject* callParseBool(PyObject*, PyObject* text) noexcept { return _parseBool(text).release(); }
PyObject* callXmlBool(PyObject*, PyObject* value) noexcept { return _xml_bool(value).release(); }
PyObject* callXmlFloat(PyObject*, PyObject* value) noexcept { return _xml_float(value).release(); }

PyMethodDef checkIntDef = {"_checkInt", callCheckInt, METH_O, nullptr};
PyMethodDef checkFloatDef = {"_checkFloat", callCheckFloat, METH_O, nullptr};
PyMethodDef checkBoolDef = {"_checkBool", callCheckBool, METH_O, nullptr};
PyMethodDef parseBoolDef = {"_parseBool", callParseBool, METH_O, nullptr};
PyMethodDef xmlBoolDef = {"_xml_bool", callXmlBool, METH_O, nullptr};
PyMethodDef xmlFloatDef = {"_xml_float", callXmlFloat, METH_O, nullptr};

ObjRef newCallable(PyMethodDef* def) noexcept { return ObjRef::steal(PyCFunction_New(def, nullptr)); }

}  // namespace

ObjRef _checkNumber(PyObject* text, bool allowFloat) noexcept {
    if (text == Py_None) {
        PyErr_SetString(PyExc_TypeError, kNoneNotIterable);
        return nullptr;
    }
    bool accepted;
    if (PyUnicode_Check(text)) {
        accepted = textIsNumber(text, allowFloat);
    } else if (ostrel::compat::isByteText(text)) {
        // Python 2 byte strings, and (our choice) subclasses of them too: a
        // subclass holds bytes as well, so it is read as the string of its
        // own kind that it is, never decoded as text.
        accepted = bytesAreNumber(text, allowFloat);
    } else {
        // Only text is read as a number; any other object (bytes on Python 3
        // included) is refused as a wrong type, which callers take as "no".
        PyErr_Format(PyExc_TypeError, "argument must be a string, not '%.200s'", Py_TYPE(text)->tp_name);
        return nullptr;
    }
    if (!accepted) return rejectWithoutMessage();
    return ObjRef::borrow(Py_None);
}

ObjRef _checkInt(PyObject* text) noexcept { return _checkNumber(text, false); }

ObjRef _checkFloat(PyObject* text) noexcept { return _checkNumber(text, true); }

ObjRef _checkBool(PyObject* text) noexcept {
    if (text == Py_None) return rejectWithoutMessage();
    const int match = matchBooleanText(text);
    if (match == -2) return nullptr;
    if (match == -1) return rejectWithoutMessage();
    return ObjRef::borrow(Py_None);
}

ObjRef _parseBool(PyObject* text) noexcept {
    if (text == Py_None) return ObjRef::borrow(Py_False);
    const int match = matchBooleanText(text);
    if (match == -2) return nullptr;
    if (match == -1) return raiseInvalidBoolean(text);
    return ObjRef::borrow(kBooleanTexts[match].value ? Py_True : Py_False);
}

ObjRef _xml_bool(PyObject* value) noexcept {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return nullptr;
    return ObjRef::steal(ostrel::compat::nativeString(truth ? "true" : "false"));
}

// 1 when fn(value) is true, 0 when not, -1 on error.
static int testWith(PyObject* fn, PyObject* value) noexcept {
    ObjRef result = ObjRef::steal(PyObject_CallFunctionObjArgs(fn, value, nullptr));
    if (!result) return -1;
    return PyObject_IsTrue(result.get());
}

ObjRef _xml_float(PyObject* value) noexcept {
    if (!stateIsLive()) return nullptr;
    const int infinite = testWith(state.isinf, value);
    if (infinite < 0) return nullptr;
    if (infinite) {
        ObjRef zero = ObjRef::steal(ostrel::compat::intFromLong(0));
        if (!zero) return nullptr;
        const int positive = PyObject_RichCompareBool(value, zero.get(), Py_GT);
        if (positive < 0) return nullptr;
        return ObjRef::steal(ostrel::compat::nativeString(positive ? "INF" : "-INF"));
    }
    const int notANumber = testWith(state.isnan, value);
    if (notANumber < 0) return nullptr;
    if (notANumber) return ObjRef::steal(ostrel::compat::nativeString("NaN"));
    return ObjRef::steal(PyObject_Repr(value));
}

NativeCheck nativeCheckOf(PyObject* check) noexcept {
    if (!PyCFunction_Check(check)) return NativeCheck::none;
    PyCFunction function = PyCFunction_GET_FUNCTION(check);
    if (function == callCheckInt) return NativeCheck::integer;
    if (function == callCheckFloat) return NativeCheck::floating;
    if (function == callCheckBool) return NativeCheck::boolean;
    return NativeCheck::none;
}

bool nativeCheckAcceptsUtf8(NativeCheck check, const char* utf8, std::size_t length) noexcept {
    const auto* chars = reinterpret_cast<const unsigned char*>(utf8);
    if (check == NativeCheck::integer || check == NativeCheck::floating)
        return nc::isNumberUtf8(chars, length, check == NativeCheck::floating,
                                ostrel::compat::kAsciiTextIsByteString, isUnicodeSpace);
    if (check != NativeCheck::boolean) return false;
    // The boolean texts are ASCII: equal bytes are equal text in either form.
    for (const BooleanText& candidate : kBooleanTexts)
        if (std::strlen(candidate.text) == length && std::memcmp(candidate.text, utf8, length) == 0) return true;
    return false;
}

ObjRef newCheckIntCallable() noexcept { return newCallable(&checkIntDef); }
ObjRef newCheckFloatCallable() noexcept { return newCallable(&checkFloatDef); }
ObjRef newCheckBoolCallable() noexcept { return newCallable(&checkBoolDef); }
ObjRef newParseBoolCallable() noexcept { return newCallable(&parseBoolDef); }
ObjRef newXmlBoolCallable() noexcept { return newCallable(&xmlBoolDef); }
ObjRef newXmlFloatCallable() noexcept { return newCallable(&xmlFloatDef); }

}  // namespace zezozirov
