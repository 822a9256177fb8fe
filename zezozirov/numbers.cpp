// zezozirov/numbers.cpp: number elements, whose value is parsed from their text at every operation.
#include "data_elements.h"
#include "element.h"
#include "py2/variant.h"

namespace zezozirov {

PyTypeObject NumberElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject IntElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject LongElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject FloatElementType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

const char kSetValueParserDoc[] =
    "Set the function that parses the Python value from a string.\n\n"
    "        Do not use this unless you know what you are doing.\n"
    "        ";

// ------------------------------------------------------------ the record

// value_parser follows the base's record, wherever the tree library ends it.
Py_ssize_t valueParserOffset = 0;

PyObject** valueParserSlot(PyObject* self) noexcept {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + valueParserOffset);
}

// The parser, None while none was set (also for a record that was allocated
// without our tp_new).  Borrowed.
PyObject* valueParserOf(PyObject* self) noexcept {
    PyObject* parser = *valueParserSlot(self);
    return parser ? parser : Py_None;
}


PyTypeObject* baseType() noexcept { return NumberElementType.tp_base; }

PyObject* numberNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* self = baseType()->tp_new(type, args, kwargs);
    if (self) storeValueParser(self, Py_None);
    return self;
}

int numberTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    if (baseType()->tp_traverse) {
        const int result = baseType()->tp_traverse(self, visit, arg);
        if (result) return result;
    }
    Py_VISIT(*valueParserSlot(self));
    return 0;
}

int numberClear(PyObject* self) noexcept {
    if (baseType()->tp_clear) baseType()->tp_clear(self);
    ostrel::clearSlot(valueParserSlot(self));
    return 0;
}

void numberDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    ostrel::clearSlot(valueParserSlot(self));
    baseType()->tp_dealloc(self);
}

// ---------------------------------------------------------------- values

// The interpreter offers a binary slot when either operand's type has it.
// Forward when left is a number element (or its type shares this very slot),
// reflected when right's type is or does.
template <class Slot>
bool takesForwardCase(PyObject* left, Slot PyNumberMethods::*slot, Slot self) noexcept {
    return isNumberElement(left) || typeHasSlot(Py_TYPE(left), slot, self);
}

template <class Slot>
bool takesReflectedCase(PyObject* right, Slot PyNumberMethods::*slot, Slot self) noexcept {
    return PyType_IsSubtype(Py_TYPE(right), &NumberElementType) || typeHasSlot(Py_TYPE(right), slot, self);
}

template <BinaryOp Op, binaryfunc PyNumberMethods::*Slot>
PyObject* binarySlot(PyObject* left, PyObject* right) noexcept {
    return dispatchNumberOperator(Op, Slot, binarySlot<Op, Slot>, left, right).release();
}

// The modulus is passed on unconverted and plays no part in the dispatch.
PyObject* powerOfValues(PyObject* left, PyObject* right, PyObject* modulus) noexcept {
    ObjRef leftValue = ObjRef::steal(_numericValueOf(left));
    if (!leftValue) return nullptr;
    ObjRef rightValue = ObjRef::steal(_numericValueOf(right));
    if (!rightValue) return nullptr;
    return PyNumber_Power(leftValue.get(), rightValue.get(), modulus);
}

PyObject* powerSlot(PyObject* left, PyObject* right, PyObject* modulus) noexcept {
    const ternaryfunc self = powerSlot;
    if (takesForwardCase(left, &PyNumberMethods::nb_power, self)) {
        ObjRef result = ObjRef::steal(powerOfValues(left, right, modulus));
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (takesReflectedCase(right, &PyNumberMethods::nb_power, self)) return powerOfValues(left, right, modulus);
    return returnNotImplemented();
}

// A reflected method: self is the right operand, other the left one.
template <BinaryOp Op>
PyObject* reflectedMethod(PyObject* self, PyObject* other) noexcept {
    return applyToValues(Op, other, self).release();
}

template <BinaryOp Op>
PyObject* forwardMethod(PyObject* self, PyObject* other) noexcept {
    return applyToValues(Op, self, other).release();
}

template <UnaryOp Op>
PyObject* unarySlot(PyObject* self) noexcept {
    ObjRef value = ObjRef::steal(_numericValueOf(self));
    if (!value) return nullptr;
    return Op(value.get());
}

int truthSlot(PyObject* self) noexcept {
    ObjRef value = ObjRef::steal(_numericValueOf(self));
    if (!value) return -1;
    return PyObject_IsTrue(value.get());
}

template <UnaryOp Op>
PyObject* conversionSlot(PyObject* self) noexcept {
    return convertValue(Op, self).release();
}

PyObject* toComplex(PyObject* value) noexcept {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyComplex_Type), value, nullptr);
}

