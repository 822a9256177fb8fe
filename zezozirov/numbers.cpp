// zezozirov/numbers.cpp: number elements, whose value is parsed from their text at every operation.
#include "data_elements.h"

#include <utility>
#include <vector>

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "py2/variant.h"

namespace zezozirov {

// Gives elements the behaviour of Python numbers: an operator reads the element's text, hands it
// to the parser stored in the element and computes with what the parser returns. Binary operators
// run through dispatchNumberOperator and applyToValues, conversions through convertValue,
// comparisons through _richcmpPyvals; the outcome is passed back as Python's own operation gave
// it. The parser slot lies behind the base's record. readyNumberElementClasses has to run first,
// since it sets the slot's offset and the base type used throughout, and storeValueParser must
// then supply a callable before a value can be read.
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

// Valid only for number elements and only once readyNumberElement has set the offset; on a smaller
// record the address would lie past its end.
PyObject** valueParserSlot(PyObject* self) noexcept {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + valueParserOffset);
}

// The parser, None while none was set (also for a record that was allocated
// without our tp_new).  Borrowed.
PyObject* valueParserOf(PyObject* self) noexcept {
    // With None as the result, _parseNumber goes on to call None, so reading a value before a
    // parser is set raises TypeError.
    PyObject* parser = *valueParserSlot(self);
    return parser ? parser : Py_None;
}


// The base of NumberElement itself, not of the object's own type: for an IntElement the latter is
// NumberElement, and slots chaining to it would call themselves without end.
PyTypeObject* baseType() noexcept { return NumberElementType.tp_base; }

PyObject* numberNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    // The base allocates for the type actually requested, so a subclass instance gets its full
    // size. On failure its error is passed on and no slot is touched.
    PyObject* self = baseType()->tp_new(type, args, kwargs);
    if (self) storeValueParser(self, Py_None);
    return self;
}

int numberTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    // The base's references are visited first, and a nonzero result ends the walk at once, as the
    // collector's protocol demands. Leaving out the parser below would hide a cycle such as
    // element, bound method, element.
    if (baseType()->tp_traverse) {
        const int result = baseType()->tp_traverse(self, visit, arg);
        if (result) return result;
    }
    Py_VISIT(*valueParserSlot(self));
    return 0;
}

int numberClear(PyObject* self) noexcept {
    // The object may still be reached after this, which is why valueParserOf has to cope with an
    // empty slot.
    if (baseType()->tp_clear) baseType()->tp_clear(self);
    ostrel::clearSlot(valueParserSlot(self));
    return 0;
}

void numberDealloc(PyObject* self) noexcept {
    // Untracking comes first so that a collection started while the parser is released cannot
    // traverse a half-dismantled element. The base's tp_dealloc comes last because the memory
    // holding the slot is gone after it.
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

// One instantiation per operator. Each hands its own address to the dispatch as self, which is how
// a type carrying this slot is told from one with its own, such as int.
template <BinaryOp Op, binaryfunc PyNumberMethods::*Slot>
PyObject* binarySlot(PyObject* left, PyObject* right) noexcept {
    return dispatchNumberOperator(Op, Slot, binarySlot<Op, Slot>, left, right).release();
}

// The modulus is passed on unconverted and plays no part in the dispatch.
ObjRef powerOfValues(PyObject* left, PyObject* right, PyObject* modulus) noexcept {
    ObjRef leftValue = _numericValueOf(left);
    if (!leftValue) return nullptr;
    ObjRef rightValue = _numericValueOf(right);
    if (!rightValue) return nullptr;
    return ObjRef::steal(PyNumber_Power(leftValue.get(), rightValue.get(), modulus));
}

// The three-operand twin of dispatchNumberOperator, needed because a BinaryOp cannot carry the
// modulus. For pow(element, 2, 5) with text 7 the values 7 and 2 are taken, and the result is 49
// modulo 5, which is 4.
PyObject* powerSlot(PyObject* left, PyObject* right, PyObject* modulus) noexcept {
    const ternaryfunc self = powerSlot;
    if (takesForwardCase(left, &PyNumberMethods::nb_power, self)) {
        ObjRef result = powerOfValues(left, right, modulus);
        if (!result || result.get() != Py_NotImplemented) return result.release();
    }
    if (takesReflectedCase(right, &PyNumberMethods::nb_power, self))
        return powerOfValues(left, right, modulus).release();
    // Reached when neither operand qualifies, for instance when only the modulus is a number
    // element.
    return returnNotImplemented();
}

// A reflected method: self is the right operand, other the left one.
template <BinaryOp Op>
PyObject* reflectedMethod(PyObject* self, PyObject* other) noexcept {
    // The operands are swapped back into written order, which matters for the operators that do
    // not commute: with text 3, element.__rsub__(10) computes 10 - 3 and gives 7.
    return applyToValues(Op, other, self).release();
}

template <BinaryOp Op>
PyObject* forwardMethod(PyObject* self, PyObject* other) noexcept {
    return applyToValues(Op, self, other).release();
}

template <UnaryOp Op>
PyObject* unarySlot(PyObject* self) noexcept {
    // The parsed value is released on return, so Op must give a reference of its own, as the
    // PyNumber functions do. Negating an element with text 3 yields the plain number -3, not an
    // element.
    ObjRef value = _numericValueOf(self);
    if (!value) return nullptr;
    return Op(value.get());
}

int truthSlot(PyObject* self) noexcept {
    ObjRef value = _numericValueOf(self);
    // -1 reports the parser's error and must stay distinct from 0, which means false, as for the
    // text 0 under an int parser.
    if (!value) return -1;
    return PyObject_IsTrue(value.get());
}

// Adapts one conversion to the slot signature; str, repr, int, float, index and complex share it
// and differ only in Op.
template <UnaryOp Op>
PyObject* conversionSlot(PyObject* self) noexcept {
    return convertValue(Op, self).release();
}

// Calls the complex type itself, so a value of 5 becomes (5+0j) and a value it cannot convert
// raises its usual error.
PyObject* toComplex(PyObject* value) noexcept {
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyComplex_Type), value, nullptr);
}

