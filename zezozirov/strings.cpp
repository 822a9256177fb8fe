// zezozirov/strings.cpp: the data element base class and the string, None and boolean elements.
#include "data_elements.h"
#include "element.h"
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
PyObject* emptyNativeString() noexcept { return ostrel::compat::textFromUtf8("", 0); }
PyObject* emptyTextString() noexcept { return PyUnicode_FromStringAndSize("", 0); }

template <PyObject* (*Empty)()>
PyObject* textOr(PyObject* element) noexcept {
    ObjRef text = ObjRef::steal(textOfElement(element));
    if (!text || text.get() != Py_None) return text.release();
    return Empty();
}

// The element's text, or the empty native string when it has none.
PyObject* textOrEmpty(PyObject* element) noexcept { return textOr<emptyNativeString>(element); }

// The element's text, or the empty text string when it has none.
PyObject* textOrEmptyText(PyObject* element) noexcept { return textOr<emptyTextString>(element); }

// Op applied to what Read gives for the element.
template <UnaryOp Read, UnaryOp Op>
PyObject* onValue(PyObject* self) noexcept {
    ObjRef value = ObjRef::steal(Read(self));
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
    return _richcmpPyvals(self, other, op);
}

// A slot function as a method of no arguments.  The method calls its own
// class's function, never the type's slot, so a subclass that overrides
// __repr__ and calls the base's does not recurse.
template <reprfunc F>
PyObject* asMethod(PyObject* self, PyObject*) noexcept {
    return F(self);
}

// --------------------------------------------------- ObjectifiedDataElement

PyObject* dataPyval(PyObject* self, void*) noexcept { return textOfElement(self); }