ostrel::compat::HashValue hashSlot(PyObject* self) noexcept {
    ObjRef value = ObjRef::steal(_parseNumber(self));
    if (!value) return -1;
    return PyObject_Hash(value.get());
}

PyObject* richcompareSlot(PyObject* self, PyObject* other, int op) noexcept { return _richcmpPyvals(self, other, op); }

// --------------------------------------------------------------- methods

PyObject* reprMethod(PyObject* self, PyObject*) noexcept { return conversionSlot<PyObject_Repr>(self); }

PyObject* complexMethod(PyObject* self, PyObject*) noexcept { return conversionSlot<toComplex>(self); }

PyObject* setValueParserMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"function", nullptr};
    PyObject* function;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_setValueParser", const_cast<char**>(keywords), &function))
        return nullptr;
    storeValueParser(self, function);
    Py_RETURN_NONE;
}

PyObject* initAsInt(PyObject* self, PyObject*) noexcept {
    storeValueParser(self, reinterpret_cast<PyObject*>(ostrel::compat::intType()));
    Py_RETURN_NONE;
}

// The long type of the Python 2 build, which is int on Python 3.
PyObject* initAsLong(PyObject* self, PyObject*) noexcept {
    storeValueParser(self, reinterpret_cast<PyObject*>(&PyLong_Type));
    Py_RETURN_NONE;
}

PyObject* initAsFloat(PyObject* self, PyObject*) noexcept {
    storeValueParser(self, reinterpret_cast<PyObject*>(&PyFloat_Type));
    Py_RETURN_NONE;
}

PyObject* getPyval(PyObject* self, void*) noexcept { return _parseNumber(self); }

#define ZEZOZIROV_REFLECTED(name, op) \
    {name, reinterpret_cast<PyCFunction>(reflectedMethod<op>), METH_O | METH_COEXIST, nullptr}

// METH_COEXIST: these replace the slot wrappers of the same names.
PyMethodDef numberMethods[] = {
    {"__repr__", reinterpret_cast<PyCFunction>(reprMethod), METH_NOARGS | METH_COEXIST, nullptr},
    ZEZOZIROV_REFLECTED("__radd__", PyNumber_Add),
    ZEZOZIROV_REFLECTED("__rsub__", PyNumber_Subtract),
    ZEZOZIROV_REFLECTED("__rmul__", PyNumber_Multiply),
    ZEZOZIROV_REFLECTED("__rtruediv__", PyNumber_TrueDivide),
    ZEZOZIROV_REFLECTED("__rfloordiv__", PyNumber_FloorDivide),
    ZEZOZIROV_REFLECTED("__rmod__", PyNumber_Remainder),
    ZEZOZIROV_REFLECTED("__rdivmod__", PyNumber_Divmod),
    ZEZOZIROV_REFLECTED("__rlshift__", PyNumber_Lshift),
    {"__rshift__", reinterpret_cast<PyCFunction>(forwardMethod<PyNumber_Rshift>), METH_O | METH_COEXIST, nullptr},
    ZEZOZIROV_REFLECTED("__rrshift__", PyNumber_Rshift),
    ZEZOZIROV_REFLECTED("__rand__", PyNumber_And),
    ZEZOZIROV_REFLECTED("__ror__", PyNumber_Or),
    ZEZOZIROV_REFLECTED("__rxor__", PyNumber_Xor),
    {nullptr, nullptr, 0, nullptr},
};

#undef ZEZOZIROV_REFLECTED

