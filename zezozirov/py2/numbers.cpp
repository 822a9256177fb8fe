// zezozirov/py2/numbers.cpp: classic division and the long, octal and hexadecimal conversions of number elements.
#include "py2/variant.h"

#include "data_elements.h"

namespace zezozirov {
namespace py2 {

namespace {

// The forward __div__ and the reflected __rdiv__, dispatched as every number
// operator is; two integer values give the floor quotient.  Under true
// division the interpreter calls nb_true_divide instead.
PyObject* classicDivideSlot(PyObject* left, PyObject* right) noexcept {
    return dispatchNumberOperator(PyNumber_Divide, &PyNumberMethods::nb_divide, classicDivideSlot, left, right)
        .release();
}

// self is the right operand, other the left one, converted first.
PyObject* reflectedClassicDivideMethod(PyObject* self, PyObject* other) noexcept {
    return applyToValues(PyNumber_Divide, other, self).release();
}

// hex() and oct() as the interpreter's builtins apply them: the value's own
// slot, or the builtin's TypeError when its type has none (a float).  The
// builtin that called us checks the type of the result.
template <unaryfunc PyNumberMethods::*Slot>
PyObject* convertLikeBuiltin(PyObject* value, const char* message) noexcept {
    PyNumberMethods* slots = Py_TYPE(value)->tp_as_number;
    if (!slots || !(slots->*Slot)) {
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    return (slots->*Slot)(value);
}

PyObject* octOf(PyObject* value) noexcept {
    return convertLikeBuiltin<&PyNumberMethods::nb_oct>(value, "oct() argument can't be converted to oct");
}

PyObject* hexOf(PyObject* value) noexcept {
    return convertLikeBuiltin<&PyNumberMethods::nb_hex>(value, "hex() argument can't be converted to hex");
}

template <UnaryOp Op>
PyObject* conversionSlot(PyObject* self) noexcept {
    return convertValue(Op, self).release();
}

}  // namespace

void addNumberSlots(std::vector<ostrel::SlotEntry>& slots) noexcept {
    using ostrel::Slot;
    slots.push_back({Slot::nb_divide, classicDivideSlot});
    slots.push_back({Slot::nb_long, conversionSlot<PyNumber_Long>});
    slots.push_back({Slot::nb_oct, conversionSlot<octOf>});
    slots.push_back({Slot::nb_hex, conversionSlot<hexOf>});
}

PyMethodDef classicDivisionMethod() noexcept {
    return {"__rdiv__", reinterpret_cast<PyCFunction>(reflectedClassicDivideMethod), METH_O | METH_COEXIST, nullptr};
}

}  // namespace py2
}  // namespace zezozirov