// Hashes the value and not the text, to agree with richcompareSlot: under an int parser the texts
// 7 and 007 are equal and hash alike. The hash changes with the text or parser, so an element used
// as a dictionary key must keep both.
ostrel::compat::HashValue hashSlot(PyObject* self) noexcept {
    ObjRef value = _parseNumber(self);
    if (!value) return -1;
    return PyObject_Hash(value.get());
}

PyObject* richcompareSlot(PyObject* self, PyObject* other, int op) noexcept {
    return _richcmpPyvals(self, other, op).release();
}

// --------------------------------------------------------------- methods

PyObject* reprMethod(PyObject* self, PyObject*) noexcept { return conversionSlot<PyObject_Repr>(self); }

// Python has no type slot for complex, so complex(element) finds this conversion through the
// __complex__ method.
PyObject* complexMethod(PyObject* self, PyObject*) noexcept { return conversionSlot<toComplex>(self); }

const ostrel::Signature kSetValueParser{"_setValueParser", {ostrel::arg("function")}};

PyObject* setValueParserMethod(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* function = nullptr;
    if (!kSetValueParser.parse(args, kwargs, function)) return nullptr;
    storeValueParser(self, function);
    Py_RETURN_NONE;
}

// Replaces the None left by numberNew. The three subclasses each bind the name _init to their own
// parser, so the same call suits any of them.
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

// Parses anew at each read. Comparisons come here through the attribute lookup in pyvalOrSelf, so
// a subclass that overrides pyval changes them, whereas conversions and the hash call _parseNumber
// directly.
PyObject* getPyval(PyObject* self, void*) noexcept { return _parseNumber(self).release(); }

// Lets the table name the plain operation beside each reflected method; reflectedMethod does the
// swapping.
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
    kSetValueParser.methodWithDoc(setValueParserMethod, kSetValueParserDoc),
    {"__complex__", reinterpret_cast<PyCFunction>(complexMethod), METH_NOARGS, nullptr},
    py2::classicDivisionMethod(),
    {nullptr, nullptr, 0, nullptr},
};

#undef ZEZOZIROV_REFLECTED

