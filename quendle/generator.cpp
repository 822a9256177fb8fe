// quendle/generator.cpp: the module's generator type, native code that follows the generator protocol.
#include "quendle/internal.h"

#include "ostrel/types.h"

#include <cstddef>

namespace quendle {

namespace {

// Gives a native GeneratorCode object the Python generator interface of iteration, send, throw and
// close. Iteration and send() go through advance, which resumes the code once and returns what it
// yields, or calls finish when it ends or fails. The generator owns its code, and a null code
// pointer marks it as finished for every method. The running flag keeps the code from being
// re-entered or deleted while resume() is on the stack. readyGeneratorType must succeed before
// newGenerator creates instances.
struct Generator {
    PyObject_HEAD
    GeneratorCode* code;  // null once the generator has finished
    PyObject* name;
    PyObject* qualname;
    PyObject* weakrefs;
    // Set by the first advance and not reset. It lets send() refuse an early value and throw()
    // tell a suspended generator from one that has not begun.
    bool started;
    // True just for the duration of resume().
    bool running;
};

PyTypeObject GeneratorType = {PyVarObject_HEAD_INIT(nullptr, 0)};

constexpr const char* kAlreadyExecuting = "generator already executing";

Generator* asGenerator(PyObject* self) noexcept { return reinterpret_cast<Generator*>(self); }

// Drops the generator's code and with it every reference it holds; the
// pending exception, if any, survives the finalisers that this may run.
void finish(Generator* g) noexcept {
    GeneratorCode* code = g->code;
    if (!code) return;
    // Cleared before the delete, because dropping the code's references can run Python code that
    // reaches this generator again; it then finds it finished instead of deleting twice.
    g->code = nullptr;
    ostrel::ErrorGuard keepError;
    delete code;
}

// Catches a generator that is reached again from Python code its own resume() called. The
// ValueError leaves its state untouched.
int refuseWhileRunning(const Generator* g) noexcept {
    if (!g->running) return 0;
    PyErr_SetString(PyExc_ValueError, kAlreadyExecuting);
    return -1;
}

// Runs the code to its next yield.  Null without an error: it has ended.
ObjRef advance(Generator* g) noexcept {
    if (refuseWhileRunning(g) < 0) return nullptr;
    // Already finished: null without an error, so repeated calls keep reporting the end.
    if (!g->code) return nullptr;
    // Generators of a path are chained, one per step: a very long path must
    // end in RecursionError, not in a C stack overflow.
    if (Py_EnterRecursiveCall(" while evaluating a path")) return nullptr;
    // Set after the recursion check, so a RecursionError raised there leaves the generator as it
    // was, with its code still in place.
    g->started = true;
    g->running = true;
    ObjRef yielded = g->code->resume();
    g->running = false;
    Py_LeaveRecursiveCall();
    if (yielded) return yielded;
    // A StopIteration that escapes from the code would look to the caller like an ordinary end of
    // iteration, so the compat layer deals with it first.
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_StopIteration)) {
        ostrel::compat::reraiseEscapedStopIteration();
    }
    // Reached at a normal end and after a failure alike. finish keeps a pending exception, so the
    // caller still sees the failure, while later calls just report the end.
    finish(g);
    return nullptr;
}

// The tp_iternext slot may return null with no exception set to signal exhaustion, so no
// StopIteration is made here.
PyObject* generatorIternext(PyObject* self) noexcept { return advance(asGenerator(self)).release(); }

PyObject* generatorSend(PyObject* self, PyObject* value) noexcept {
    Generator* g = asGenerator(self);
    if (refuseWhileRunning(g) < 0) return nullptr;
    // The code test matters for a generator closed before its first step: it ends in StopIteration
    // below, not in this TypeError. An accepted value goes no further, as resume() takes no
    // argument.
    if (!g->started && g->code && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    ObjRef yielded = advance(g);
    // Unlike the iteration slot, an ordinary method must not return null without an exception, so
    // the end is made explicit.
    if (!yielded && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return yielded.release();
}

// Sets the exception that throw() raises, from its (type, value, traceback)
// arguments with the checks that Python's generators make.
int setThrownException(PyObject* type, PyObject* value, PyObject* tb) noexcept {
    if (tb == Py_None) tb = nullptr;
    if (tb && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return -1;
    }
    if (PyExceptionClass_Check(type)) {
        Py_INCREF(type);
        Py_XINCREF(value);
        Py_XINCREF(tb);
        // PyErr_Restore steals its three references, while the arguments are borrowed; hence the
        // increments above.
        PyErr_Restore(type, value, tb);
        return 0;
    }
    if (PyExceptionInstance_Check(type)) {
        // An instance already is the exception value, so a second one is refused; None counts as
        // not given.
        if (value && value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return -1;
        }
        PyObject* cls = PyExceptionInstance_Class(type);
        Py_INCREF(cls);
        Py_INCREF(type);
        Py_XINCREF(tb);
        PyErr_Restore(cls, type, tb);
        return 0;
    }
    PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %.200s",
                 Py_TYPE(type)->tp_name);
    return -1;
}

// The code catches nothing at its yields: a thrown exception ends the
// generator and leaves it, as it would leave a Python generator's body.
PyObject* generatorThrow(PyObject* self, PyObject* args) noexcept {
    Generator* g = asGenerator(self);
    PyObject *type, *value = nullptr, *tb = nullptr;
    if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &tb)) return nullptr;
    // A negative result means that the warning was turned into an exception, which leaves throw()
    // before the generator is touched.
    if (PyTuple_GET_SIZE(args) > 1 && ostrel::compat::warnThrowSignature() < 0) return nullptr;
    if (refuseWhileRunning(g) < 0) return nullptr;
    // Has to be read before finish, which clears the code pointer.
    const bool suspended = g->started && g->code;
    // Arguments are checked before the code is dropped, so a rejected throw() leaves the generator
    // usable.
    if (setThrownException(type, value, tb) < 0) return nullptr;
    finish(g);
    // Applies to a generator stopped at a yield. One that has not started or has already finished
    // lets a thrown StopIteration out as it is.
    if (ostrel::compat::kGeneratorStopIsError && suspended && PyErr_ExceptionMatches(PyExc_StopIteration)) {
        ostrel::compat::reraiseEscapedStopIteration();
    }
    return nullptr;
}

