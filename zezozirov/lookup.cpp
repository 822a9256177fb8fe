// zezozirov/lookup.cpp: chooses the class of each new proxy from structure, annotations or text.
#include "lookup.h"

#include <cstring>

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

// 1 when text is exactly the ASCII word, 0 when not, -1 on error.  An exact
// string is compared in place.
int textEquals(PyObject* text, const char* word) noexcept {
    const char* chars;
    Py_ssize_t size;
    if (ostrel::compat::nativeStringChars(text, &chars, &size))
        return static_cast<size_t>(size) == std::strlen(word) && std::memcmp(chars, word, size) == 0;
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

// What value.split(":", 1) gives after the colon, None when it gives one
// part.  An exact string is cut in place.
ObjRef partAfterColon(PyObject* value) noexcept {
    const char* chars;
    Py_ssize_t size;
    if (ostrel::compat::nativeStringChars(value, &chars, &size)) {
        const char* colon = static_cast<const char*>(std::memchr(chars, ':', static_cast<size_t>(size)));
        if (!colon) return ObjRef::borrow(Py_None);
        return ObjRef::steal(ostrel::compat::nativeStringFromChars(colon + 1, chars + size - (colon + 1)));
    }
    ObjRef parts = ObjRef::steal(
        PyObject_CallMethod(value, const_cast<char*>("split"), const_cast<char*>("si"), ":", 1));
    if (!parts) return ObjRef();
    if (PyList_Check(parts.get()) && PyList_GET_SIZE(parts.get()) == 2)
        return ObjRef::borrow(PyList_GET_ITEM(parts.get(), 1));
    return ObjRef::borrow(Py_None);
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
    ObjRef part = partAfterColon(value.get());
    if (!part) return failure();
    if (part.get() == Py_None) return noAnswer();
    cls = registeredClass(state._pytypeBySchemaType, part.get());
    if (cls) return answerWith(cls);
    if (PyErr_Occurred()) return failure();
    return noAnswer();
}

// 1 when check accepts text, 0 when it rejects it by raising ValueError or
// TypeError, -1 on any other error.  The module's own checks answer in place;
// every other check is called as it is.
int checkAccepts(PyObject* check, PyObject* text) noexcept {
    const int own = ownCheckAnswer(check, text);
    if (own != kNotOwnCheck) return own;
    ObjRef accepted = ObjRef::steal(ostrel::compat::callOneArg(check, text));
    if (accepted) return 1;
    if (!PyErr_ExceptionMatches(state._typeCheckErrors)) return -1;
    PyErr_Clear();
    return 0;
}

// The text that guessing tests.  A text that the tree library keeps as one
// ASCII text node is read in place by the module's own checks, and its text
// object is made only when another check is reached.  That check runs Python
// code, which may change the node, so from then on every check reads the
// object, as all checks did before.
class LeafText {
public:
    explicit LeafText(xmlNode* node) noexcept : node_(node), ascii_(asciiTextInPlace(node, &asciiLength_)) {}

    // Reads the text: 1 when there is some, 0 when there is none (no
    // answer from guessing), -1 on error.
    int read() noexcept {
        if (ascii_) return 1;
        if (!makeObject()) return -1;
        return object_.get() == Py_None ? 0 : 1;
    }

    // The text's length, -1 on error.
    Py_ssize_t length() const noexcept {
        return ascii_ ? static_cast<Py_ssize_t>(asciiLength_) : PyObject_Length(object_.get());
    }

    // As checkAccepts.
    int acceptedBy(PyObject* check) noexcept {
        if (ascii_) {
            const NativeCheck native = nativeCheckOf(check);
            if (native != NativeCheck::none) return nativeCheckAcceptsAscii(native, ascii_, asciiLength_) ? 1 : 0;
            ascii_ = nullptr;
            if (!makeObject()) return -1;
        }
        return checkAccepts(check, object_.get());
    }

private:
    bool makeObject() noexcept {
        object_ = ObjRef::steal(tree.textOf(node_));
        return static_cast<bool>(object_);
    }

    xmlNode* node_;
    size_t asciiLength_ = 0;
    const char* ascii_;
    ObjRef object_;
};

// Guessing from the text.  Checks are Python callables that may change the
// registry: the walk holds the list it started with and re-reads its length
// at each step, and holds each entry while its check runs.
Answer guessStep(xmlNode* node) noexcept {
    LeafText text(node);
    const int hasText = text.read();
    if (hasText < 0) return failure();
    if (!hasText) return noAnswer();
    Py_ssize_t length = text.length();
    if (length < 0) return failure();
    if (length == 0) return answerWith(typeObject(&StringElementType));
    ObjRef checks = ObjRef::borrow(state._typeCheckList);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(checks.get()); ++i) {
        ObjRef entry = ObjRef::borrow(PyList_GET_ITEM(checks.get(), i));
        if (!PyTuple_Check(entry.get()) || PyTuple_GET_SIZE(entry.get()) != 2) continue;
        const int accepted = text.acceptedBy(PyTuple_GET_ITEM(entry.get(), 0));
        if (accepted < 0) return failure();
        if (!accepted) continue;
        PyObject* record = PyTuple_GET_ITEM(entry.get(), 1);
        if (!isPyType(record)) continue;
        return answerWith(reinterpret_cast<PyTypeRecord*>(record)->type_class);
    }
    return noAnswer();
}

// Parents under which an undeterminable leaf is data: elements and the other
// element-like nodes.  A root (parent is the document) is structural.
bool hasElementLikeParent(const xmlNode* node) noexcept { return node->parent && isElementLike(node->parent); }

// A node without attributes of its own, in a document without a DTD that
// could lend it default ones, has no xsi:nil, annotation or xsi:type to read.
bool mayHaveAttributes(const xmlNode* node) noexcept {
    if (node->properties) return true;
    const xmlDoc* doc = node->doc;
    return doc && (doc->intSubset || doc->extSubset);
}

// xsi:nil, then the type annotation, then xsi:type.
Answer attributeSteps(LookupObject* lookup, xmlNode* node) noexcept {
    if (!mayHaveAttributes(node)) return noAnswer();
    Answer answer = nilStep(node);
    if (answered(answer)) return answer;
    answer = annotationStep(lookup, node);
    if (answered(answer)) return answer;
    return schemaTypeStep(node);
}

Answer chooseClass(LookupObject* lookup, xmlNode* node) noexcept {
    // An element with element children is structural whatever it says.
    if (tree.hasChild(node)) return answerWith(lookup->tree_class);
    Answer answer = attributeSteps(lookup, node);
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
