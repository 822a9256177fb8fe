// zezozirov/strings.cpp: the data element base class and the string, None and boolean elements.
#include "data_elements.h"

#include <utility>
#include <vector>

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "py2/variant.h"

namespace zezozirov {

PyTypeObject ObjectifiedDataElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject StringElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject NoneElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject BoolElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

const char kObjectifiedDataElementDoc[] =
    "This is the base class for all data type Elements.  Subclasses should\n"
    "    override the 'pyval' property and possibly the __str__ method.\n"
    "    ";
const char kStringElementDoc[] =
    "String data class.\n\n"
    "    Note that this class does *not* support the sequence protocol of strings:\n"
    "    len(), iter(), str_attr[0], str_attr[0:1], etc. are *not* supported.\n"
    "    Instead, use the .text attribute to get a 'real' string.\n"
    "    ";
const char kBoolElementDoc[] =
    "Boolean type base on string values: 'true' or 'false'.\n\n"
    "    Note that this inherits from IntElement to mimic the behaviour of\n"
    "    Python's bool type.\n"
    "    ";
const char kSetTextDoc[] =
    "For use in subclasses only. Don't use unless you know what you are\n"
    "        doing.\n"
    "        ";

// Python 2 has two empty strings.  Where the text stands as it is (str() and
// repr() of a plain data element, repetition, formatting) a missing one is
// the empty byte string, the build's native string; where it stands for a
// string element's value (pyval, hash(), repr(), concatenation) it is the
// empty text string, u''.  Python 3 has one empty string for both.
ObjRef emptyNativeString() noexcept { return ObjRef::steal(ostrel::compat::textFromUtf8("", 0)); }
ObjRef emptyTextString() noexcept { return ObjRef::steal(PyUnicode_FromStringAndSize("", 0)); }

template <ObjRef (*Empty)() noexcept>
ObjRef textOr(PyObject* element) noexcept {
    ObjRef text = textOfElement(element);
    if (!text || text.get() != Py_None) return text;
    return Empty();
}

// The element's text, or the empty native string when it has none.
ObjRef textOrEmpty(PyObject* element) noexcept { return textOr<emptyNativeString>(element); }

// The element's text, or the empty text string when it has none.
ObjRef textOrEmptyText(PyObject* element) noexcept { return textOr<emptyTextString>(element); }

// Op applied to what Read gives for the element.
template <ObjRef (*Read)(PyObject*) noexcept, UnaryOp Op>
PyObject* onValue(PyObject* self) noexcept {
    ObjRef value = Read(self);
    if (!value) return nullptr;
    return Op(value.get());
}

template <UnaryOp Op>
PyObject* onTextOrEmpty(PyObject* self) noexcept {
    return onValue<textOrEmpty, Op>(self);
}

template <UnaryOp Op>
PyObject* onTextOrEmptyText(PyObject* self) noexcept {
    return onValue<textOrEmptyText, Op>(self);
}

// Conversions see the missing text as None, so they fail as int(None) does.
template <UnaryOp Op>
PyObject* onText(PyObject* self) noexcept {
    return onValue<textOfElement, Op>(self);
}

PyObject* identity(PyObject* value) noexcept {
    Py_INCREF(value);
    return value;
}

PyObject* toComplex(PyObject* value) noexcept {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyComplex_Type), value, nullptr);
}

PyObject* richcompareByPyval(PyObject* self, PyObject* other, int op) noexcept {
    return _richcmpPyvals(self, other, op).release();
}

// A slot function as a method of no arguments.  The method calls its own
// class's function, never the type's slot, so a subclass that overrides
// __repr__ and calls the base's does not recurse.
template <reprfunc F>
PyObject* asMethod(PyObject* self, PyObject*) noexcept {
    return F(self);
}

// --------------------------------------------------- ObjectifiedDataElement

PyObject* dataPyval(PyObject* self, void*) noexcept { return textOfElement(self).release(); }

const ostrel::Signature kSetText{"_setText", {ostrel::arg("s")}};