// Drops the code directly, without resuming it. Closing again is harmless, because finish does
// nothing once the code is gone.
PyObject* generatorClose(PyObject* self, PyObject*) noexcept {
    Generator* g = asGenerator(self);
    if (refuseWhileRunning(g) < 0) return nullptr;
    finish(g);
    Py_RETURN_NONE;
}

PyObject* generatorRepr(PyObject* self) noexcept {
    return reprWithAddress("generator object", asGenerator(self)->qualname, self).release();
}

int generatorTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Generator* g = asGenerator(self);
    Py_VISIT(g->name);
    Py_VISIT(g->qualname);
    // The code reports the references it holds itself; a finished generator has none left beyond
    // its names.
    return g->code ? g->code->traverse(visit, arg) : 0;
}

int generatorClear(PyObject* self) noexcept {
    Generator* g = asGenerator(self);
    // Deleting the code while its resume() is on the stack would destroy the object being
    // executed. The two names are kept, since the getters return them without a null check.
    if (!g->running) finish(g);
    return 0;
}

void generatorDealloc(PyObject* self) noexcept {
    Generator* g = asGenerator(self);
    PyObject_GC_UnTrack(self);
    // Chained generators release one another as they die; the trashcan bounds the nesting so that
    // a long chain does not exhaust the C stack.
    OSTREL_TRASHCAN_BEGIN(self, generatorDealloc)
    if (g->weakrefs) PyObject_ClearWeakRefs(self);
    finish(g);
    ostrel::clearSlot(&g->name);
    ostrel::clearSlot(&g->qualname);
    Py_TYPE(self)->tp_free(self);
    OSTREL_TRASHCAN_END(self)
}

PyObject* getName(PyObject* self, void*) noexcept {
    PyObject* name = asGenerator(self)->name;
    Py_INCREF(name);
    return name;
}

PyObject* getQualname(PyObject* self, void*) noexcept {
    PyObject* qualname = asGenerator(self)->qualname;
    Py_INCREF(qualname);
    return qualname;
}

int setName(PyObject* self, PyObject* value, void*) noexcept {
    return setNameAttribute(&asGenerator(self)->name, value, "__name__ must be set to a string object");
}

int setQualname(PyObject* self, PyObject* value, void*) noexcept {
    return setNameAttribute(&asGenerator(self)->qualname, value, "__qualname__ must be set to a string object");
}

PyObject* getRunning(PyObject* self, void*) noexcept { return PyBool_FromLong(asGenerator(self)->running); }

PyGetSetDef generatorGetset[] = {
    {const_cast<char*>("__name__"), getName, setName, nullptr, nullptr},
    {const_cast<char*>("__qualname__"), getQualname, setQualname, nullptr, nullptr},
    {const_cast<char*>("gi_running"), getRunning, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef generatorMethods[] = {
    {"send", generatorSend, METH_O, "send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration."},
    {"throw", generatorThrow, METH_VARARGS,
     "throw(value)\nthrow(type[,value[,tb]])\n\nRaise exception in generator, return next yielded value or raise\nStopIteration."},
    {"close", generatorClose, METH_NOARGS, "close() -> raise GeneratorExit inside generator."},
    {nullptr, nullptr, 0, nullptr},
};

using ostrel::Slot;

// The final zero stands where the function type passes its dictionary offset: generators have no
// instance dictionary.
const ostrel::TypeSpec kGeneratorType = {
    "ostrel._quendle.generator", nullptr, Py_TPFLAGS_HAVE_GC, nullptr, sizeof(Generator),
    {
        {Slot::tp_dealloc, generatorDealloc},
        {Slot::tp_repr, generatorRepr},
        {Slot::tp_traverse, generatorTraverse},
        {Slot::tp_clear, generatorClear},
        {Slot::tp_iter, PyObject_SelfIter},
        {Slot::tp_iternext, generatorIternext},
    },
    generatorMethods, generatorGetset, nullptr, {}, 0, offsetof(Generator, weakrefs), 0,
};

}  // namespace

int readyGeneratorType() noexcept { return ostrel::readyType(GeneratorType, kGeneratorType); }

PyTypeObject* generatorType() noexcept { return &GeneratorType; }

ObjRef newGenerator(Function* f, GeneratorCode* code) noexcept {
    Generator* g = PyObject_GC_New(Generator, &GeneratorType);
    if (!g) {
        // Ownership of `code` passed in with the call, so it has to be released here too.
        delete code;
        return nullptr;
    }
    g->code = code;
    // The names are taken at creation, so renaming the function later does not affect generators
    // it has already made.
    g->name = ObjRef::borrow(f->name).release();
    g->qualname = ObjRef::borrow(f->qualname).release();
    g->weakrefs = nullptr;
    g->started = false;
    g->running = false;
    // Comes after all fields are set, since generatorTraverse follows the code pointer.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(g));
    return ObjRef::steal(reinterpret_cast<PyObject*>(g));
}

}  // namespace quendle