PyGetSetDef numberProperties[] = {
    {const_cast<char*>("pyval"), getPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef setValueParserDef = {"_setValueParser", reinterpret_cast<PyCFunction>(setValueParserMethod),
                                 METH_VARARGS | METH_KEYWORDS, kSetValueParserDoc};
PyMethodDef complexDef = {"__complex__", reinterpret_cast<PyCFunction>(complexMethod), METH_NOARGS, nullptr};
PyMethodDef initAsIntDef = {"_init", reinterpret_cast<PyCFunction>(initAsInt), METH_NOARGS, nullptr};
PyMethodDef initAsLongDef = {"_init", reinterpret_cast<PyCFunction>(initAsLong), METH_NOARGS, nullptr};
PyMethodDef initAsFloatDef = {"_init", reinterpret_cast<PyCFunction>(initAsFloat), METH_NOARGS, nullptr};

PyNumberMethods numberSlots = {};
PyNumberMethods intSlots = {};
PyNumberMethods longSlots = {};

void fillNumberSlots(PyNumberMethods& slots) noexcept {
    using M = PyNumberMethods;
    slots.nb_add = binarySlot<PyNumber_Add, &M::nb_add>;
    slots.nb_subtract = binarySlot<PyNumber_Subtract, &M::nb_subtract>;
    slots.nb_multiply = binarySlot<PyNumber_Multiply, &M::nb_multiply>;
    slots.nb_remainder = binarySlot<PyNumber_Remainder, &M::nb_remainder>;
    slots.nb_divmod = binarySlot<PyNumber_Divmod, &M::nb_divmod>;
    slots.nb_power = powerSlot;
    slots.nb_negative = unarySlot<PyNumber_Negative>;
    slots.nb_positive = unarySlot<PyNumber_Positive>;
    slots.nb_absolute = unarySlot<PyNumber_Absolute>;
    ostrel::compat::setTruthSlot(slots, truthSlot);
    slots.nb_invert = unarySlot<PyNumber_Invert>;
    slots.nb_lshift = binarySlot<PyNumber_Lshift, &M::nb_lshift>;
    slots.nb_rshift = binarySlot<PyNumber_Rshift, &M::nb_rshift>;
    slots.nb_and = binarySlot<PyNumber_And, &M::nb_and>;
    slots.nb_xor = binarySlot<PyNumber_Xor, &M::nb_xor>;
    slots.nb_or = binarySlot<PyNumber_Or, &M::nb_or>;
    slots.nb_int = conversionSlot<ostrel::compat::toInt>;
    slots.nb_float = conversionSlot<PyNumber_Float>;
    slots.nb_floor_divide = binarySlot<PyNumber_FloorDivide, &M::nb_floor_divide>;
    slots.nb_true_divide = binarySlot<PyNumber_TrueDivide, &M::nb_true_divide>;
    py2::addNumberSlots(slots);
}

int readyNumberElement(PyObject* module) noexcept {
    PyTypeObject& type = NumberElementType;
    PyTypeObject* base = &ObjectifiedDataElementType;
    type.tp_name = "ostrel.zezozirov.NumberElement";
    type.tp_base = base;
    valueParserOffset = base->tp_basicsize;
    type.tp_basicsize = base->tp_basicsize + static_cast<Py_ssize_t>(sizeof(PyObject*));
    // value_parser may close a cycle through the element, so the class
    // takes part in the collector even when its base does not.
    type.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    if (!(base->tp_flags & Py_TPFLAGS_HAVE_GC)) type.tp_free = PyObject_GC_Del;
    if (base->tp_new) type.tp_new = numberNew;
    type.tp_dealloc = numberDealloc;
    type.tp_traverse = numberTraverse;
    type.tp_clear = numberClear;
    type.tp_str = conversionSlot<py2::textFormOf>;
    type.tp_repr = conversionSlot<PyObject_Repr>;
    type.tp_hash = hashSlot;
    type.tp_richcompare = richcompareSlot;
    fillNumberSlots(numberSlots);
    type.tp_as_number = &numberSlots;
    type.tp_methods = numberMethods;
    type.tp_getset = numberProperties;
    if (PyType_Ready(&type) < 0) return -1;
    return addClassToModule(module, &type, "NumberElement");
}

// IntElement and LongElement: indexable number elements.
int readyIndexableNumberClass(PyObject* module, PyTypeObject& type, PyNumberMethods& slots, const char* qualifiedName,
                              const char* name) noexcept {
    type.tp_name = qualifiedName;
    type.tp_base = &NumberElementType;
    // Record, collector support and deallocation are NumberElement's.
    type.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    slots.nb_index = conversionSlot<ostrel::compat::toInt>;
    type.tp_as_number = &slots;
    if (PyType_Ready(&type) < 0) return -1;
    return addClassToModule(module, &type, name);
}

int readyFloatElement(PyObject* module) noexcept {
    PyTypeObject& type = FloatElementType;
    type.tp_name = "ostrel.zezozirov.FloatElement";
    type.tp_base = &NumberElementType;
    // Record, collector support and deallocation are NumberElement's.
    type.tp_flags = OSTREL_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    if (PyType_Ready(&type) < 0) return -1;
    return addClassToModule(module, &type, "FloatElement");
}

}  // namespace

int readyNumberElementClasses(PyObject* module) noexcept {
    if (readyNumberElement(module) < 0) return -1;
    if (readyIndexableNumberClass(module, IntElementType, intSlots, "ostrel.zezozirov.IntElement", "IntElement") < 0)
        return -1;
    if (readyIndexableNumberClass(module, LongElementType, longSlots, "ostrel.zezozirov.LongElement", "LongElement") <
        0)
        return -1;
    return readyFloatElement(module);
}

int addNumberElementMethods() noexcept {
    if (addClassMethod(&NumberElementType, &setValueParserDef) < 0 ||
        addClassMethod(&NumberElementType, &complexDef) < 0 || py2::addNumberMethods() < 0)
        return -1;
    if (addClassMethod(&IntElementType, &initAsIntDef) < 0 || addClassMethod(&LongElementType, &initAsLongDef) < 0)
        return -1;
    return addClassMethod(&FloatElementType, &initAsFloatDef);
}

ObjRef applyToValues(BinaryOp op, PyObject* left, PyObject* right) noexcept {
    ObjRef leftValue = ObjRef::steal(_numericValueOf(left));
    if (!leftValue) return nullptr;
    ObjRef rightValue = ObjRef::steal(_numericValueOf(right));
    if (!rightValue) return nullptr;
    return ObjRef::steal(op(leftValue.get(), rightValue.get()));
}

ObjRef dispatchNumberOperator(BinaryOp op, binaryfunc PyNumberMethods::*slot, binaryfunc self, PyObject* left,
                              PyObject* right) noexcept {
    if (takesForwardCase(left, slot, self)) {
        ObjRef result = applyToValues(op, left, right);
        if (!result || result.get() != Py_NotImplemented) return result;
    }
    if (takesReflectedCase(right, slot, self)) return applyToValues(op, left, right);
    return ObjRef::steal(returnNotImplemented());
}

// Conversions work on the parsed value itself.
ObjRef convertValue(UnaryOp op, PyObject* element) noexcept {
    ObjRef value = ObjRef::steal(_parseNumber(element));
    if (!value) return nullptr;
    return ObjRef::steal(op(value.get()));
}

void storeValueParser(PyObject* numberElement, PyObject* parser) noexcept {
    Py_INCREF(parser);
    ostrel::replaceSlot(valueParserSlot(numberElement), parser);
}

PyObject* _parseNumber(PyObject* element) noexcept {
    ObjRef text = ObjRef::steal(textOfElement(element));
    if (!text) return nullptr;
    // The parser may replace itself while it runs.
    ObjRef parser = ObjRef::borrow(valueParserOf(element));
    return PyObject_CallFunctionObjArgs(parser.get(), text.get(), nullptr);
}

PyObject* _numericValueOf(PyObject* obj) noexcept {
    if (isNumberElement(obj)) return _parseNumber(obj);
    return pyvalOrSelf(obj);
}

PyObject* pyvalOrSelf(PyObject* obj) noexcept {
    PyObject* value = PyObject_GetAttrString(obj, "pyval");
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    Py_INCREF(obj);
    return obj;
}

PyObject* _richcmpPyvals(PyObject* left, PyObject* right, int op) noexcept {
    ObjRef leftValue = ObjRef::steal(pyvalOrSelf(left));
    if (!leftValue) return nullptr;
    ObjRef rightValue = ObjRef::steal(pyvalOrSelf(right));
    if (!rightValue) return nullptr;
    return PyObject_RichCompare(leftValue.get(), rightValue.get(), op);
}

}  // namespace zezozirov