PyObject* setTextMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"s", nullptr};
    PyObject* text;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_setText", const_cast<char**>(keywords), &text)) return nullptr;
    xmlNode* node = nodeOrRaise(self);
    if (!node || tree.setNodeText(node, text) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef dataMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<onTextOrEmpty<py2::dataReprOf>>), METH_NOARGS | METH_COEXIST,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef dataProperties[] = {
    {const_cast<char*>("pyval"), dataPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef setTextDef = {"_setText", reinterpret_cast<PyCFunction>(setTextMethod), METH_VARARGS | METH_KEYWORDS,
                          kSetTextDoc};

// ------------------------------------------------------------ StringElement

PyObject* stringPyval(PyObject* self, void*) noexcept { return textOrEmptyText(self); }

ostrel::compat::HashValue stringHash(PyObject* self) noexcept {
    ObjRef text = ObjRef::steal(textOrEmptyText(self));
    if (!text) return -1;
    return PyObject_Hash(text.get());
}

int stringTruth(PyObject* self) noexcept {
    ObjRef text = ObjRef::steal(textOrEmpty(self));
    if (!text) return -1;
    return PyObject_IsTrue(text.get());
}

PyObject* strlenMethod(PyObject* self, PyObject*) noexcept {
    ObjRef text = ObjRef::steal(textOrEmpty(self));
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
PyObject* concatenate(PyObject* left, PyObject* right, bool leftFirst) noexcept {
    ObjRef first = ObjRef::steal(_strValueOf(leftFirst ? left : right));
    if (!first) return nullptr;
    ObjRef second = ObjRef::steal(_strValueOf(leftFirst ? right : left));
    if (!second) return nullptr;
    return leftFirst ? PyNumber_Add(first.get(), second.get()) : PyNumber_Add(second.get(), first.get());
}

PyObject* stringAdd(PyObject* left, PyObject* right) noexcept {
    if (stringTakesForward(left, &PyNumberMethods::nb_add, stringAdd)) {
        ObjRef result = ObjRef::steal(concatenate(left, right, true));
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (stringTakesReflected(right, &PyNumberMethods::nb_add, stringAdd)) return concatenate(left, right, false);
    return returnNotImplemented();
}

PyObject* reflectedAddMethod(PyObject* self, PyObject* other) noexcept { return concatenate(other, self, false); }

// The text of the string element on one side repeated by the numeric value
// of the other, the left operand read first.
PyObject* repeatTextOnLeft(PyObject* left, PyObject* right) noexcept {
    ObjRef text = ObjRef::steal(textOrEmpty(left));
    if (!text) return nullptr;
    ObjRef count = ObjRef::steal(_numericValueOf(right));
    if (!count) return nullptr;
    return PyNumber_Multiply(text.get(), count.get());
}

PyObject* repeatTextOnRight(PyObject* left, PyObject* right) noexcept {
    ObjRef count = ObjRef::steal(_numericValueOf(left));
    if (!count) return nullptr;
    ObjRef text = ObjRef::steal(textOrEmpty(right));
    if (!text) return nullptr;
    return PyNumber_Multiply(count.get(), text.get());
}

PyObject* forwardMultiply(PyObject* left, PyObject* right) noexcept {
    if (isStringElement(left)) return repeatTextOnLeft(left, right);
    if (isStringElement(right)) return repeatTextOnRight(left, right);
    return returnNotImplemented();
}

PyObject* stringMultiply(PyObject* left, PyObject* right) noexcept {
    if (stringTakesForward(left, &PyNumberMethods::nb_multiply, stringMultiply)) {
        ObjRef result = ObjRef::steal(forwardMultiply(left, right));
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (stringTakesReflected(right, &PyNumberMethods::nb_multiply, stringMultiply))
        return repeatTextOnRight(left, right);
    return returnNotImplemented();
}

PyObject* reflectedMultiplyMethod(PyObject* self, PyObject* other) noexcept { return repeatTextOnRight(other, self); }

// The element's text is the format; the right operand is passed unconverted.
// left is a string element here, so its string value is its text, and a
// missing text formats as the empty native string.
PyObject* formatWithText(PyObject* left, PyObject* right) noexcept {
    ObjRef format = ObjRef::steal(textOrEmpty(left));
    if (!format) return nullptr;
    return PyNumber_Remainder(format.get(), right);
}

// With only the right operand a string element, the base class's remainder
// (none of ours; whatever the tree library's element class has) decides.
PyObject* baseRemainder(PyObject* left, PyObject* right) noexcept {
    PyNumberMethods* baseSlots = StringElementType.tp_base->tp_as_number;
    if (baseSlots && baseSlots->nb_remainder) return baseSlots->nb_remainder(left, right);
    return returnNotImplemented();
}

PyObject* stringRemainder(PyObject* left, PyObject* right) noexcept {
    if (stringTakesForward(left, &PyNumberMethods::nb_remainder, stringRemainder)) {
        ObjRef result = ObjRef::steal(formatWithText(left, right));
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (stringTakesReflected(right, &PyNumberMethods::nb_remainder, stringRemainder))
        return baseRemainder(left, right);
    return returnNotImplemented();
}

PyMethodDef stringMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<onTextOrEmptyText<PyObject_Repr>>), METH_NOARGS | METH_COEXIST,
     nullptr},
    {"__radd__", reinterpret_cast<PyCFunction>(reflectedAddMethod), METH_O | METH_COEXIST, nullptr},
    {"__rmul__", reinterpret_cast<PyCFunction>(reflectedMultiplyMethod), METH_O | METH_COEXIST, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef stringProperties[] = {
    {const_cast<char*>("pyval"), stringPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef strlenDef = {"strlen", reinterpret_cast<PyCFunction>(strlenMethod), METH_NOARGS, nullptr};
PyMethodDef stringComplexDef = {"__complex__", reinterpret_cast<PyCFunction>(stringComplexMethod), METH_NOARGS,
                                nullptr};

PyNumberMethods stringSlots = {};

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

PyNumberMethods noneSlots = {};

// -------------------------------------------------------------- BoolElement

// The element's own operations parse its text directly; only the inherited
// number operations go through value_parser.
PyObject* boolValue(PyObject* self) noexcept {
    ObjRef text = ObjRef::steal(textOfElement(self));
    if (!text) return nullptr;
    return _parseBool(text.get());
}

template <UnaryOp Op>
PyObject* onBoolValue(PyObject* self) noexcept {
    return onValue<boolValue, Op>(self);
}

PyObject* boolPyval(PyObject* self, void*) noexcept { return boolValue(self); }

ostrel::compat::HashValue boolHash(PyObject* self) noexcept {
    ObjRef value = ObjRef::steal(boolValue(self));
    if (!value) return -1;
    return PyObject_Hash(value.get());
}

int boolTruth(PyObject* self) noexcept {
    ObjRef value = ObjRef::steal(boolValue(self));
    if (!value) return -1;
    return value.get() == Py_True;
}

PyObject* boolInitMethod(PyObject* self, PyObject*) noexcept {
    ObjRef parser = ObjRef::steal(newParseBoolCallable());
    if (!parser) return nullptr;
    storeValueParser(self, parser.get());
    Py_RETURN_NONE;
}

PyMethodDef boolMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(asMethod<onBoolValue<PyObject_Repr>>), METH_NOARGS | METH_COEXIST,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef boolProperties[] = {
    {const_cast<char*>("pyval"), boolPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef boolInitDef = {"_init", reinterpret_cast<PyCFunction>(boolInitMethod), METH_NOARGS, nullptr};

PyNumberMethods boolSlots = {};

// ------------------------------------------------------------------ readying

// A data element class without fields of its own: record, allocation and
// collector support come from the base.
void describeClass(PyTypeObject& type, PyTypeObject* base, const char* name, const char* doc) noexcept {
    type.tp_name = name;
    type.tp_doc = doc;
    type.tp_base = base;
    type.tp_basicsize = base->tp_basicsize;
    type.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
}

int readyAndAdd(PyObject* module, PyTypeObject& type, const char* name) noexcept {
    if (PyType_Ready(&type) < 0) return -1;
    return addClassToModule(module, &type, name);
}

int readyStringElement(PyObject* module) noexcept {
    PyTypeObject& type = StringElementType;
    describeClass(type, &ObjectifiedDataElementType, "ostrel.zezozirov.StringElement", kStringElementDoc);
    type.tp_repr = onTextOrEmptyText<PyObject_Repr>;
    type.tp_hash = stringHash;
    type.tp_richcompare = richcompareByPyval;
    stringSlots.nb_add = stringAdd;
    stringSlots.nb_remainder = stringRemainder;
    stringSlots.nb_multiply = stringMultiply;
    ostrel::compat::setTruthSlot(stringSlots, stringTruth);
    stringSlots.nb_int = onText<ostrel::compat::toInt>;
    stringSlots.nb_float = onText<PyNumber_Float>;
    py2::addStringSlots(stringSlots);
    type.tp_as_number = &stringSlots;
    type.tp_methods = stringMethods;
    type.tp_getset = stringProperties;
    return readyAndAdd(module, type, "StringElement");
}

int readyNoneElement(PyObject* module) noexcept {
    PyTypeObject& type = NoneElementType;
    describeClass(type, &ObjectifiedDataElementType, "ostrel.zezozirov.NoneElement", nullptr);
    type.tp_str = noneText;
    type.tp_repr = noneText;
    type.tp_hash = noneHash;
    type.tp_richcompare = noneRichcompare;
    ostrel::compat::setTruthSlot(noneSlots, noneTruth);
    type.tp_as_number = &noneSlots;
    type.tp_methods = noneMethods;
    type.tp_getset = noneProperties;
    return readyAndAdd(module, type, "NoneElement");
}

int readyBoolElement(PyObject* module) noexcept {
    PyTypeObject& type = BoolElementType;
    describeClass(type, &IntElementType, "ostrel.zezozirov.BoolElement", kBoolElementDoc);
    type.tp_str = onBoolValue<py2::textFormOf>;
    type.tp_repr = onBoolValue<PyObject_Repr>;
    type.tp_hash = boolHash;
    type.tp_richcompare = richcompareByPyval;
    ostrel::compat::setTruthSlot(boolSlots, boolTruth);
    boolSlots.nb_int = onBoolValue<ostrel::compat::toInt>;
    boolSlots.nb_float = onBoolValue<PyNumber_Float>;
    py2::addBoolSlots(boolSlots);
    type.tp_as_number = &boolSlots;
    type.tp_methods = boolMethods;
    type.tp_getset = boolProperties;
    return readyAndAdd(module, type, "BoolElement");
}

}  // namespace

int readyObjectifiedDataElement(PyObject* module) noexcept {
    PyTypeObject& type = ObjectifiedDataElementType;
    describeClass(type, &ObjectifiedElementType, "ostrel.zezozirov.ObjectifiedDataElement",
                  kObjectifiedDataElementDoc);
    type.tp_str = onTextOrEmpty<identity>;
    type.tp_repr = onTextOrEmpty<py2::dataReprOf>;
    type.tp_methods = dataMethods;
    type.tp_getset = dataProperties;
    return readyAndAdd(module, type, "ObjectifiedDataElement");
}

int readyStringNoneBoolElementClasses(PyObject* module) noexcept {
    if (readyStringElement(module) < 0 || readyNoneElement(module) < 0) return -1;
    return readyBoolElement(module);
}

int addObjectifiedDataElementMethods() noexcept { return addClassMethod(&ObjectifiedDataElementType, &setTextDef); }

int addStringBoolElementMethods() noexcept {
    if (addClassMethod(&StringElementType, &strlenDef) < 0 || addClassMethod(&StringElementType, &stringComplexDef) < 0)
        return -1;
    return addClassMethod(&BoolElementType, &boolInitDef);
}

PyObject* _strValueOf(PyObject* obj) noexcept {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        Py_INCREF(obj);
        return obj;
    }
    PyObject* elementType = reinterpret_cast<PyObject*>(treeTypes.Element);
    if (elementType && PyType_Check(elementType) && PyObject_TypeCheck(obj, treeTypes.Element))
        return textOrEmptyText(obj);
    if (obj == Py_None) return emptyTextString();
    return py2::textFormOf(obj);
}

}  // namespace zezozirov