PyGetSetDef numberProperties[] = {
    {const_cast<char*>("pyval"), getPyval, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef intMethods[] = {
    {"_init", reinterpret_cast<PyCFunction>(initAsInt), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef longMethods[] = {
    {"_init", reinterpret_cast<PyCFunction>(initAsLong), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef floatMethods[] = {
    {"_init", reinterpret_cast<PyCFunction>(initAsFloat), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

using ostrel::Slot;
using M = PyNumberMethods;

int readyNumberElement(PyObject* module) noexcept {
    PyTypeObject* base = &ObjectifiedDataElementType;
    // The base's size has to be final by now. Were it 48 bytes, the parser would sit at offset 48
    // and, with 8-byte pointers, the new record would be 56 bytes long; this offset and the size
    // given to readyType must change together.
    valueParserOffset = base->tp_basicsize;
    std::vector<ostrel::SlotEntry> slots = {
        {Slot::tp_dealloc, numberDealloc},
        {Slot::tp_traverse, numberTraverse},
        {Slot::tp_clear, numberClear},
        {Slot::tp_str, conversionSlot<py2::textFormOf>},
        {Slot::tp_repr, conversionSlot<PyObject_Repr>},
        {Slot::tp_hash, hashSlot},
        {Slot::tp_richcompare, richcompareSlot},
        {Slot::nb_add, binarySlot<PyNumber_Add, &M::nb_add>},
        {Slot::nb_subtract, binarySlot<PyNumber_Subtract, &M::nb_subtract>},
        {Slot::nb_multiply, binarySlot<PyNumber_Multiply, &M::nb_multiply>},
        {Slot::nb_remainder, binarySlot<PyNumber_Remainder, &M::nb_remainder>},
        {Slot::nb_divmod, binarySlot<PyNumber_Divmod, &M::nb_divmod>},
        {Slot::nb_power, powerSlot},
        {Slot::nb_negative, unarySlot<PyNumber_Negative>},
        {Slot::nb_positive, unarySlot<PyNumber_Positive>},
        {Slot::nb_absolute, unarySlot<PyNumber_Absolute>},
        {Slot::nb_bool, truthSlot},
        {Slot::nb_invert, unarySlot<PyNumber_Invert>},
        {Slot::nb_lshift, binarySlot<PyNumber_Lshift, &M::nb_lshift>},
        {Slot::nb_rshift, binarySlot<PyNumber_Rshift, &M::nb_rshift>},
        {Slot::nb_and, binarySlot<PyNumber_And, &M::nb_and>},
        {Slot::nb_xor, binarySlot<PyNumber_Xor, &M::nb_xor>},
        {Slot::nb_or, binarySlot<PyNumber_Or, &M::nb_or>},
        {Slot::nb_int, conversionSlot<ostrel::compat::toInt>},
        {Slot::nb_float, conversionSlot<PyNumber_Float>},
        {Slot::nb_floor_divide, binarySlot<PyNumber_FloorDivide, &M::nb_floor_divide>},
        {Slot::nb_true_divide, binarySlot<PyNumber_TrueDivide, &M::nb_true_divide>},
    };
    py2::addNumberSlots(slots);
    // Objects of a collected type have a header in front of them, so they must be freed with
    // PyObject_GC_Del; a free function meant for uncollected objects would be given the wrong
    // address.
    if (!(base->tp_flags & Py_TPFLAGS_HAVE_GC)) slots.push_back({Slot::tp_free, PyObject_GC_Del});
    // numberNew calls the base's tp_new without a test, so it is installed only where there is
    // one.
    if (base->tp_new) slots.push_back({Slot::tp_new, numberNew});
    // value_parser may close a cycle through the element, so the class
    // takes part in the collector even when its base does not.
    if (ostrel::readyType(NumberElementType,
                          {"ostrel.zezozirov.NumberElement", nullptr, Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, base,
                           base->tp_basicsize + static_cast<Py_ssize_t>(sizeof(PyObject*)), slots, numberMethods,
                           numberProperties, nullptr, {}, 0}) < 0)
        return -1;
    return ostrel::addType(module, &NumberElementType);
}

// Record, collector support and deallocation of the subclasses are
// NumberElement's.
int readyNumberSubclass(PyObject* module, PyTypeObject& type, const char* name, std::vector<ostrel::SlotEntry> slots,
                        PyMethodDef* methods) noexcept {
    // Size 0 and the missing collector flag are deliberate: Python inherits both from the base,
    // along with traverse and clear, if the subclass defines none of them itself.
    if (ostrel::readyType(type, {name, nullptr, Py_TPFLAGS_BASETYPE, &NumberElementType, 0, std::move(slots),
                                 methods, nullptr, nullptr, {}, 0}) < 0)
        return -1;
    return ostrel::addType(module, &type);
}

}  // namespace

// IntElement and LongElement are indexable number elements.
int readyNumberElementClasses(PyObject* module) noexcept {
    // Lets such an element stand where Python wants an index: with text 2 it selects the third
    // item of a list. FloatElement gets no such slot and is refused there.
    const ostrel::SlotEntry index = {Slot::nb_index, conversionSlot<ostrel::compat::toInt>};
    // NumberElement must be ready before the subclasses that name it as their base. The chain
    // stops at the first failure and leaves its exception set.
    if (readyNumberElement(module) < 0 ||
        readyNumberSubclass(module, IntElementType, "ostrel.zezozirov.IntElement", {index}, intMethods) < 0 ||
        readyNumberSubclass(module, LongElementType, "ostrel.zezozirov.LongElement", {index}, longMethods) < 0)
        return -1;
    return readyNumberSubclass(module, FloatElementType, "ostrel.zezozirov.FloatElement", {}, floatMethods);
}

// Left is converted before right, and if its parser fails, right is never read. With the text 3 on
// the left and 4 on the right, PyNumber_Add receives 3 and 4 and returns 7.
ObjRef applyToValues(BinaryOp op, PyObject* left, PyObject* right) noexcept {
    ObjRef leftValue = _numericValueOf(left);
    if (!leftValue) return nullptr;
    ObjRef rightValue = _numericValueOf(right);
    if (!rightValue) return nullptr;
    return ObjRef::steal(op(leftValue.get(), rightValue.get()));
}

ObjRef dispatchNumberOperator(BinaryOp op, binaryfunc PyNumberMethods::*slot, binaryfunc self, PyObject* left,
                              PyObject* right) noexcept {
    if (takesForwardCase(left, slot, self)) {
        ObjRef result = applyToValues(op, left, right);
        // An error ends the dispatch here; only a NotImplemented result moves on to the reflected
        // test, where both operands are parsed again.
        if (!result || result.get() != Py_NotImplemented) return result;
    }
    // For 5 + element with text 3, int is no forward case, so the sum is formed here. The operands
    // keep their written order, since the interpreter passes them to the slot that way.
    if (takesReflectedCase(right, slot, self)) return applyToValues(op, left, right);
    return ObjRef::borrow(Py_NotImplemented);
}

// Conversions work on the parsed value itself.
ObjRef convertValue(UnaryOp op, PyObject* element) noexcept {
    ObjRef value = _parseNumber(element);
    if (!value) return nullptr;
    return ObjRef::steal(op(value.get()));
}

// Accepts any object, callable or not; an unsuitable one shows only when _parseNumber calls it.
// The new reference is taken before the old one is dropped, so storing the parser already held
// cannot destroy it.
void storeValueParser(PyObject* numberElement, PyObject* parser) noexcept {
    Py_INCREF(parser);
    ostrel::replaceSlot(valueParserSlot(numberElement), parser);
}

ObjRef _parseNumber(PyObject* element) noexcept {
    ObjRef text = textOfElement(element);
    if (!text) return nullptr;
    // The parser may replace itself while it runs.
    ObjRef parser = ObjRef::borrow(valueParserOf(element));
    // Errors from the parser, such as ValueError from int for the text abc, reach the caller
    // unchanged. The result may be of any type, as nothing here requires a number.
    return ObjRef::steal(PyObject_CallFunctionObjArgs(parser.get(), text.get(), nullptr));
}

ObjRef _numericValueOf(PyObject* obj) noexcept {
    // Number elements are parsed directly, past any overriding pyval attribute; other operands
    // give their pyval if they have one.
    if (isNumberElement(obj)) return _parseNumber(obj);
    return pyvalOrSelf(obj);
}

ObjRef pyvalOrSelf(PyObject* obj) noexcept {
    ObjRef value = ObjRef::steal(PyObject_GetAttrString(obj, "pyval"));
    // Only a missing attribute means that the object is its own value, as for a plain int. Any
    // other exception, for example a ValueError from parsing, is returned as a failure rather than
    // hidden.
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
    PyErr_Clear();
    return ObjRef::borrow(obj);
}

// Both sides go through pyval, so two elements compare by value: with an int and a float parser,
// the texts 1 and 1.0 are equal. The op code is passed on as it is because the sides are not
// swapped.
ObjRef _richcmpPyvals(PyObject* left, PyObject* right, int op) noexcept {
    ObjRef leftValue = pyvalOrSelf(left);
    if (!leftValue) return nullptr;
    ObjRef rightValue = pyvalOrSelf(right);
    if (!rightValue) return nullptr;
    return ObjRef::steal(PyObject_RichCompare(leftValue.get(), rightValue.get(), op));
}

}  // namespace zezozirov
