// zezozirov/lookup.cpp: chooses the class of each new proxy from structure, annotations or text.
#include "lookup.h"

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "children.h"
#include "data_elements.h"
#include "registry.h"
#include "state.h"

namespace zezozirov {

PyTypeObject ZezozirovElementClassLookupType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

using ostrel::compat::nativeString;

const ostrel::Signature kLookupInit{"ZezozirovElementClassLookup",
                                   {ostrel::arg("tree_class", "None"), ostrel::arg("empty_data_class", "None")},
                                   ostrel::Signature::withSelf};

constexpr const char* kLookupDocBody =
    "\n"
    "Element class lookup that chooses the zezozirov class of each element.\n\n"
    "Elements with element children get the tree class, leaves a data class\n"
    "chosen by xsi:nil, the type annotation attribute, xsi:type or, failing\n"
    "those, by guessing from their text.\n\n"
    "Keyword arguments:\n"
    "    - tree_class: class for structural elements (default ObjectifiedElement)\n"
    "    - empty_data_class: class for leaves whose type cannot be determined\n"
    "      (default StringElement)";
constexpr const char* kInitDoc =
    "Install the lookup function and the classes; None keeps the default class.";

using LookupObject = ZezozirovElementClassLookupObject;

LookupObject* asLookup(PyObject* self) noexcept { return reinterpret_cast<LookupObject*>(self); }

PyObject* typeObject(PyTypeObject* type) noexcept { return reinterpret_cast<PyObject*>(type); }

PyTypeObject* baseType() noexcept { return ZezozirovElementClassLookupType.tp_base; }

// ------------------------------------------------------------ life cycle

PyObject* lookupNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    ObjRef noArgs = ObjRef::steal(PyTuple_New(0));
    if (!noArgs) return nullptr;
    ObjRef self = ObjRef::steal(baseType()->tp_new(type, noArgs.get(), nullptr));
    if (!self) return nullptr;
    Py_INCREF(Py_None);
    asLookup(self.get())->empty_data_class = Py_None;
    Py_INCREF(Py_None);
    asLookup(self.get())->tree_class = Py_None;
    return self.release();
}

int lookupTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    if (baseType()->tp_traverse) {
        int result = baseType()->tp_traverse(self, visit, arg);
        if (result) return result;
    }
    Py_VISIT(asLookup(self)->empty_data_class);
    Py_VISIT(asLookup(self)->tree_class);
    return 0;
}

int lookupClear(PyObject* self) noexcept {
    if (baseType()->tp_clear) baseType()->tp_clear(self);
    ostrel::clearSlot(&asLookup(self)->empty_data_class);
    ostrel::clearSlot(&asLookup(self)->tree_class);
    return 0;
}

void lookupDealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    ostrel::clearSlot(&asLookup(self)->empty_data_class);
    ostrel::clearSlot(&asLookup(self)->tree_class);
    baseType()->tp_dealloc(self);
}

int lookupInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *treeClass = nullptr, *emptyDataClass = nullptr;
    if (!kLookupInit.parse(args, kwargs, treeClass, emptyDataClass)) return -1;
    LookupObject* lookup = asLookup(self);
    lookup->base._lookup_function = _lookupElementClass;
    if (treeClass == Py_None) treeClass = typeObject(&ObjectifiedElementType);
    if (emptyDataClass == Py_None) emptyDataClass = typeObject(&StringElementType);
    ostrel::replaceSlot(&lookup->tree_class, ObjRef::borrow(treeClass).release());
    ostrel::replaceSlot(&lookup->empty_data_class, ObjRef::borrow(emptyDataClass).release());
    return 0;
}

// ------------------------------------------------------------ the lookup steps

// A step's outcome: a class (new reference) answers, nothing goes on to the
// next step, failure stops the lookup with the error set.
struct Answer {
    ObjRef cls;
    bool failed = false;
};

Answer answerWith(PyObject* cls) noexcept {
    Answer answer;
    if (cls) {
        answer.cls = ObjRef::borrow(cls);
    } else {
        // Only a lookup that the collector already cleared has no class.
        PyErr_SetString(PyExc_TypeError, "element class lookup has no class to answer");
        answer.failed = true;
    }
    return answer;
}

Answer noAnswer() noexcept { return Answer(); }

Answer failure() noexcept {
    Answer answer;
    answer.failed = true;
    return answer;
}

bool answered(const Answer& answer) noexcept { return answer.failed || answer.cls; }

// The class of the registered type found under key in a registry, or null
// (with an error set when the lookup failed).
PyObject* registeredClass(PyObject* registry, PyObject* key) noexcept {
    PyObject* record = ostrel::compat::dictLookup(registry, key);  // borrowed
    if (!record || !isPyType(record)) return nullptr;
    return reinterpret_cast<PyTypeRecord*>(record)->type_class;
}

// 1 when text is exactly the ASCII word, 0 when not, -1 on error.
int textEquals(PyObject* text, const char* word) noexcept {
    ObjRef expected = ObjRef::steal(nativeString(word));
    if (!expected) return -1;
    return PyObject_RichCompareBool(text, expected.get(), Py_EQ);
}

// xsi:nil="true", exactly: no trimming and no other spelling of truth.
Answer nilStep(xmlNode* node) noexcept {
    ObjRef nil = ObjRef::steal(
        tree.attributeValueFromNsName(node, state._xsiNsChars(), reinterpret_cast<const xmlChar*>("nil")));
    if (!nil) return failure();
    if (nil.get() == Py_None) return noAnswer();
    int isTrue = textEquals(nil.get(), "true");
    if (isTrue < 0) return failure();
    return isTrue ? answerWith(typeObject(&NoneElementType)) : noAnswer();
}