PyObject* setTextMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* text = nullptr;
    if (!kSetText.parse(args, kwargs, text)) return nullptr;
    xmlNode* node = nodeOrRaise(self);
    if (!node || tree.setNodeText(node, text) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef dataMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<onTextOrEmpty<py2::dataReprOf>>), METH_NOARGS | METH_COEXIST,
     nullptr},
    kSetText.methodWithDoc(setTextMethod, kSetTextDoc),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef dataProperties[] = {
    {const_cast<char*>("pyval"), dataPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


// ------------------------------------------------------------ StringElement

PyObject* stringPyval(PyObject* self, void*) noexcept { return textOrEmptyText(self).release(); }

ostrel::compat::HashValue stringHash(PyObject* self) noexcept {
    ObjRef text = textOrEmptyText(self);
    if (!text) return -1;
    return PyObject_Hash(text.get());
}

int stringTruth(PyObject* self) noexcept {
    ObjRef text = textOrEmpty(self);
    if (!text) return -1;
    return PyObject_IsTrue(text.get());
}

PyObject* strlenMethod(PyObject* self, PyObject*) noexcept {
    ObjRef text = textOrEmpty(self);
    if (!text) return nullptr;
    const Py_ssize_t length = PyObject_Length(text.get());
    if (length < 0) return nullptr;
    return ostrel::compat::intFromSsize(length);
}

PyObject* stringComplexMethod(PyObject* self, PyObject*) noexcept { return onText<toComplex>(self); }

// Operator slots decide as the number slots do: forward when left is a
// string element (or its type shares this very slot), reflected when right's
// type is or does, otherwise NotImplemented.
bool stringTakesForward(PyObject* left, binaryfunc PyNumberMethods::*slot, binaryfunc self) noexcept {
    return isStringElement(left) || typeHasSlot(Py_TYPE(left), slot, self);
}

bool stringTakesReflected(PyObject* right, binaryfunc PyNumberMethods::*slot, binaryfunc self) noexcept {
    return PyType_IsSubtype(Py_TYPE(right), &StringElementType) || typeHasSlot(Py_TYPE(right), slot, self);
}

// _strValueOf(left) + _strValueOf(right), the left operand converted first
// unless leftFirst is false.
ObjRef concatenate(PyObject* left, PyObject* right, bool leftFirst) noexcept {
    ObjRef first = _strValueOf(leftFirst ? left : right);
    if (!first) return nullptr;
    ObjRef second = _strValueOf(leftFirst ? right : left);
    if (!second) return nullptr;
    return ObjRef::steal(leftFirst ? PyNumber_Add(first.get(), second.get()) : PyNumber_Add(second.get(), first.get()));
}

PyObject* stringAdd(PyObject* left, PyObject* right) noexcept {
    if (stringTakesForward(left, &PyNumberMethods::nb_add, stringAdd)) {
        ObjRef result = concatenate(left, right, true);
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (stringTakesReflected(right, &PyNumberMethods::nb_add, stringAdd))
        return concatenate(left, right, false).release();
    return returnNotImplemented();
}

PyObject* reflectedAddMethod(PyObject* self, PyObject* other) noexcept {
    return concatenate(other, self, false).release();
}

// The text of the string element on one side repeated by the numeric value
// of the other, the left operand read first.
ObjRef repeatTextOnLeft(PyObject* left, PyObject* right) noexcept {
    ObjRef text = textOrEmpty(left);
    if (!text) return nullptr;
    ObjRef count = _numericValueOf(right);
    if (!count) return nullptr;
    return ObjRef::steal(PyNumber_Multiply(text.get(), count.get()));
}

ObjRef repeatTextOnRight(PyObject* left, PyObject* right) noexcept {
    ObjRef count = _numericValueOf(left);
    if (!count) return nullptr;
    ObjRef text = textOrEmpty(right);
    if (!text) return nullptr;
    return ObjRef::steal(PyNumber_Multiply(count.get(), text.get()));
}

ObjRef forwardMultiply(PyObject* left, PyObject* right) noexcept {
    if (isStringElement(left)) return repeatTextOnLeft(left, right);
    if (isStringElement(right)) return repeatTextOnRight(left, right);
    return ObjRef::borrow(Py_NotImplemented);
}

PyObject* stringMultiply(PyObject* left, PyObject* right) noexcept {
    if (stringTakesForward(left, &PyNumberMethods::nb_multiply, stringMultiply)) {
        ObjRef result = forwardMultiply(left, right);
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (stringTakesReflected(right, &PyNumberMethods::nb_multiply, stringMultiply))
        return repeatTextOnRight(left, right).release();
    return returnNotImplemented();
}

PyObject* reflectedMultiplyMethod(PyObject* self, PyObject* other) noexcept {
    return repeatTextOnRight(other, self).release();
}

// The element's text is the format; the right operand is passed unconverted.
// left is a string element here, so its string value is its text, and a
// missing text formats as the empty native string.
ObjRef formatWithText(PyObject* left, PyObject* right) noexcept {
    ObjRef format = textOrEmpty(left);
    if (!format) return nullptr;
    return ObjRef::steal(PyNumber_Remainder(format.get(), right));
}

// With only the right operand a string element, the base class's remainder
// (none of ours; whatever the tree library's element class has) decides.
ObjRef baseRemainder(PyObject* left, PyObject* right) noexcept {
    PyNumberMethods* baseSlots = StringElementType.tp_base->tp_as_number;
    if (baseSlots && baseSlots->nb_remainder) return ObjRef::steal(baseSlots->nb_remainder(left, right));
    return ObjRef::borrow(Py_NotImplemented);
}

PyObject* stringRemainder(PyObject* left, PyObject* right) noexcept {
    if (stringTakesForward(left, &PyNumberMethods::nb_remainder, stringRemainder)) {
        ObjRef result = formatWithText(left, right);
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (stringTakesReflected(right, &PyNumberMethods::nb_remainder, stringRemainder))
        return baseRemainder(left, right).release();
    return returnNotImplemented();
}

PyMethodDef stringMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<onTextOrEmptyText<PyObject_Repr>>),
     METH_NOARGS | METH_COEXIST, nullptr},
    {"__radd__", reinterpret_cast<PyCFunction>(reflectedAddMethod), METH_O | METH_COEXIST, nullptr},
    {"__rmul__", reinterpret_cast<PyCFunction>(reflectedMultiplyMethod), METH_O | METH_COEXIST, nullptr},
    {"strlen", reinterpret_cast<PyCFunction>(strlenMethod), METH_NOARGS, nullptr},
    {"__complex__", reinterpret_cast<PyCFunction>(stringComplexMethod), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef stringProperties[] = {
    {const_cast<char*>("pyval"), stringPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


// -------------------------------------------------------------- NoneElement

PyObject* noneText(PyObject*) noexcept { return ostrel::compat::nativeString("None"); }

PyObject* nonePyval(PyObject*, void*) noexcept { Py_RETURN_NONE; }

ostrel::compat::HashValue noneHash(PyObject*) noexcept { return PyObject_Hash(Py_None); }

int noneTruth(PyObject*) noexcept { return 0; }

// The element compares as None: equal to None and other none elements only.
PyObject* noneRichcompare(PyObject*, PyObject* other, int op) noexcept {
    return PyObject_RichCompare(Py_None, other, op);
}

PyMethodDef noneMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<noneText>), METH_NOARGS | METH_COEXIST,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef noneProperties[] = {
    {const_cast<char*>("pyval"), nonePyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


// -------------------------------------------------------------- BoolElement

// The element's own operations parse its text directly; only the inherited
// number operations go through value_parser.
ObjRef boolValue(PyObject* self) noexcept {
    ObjRef text = textOfElement(self);
    if (!text) return nullptr;
    return _parseBool(text.get());
}

template <UnaryOp Op>
PyObject* onBoolValue(PyObject* self) noexcept {
    return onValue<boolValue, Op>(self);
}

PyObject* boolPyval(PyObject* self, void*) noexcept { return boolValue(self).release(); }

ostrel::compat::HashValue boolHash(PyObject* self) noexcept {
    ObjRef value = boolValue(self);
    if (!value) return -1;
    return PyObject_Hash(value.get());
}

int boolTruth(PyObject* self) noexcept {
    ObjRef value = boolValue(self);
    if (!value) return -1;
    return value.get() == Py_True;
}

PyObject* boolInitMethod(PyObject* self, PyObject*) noexcept {
    ObjRef parser = newParseBoolCallable();
    if (!parser) return nullptr;
    storeValueParser(self, parser.get());
    Py_RETURN_NONE;
}

PyMethodDef boolMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<onBoolValue<PyObject_Repr>>), METH_NOARGS | METH_COEXIST,
     nullptr},
    {"_init", reinterpret_cast<PyCFunction>(boolInitMethod), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef boolProperties[] = {
    {const_cast<char*>("pyval"), boolPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


// ------------------------------------------------------------------ readying

using ostrel::Slot;

// A data element class without fields of its own: record, allocation and
// collector support come from the base.
int readyDataClass(PyObject* module, PyTypeObject& type, PyTypeObject* base, const char* name, const char* doc,
                   std::vector<ostrel::SlotEntry> slots, PyMethodDef* methods, PyGetSetDef* getset) noexcept {
    if (ostrel::readyType(type, {name, doc, Py_TPFLAGS_BASETYPE, base, 0, std::move(slots), methods, getset, nullptr,
                                 {}, 0}) < 0)
        return -1;
    return ostrel::addType(module, &type);
}

int readyStringElement(PyObject* module) noexcept {
    std::vector<ostrel::SlotEntry> slots = {
        {Slot::tp_repr, onTextOrEmptyText<PyObject_Repr>}, {Slot::tp_hash, stringHash},
        {Slot::tp_richcompare, richcompareByPyval}, {Slot::nb_add, stringAdd},
        {Slot::nb_remainder, stringRemainder}, {Slot::nb_multiply, stringMultiply},
        {Slot::nb_bool, stringTruth}, {Slot::nb_int, onText<ostrel::compat::toInt>},
        {Slot::nb_float, onText<PyNumber_Float>},
    };
    py2::addStringSlots(slots);
    return readyDataClass(module, StringElementType, &ObjectifiedDataElementType, "ostrel.zezozirov.StringElement",
                          kStringElementDoc, std::move(slots), stringMethods, stringProperties);
}

int readyNoneElement(PyObject* module) noexcept {
    return readyDataClass(module, NoneElementType, &ObjectifiedDataElementType, "ostrel.zezozirov.NoneElement",
                          nullptr,
                          {{Slot::tp_str, noneText}, {Slot::tp_repr, noneText}, {Slot::tp_hash, noneHash},
                           {Slot::tp_richcompare, noneRichcompare}, {Slot::nb_bool, noneTruth}},
                          noneMethods, noneProperties);
}

int readyBoolElement(PyObject* module) noexcept {
    std::vector<ostrel::SlotEntry> slots = {
        {Slot::tp_str, onBoolValue<py2::textFormOf>}, {Slot::tp_repr, onBoolValue<PyObject_Repr>},
        {Slot::tp_hash, boolHash}, {Slot::tp_richcompare, richcompareByPyval},
        {Slot::nb_bool, boolTruth}, {Slot::nb_int, onBoolValue<ostrel::compat::toInt>},
        {Slot::nb_float, onBoolValue<PyNumber_Float>},
    };
    py2::addBoolSlots(slots);
    return readyDataClass(module, BoolElementType, &IntElementType, "ostrel.zezozirov.BoolElement", kBoolElementDoc,
                          std::move(slots), boolMethods, boolProperties);
}

}  // namespace

int readyObjectifiedDataElement(PyObject* module) noexcept {
    return readyDataClass(module, ObjectifiedDataElementType, &ObjectifiedElementType,
                          "ostrel.zezozirov.ObjectifiedDataElement", kObjectifiedDataElementDoc,
                          {{Slot::tp_str, onTextOrEmpty<identity>}, {Slot::tp_repr, onTextOrEmpty<py2::dataReprOf>}},
                          dataMethods, dataProperties);
}

int readyStringNoneBoolElementClasses(PyObject* module) noexcept {
    if (readyStringElement(module) < 0 || readyNoneElement(module) < 0) return -1;
    return readyBoolElement(module);
}

ObjRef _strValueOf(PyObject* obj) noexcept {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) return ObjRef::borrow(obj);
    if (treeTypes.Element && PyObject_TypeCheck(obj, treeTypes.Element)) return textOrEmptyText(obj);
    if (obj == Py_None) return emptyTextString();
    return ObjRef::steal(py2::textFormOf(obj));
}

}  // namespace zezozirov