// The type annotation: "TREE" or a registered type name; an unknown name is
// passed over so that xsi:type and guessing still decide.
Answer annotationStep(LookupObject* lookup, xmlNode* node) noexcept {
    ObjRef name =
        ObjRef::steal(tree.attributeValueFromNsName(node, state._pytypeNsChars(), state._pytypeAttrNameChars()));
    if (!name) return failure();
    if (name.get() == Py_None) return noAnswer();
    int isTree = PyObject_RichCompareBool(name.get(), state._treeTypeName, Py_EQ);
    if (isTree < 0) return failure();
    if (isTree) return answerWith(lookup->tree_class);
    PyObject* cls = registeredClass(state._pytypeByName, name.get());
    if (!cls && PyErr_Occurred()) return failure();
    return cls ? answerWith(cls) : noAnswer();
}

// xsi:type: the whole value, else the part after the first ":".  The prefix
// is not resolved, so any prefix (or none before the colon) is accepted.
Answer schemaTypeStep(xmlNode* node) noexcept {
    ObjRef value = ObjRef::steal(
        tree.attributeValueFromNsName(node, state._xsiNsChars(), reinterpret_cast<const xmlChar*>("type")));
    if (!value) return failure();
    if (value.get() == Py_None) return noAnswer();
    PyObject* cls = registeredClass(state._pytypeBySchemaType, value.get());
    if (cls) return answerWith(cls);
    if (PyErr_Occurred()) return failure();
    ObjRef parts = ObjRef::steal(
        PyObject_CallMethod(value.get(), const_cast<char*>("split"), const_cast<char*>("si"), ":", 1));
    if (!parts) return failure();
    if (PyList_Check(parts.get()) && PyList_GET_SIZE(parts.get()) == 2) {
        cls = registeredClass(state._pytypeBySchemaType, PyList_GET_ITEM(parts.get(), 1));
        if (cls) return answerWith(cls);
        if (PyErr_Occurred()) return failure();
    }
    return noAnswer();
}

// Guessing from the text.  Checks are Python callables that may change the
// registry: the walk holds the list it started with and re-reads its length
// at each step, and holds each entry while its check runs.
Answer guessStep(xmlNode* node) noexcept {
    ObjRef text = ObjRef::steal(tree.textOf(node));
    if (!text) return failure();
    if (text.get() == Py_None) return noAnswer();
    Py_ssize_t length = PyObject_Length(text.get());
    if (length < 0) return failure();
    if (length == 0) return answerWith(typeObject(&StringElementType));
    ObjRef checks = ObjRef::borrow(state._typeCheckList);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(checks.get()); ++i) {
        ObjRef entry = ObjRef::borrow(PyList_GET_ITEM(checks.get(), i));
        if (!PyTuple_Check(entry.get()) || PyTuple_GET_SIZE(entry.get()) != 2) continue;
        ObjRef accepted =
            ObjRef::steal(PyObject_CallFunctionObjArgs(PyTuple_GET_ITEM(entry.get(), 0), text.get(), nullptr));
        if (accepted) {
            PyObject* record = PyTuple_GET_ITEM(entry.get(), 1);
            if (!isPyType(record)) continue;
            return answerWith(reinterpret_cast<PyTypeRecord*>(record)->type_class);
        }
        if (!PyErr_ExceptionMatches(state._typeCheckErrors)) return failure();
        PyErr_Clear();
    }
    return noAnswer();
}

// Parents under which an undeterminable leaf is data: elements and the other
// element-like nodes.  A root (parent is the document) is structural.
bool hasElementLikeParent(const xmlNode* node) noexcept { return node->parent && isElementLike(node->parent); }

Answer chooseClass(LookupObject* lookup, xmlNode* node) noexcept {
    // An element with element children is structural whatever it says.
    if (tree.hasChild(node)) return answerWith(lookup->tree_class);
    Answer answer = nilStep(node);
    if (answered(answer)) return answer;
    answer = annotationStep(lookup, node);
    if (answered(answer)) return answer;
    answer = schemaTypeStep(node);
    if (answered(answer)) return answer;
    answer = guessStep(node);
    if (answered(answer)) return answer;
    return answerWith(hasElementLikeParent(node) ? lookup->empty_data_class : lookup->tree_class);
}

}  // namespace

PyObject* _lookupElementClass(PyObject* lookup, OstrelDocument*, xmlNode* node) noexcept {
    if (!stateIsLive()) return nullptr;
    Answer answer = chooseClass(asLookup(lookup), node);
    return answer.failed ? nullptr : answer.cls.release();
}

ObjRef newDefaultLookup() noexcept {
    return ObjRef::steal(PyObject_CallObject(typeObject(&ZezozirovElementClassLookupType), nullptr));
}

int readyLookupClass(PyObject* module, PyTypeObject* elementClassLookupBase) noexcept {
    using ostrel::Slot;
    if (ostrel::readyType(ZezozirovElementClassLookupType,
                          {"ostrel.zezozirov.ZezozirovElementClassLookup", kLookupInit.doc(kLookupDocBody),
                           Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, elementClassLookupBase,
                           sizeof(ZezozirovElementClassLookupObject),
                           {{Slot::tp_new, lookupNew}, {Slot::tp_init, lookupInit}, {Slot::tp_dealloc, lookupDealloc},
                            {Slot::tp_traverse, lookupTraverse}, {Slot::tp_clear, lookupClear}},
                           nullptr, nullptr, nullptr, {{"__init__", kInitDoc}}, 0}) < 0)
        return -1;
    return ostrel::addType(module, &ZezozirovElementClassLookupType);
}

}  // namespace zezozirov
