// sorvik/nodetypes.cpp: proxies of comments, processing instructions and entity references.
//
// They derive from _Element, so they share its identity, life cycle and
// sibling navigation.  Their `tag` is their own class (_Comment,
// _ProcessingInstruction or _Entity), never a string, so code that compares
// tags with names passes them over and a tag filter can ask for them by
// class.  `text` is the comment's or instruction's content; an entity's text
// is its reference, "&name;", and cannot be set.
#include "internal.h"

#include "ostrel/module.h"
#include "ostrel/types.h"

namespace sorvik {

// These objects stay empty until readyNodeTypes fills them in, so no proxy of the three kinds may
// be made before it has run. Their addresses are constant, which lets them serve as template
// arguments of ownClassAsTag.
PyTypeObject CommentType;
PyTypeObject ProcessingInstructionType;
PyTypeObject EntityType;

namespace {

// A null name becomes an empty string because pyunicode raises TypeError for a null pointer. The
// node is read unchecked, so callers run assertValidNode first.
ObjRef nodeName(OstrelElement* element) noexcept {
    return pyunicode(element->_c_node->name ? element->_c_node->name : BAD_CAST "");
}

// A comment or instruction without content may have a null pointer here, which reads as "" and not
// as None or an error. Callers must have validated the node, as for nodeName.
ObjRef contentOrEmpty(OstrelElement* element) noexcept {
    return pyunicode(element->_c_node->content ? element->_c_node->content : BAD_CAST "");
}

// Formats one of the fixed reprs; pieces are UTF-8 bytes of the build's text.
ObjRef formatRepr(const char* format, PyObject* first, PyObject* second) noexcept {
    // Each format must hold exactly two %s, because two pieces are passed every time. A null
    // second piece is replaced by empty bytes, so one-piece reprs put "%s%s" where the piece
    // belongs.
    ObjRef firstBytes = ObjRef::steal(ostrel::compat::utf8BytesOf(first));
    ObjRef secondBytes = second ? ObjRef::steal(ostrel::compat::utf8BytesOf(second)) : ObjRef::steal(PyBytes_FromString(""));
    if (!firstBytes || !secondBytes) return ObjRef();
    ObjRef joined = ObjRef::steal(
        PyBytes_FromFormat(format, PyBytes_AS_STRING(firstBytes.get()), PyBytes_AS_STRING(secondBytes.get())));
    if (!joined) return ObjRef();
#if OSTREL_PY2
    // A Python 2 repr must be a byte string, so the joined bytes are the result as they are;
    // Python 3 demands str and needs the decoding below.
    return joined;
#else
    return ObjRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(joined.get()), PyBytes_GET_SIZE(joined.get()), "strict"));
#endif
}

// The class is a template parameter and not Py_TYPE(self), so an instance of a Python subclass of
// _Comment still reports _Comment as its tag. The caller gets a new reference.
template <PyTypeObject* Type>
PyObject* ownClassAsTag(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    Py_INCREF(reinterpret_cast<PyObject*>(Type));
    return reinterpret_cast<PyObject*>(Type);
}

// Python calls a setter for deletion as well, with a null value, so both `x.tag = ...` and `del
// x.tag` end in this TypeError.
int refuseTag(PyObject*, PyObject*, void*) noexcept {
    PyErr_SetString(PyExc_TypeError, "the tag of a comment, processing instruction or entity cannot be set");
    return -1;
}

PyObject* getContent(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return contentOrEmpty(asElement(self)).release();
}

// Deleting the text arrives as a null value and is handled as assigning None. Nothing here looks
// at the content, so the setters of each type call checkContent first.
int setContent(PyObject* self, PyObject* value, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return -1;
    return setNodeText(asElement(self)->_c_node, value ? value : Py_None);
}

// A comment may not hold "--" nor end in "-"; an instruction's text may not hold "?>".
int checkContent(PyObject* value, const char* forbidden, bool noTrailingDash, const char* what) noexcept {
    // Deletion and None carry no characters to check; setContent deals with them.
    if (!value || value == Py_None) return 0;
    ObjRef bytes = utf8(value);
    if (!bytes) return -1;
    const char* text = PyBytes_AS_STRING(bytes.get());
    Py_ssize_t size = PyBytes_GET_SIZE(bytes.get());
    // strstr stops at a NUL, but utf8 has already refused any, so the whole value is searched. The
    // last dash needs its own test: "a-" holds no "--", yet would be written as "<!--a--->", where
    // the dash runs into the closing mark.
    if (strstr(text, forbidden) || (noTrailingDash && size > 0 && text[size - 1] == '-')) {
        PyErr_Format(PyExc_ValueError, "%s may not contain '%s'%s", what, forbidden,
                     noTrailingDash ? " or end with '-'" : "");
        return -1;
    }
    return 0;
}

// The check comes before the write, so a refused value leaves the comment's old text in place.
int setCommentText(PyObject* self, PyObject* value, void* closure) noexcept {
    if (checkContent(value, "--", true, "a comment") < 0) return -1;
    return setContent(self, value, closure);
}

// "?>" inside the text would end the instruction early when the document is read back. A trailing
// "-" is harmless here, hence the false.
int setPiText(PyObject* self, PyObject* value, void* closure) noexcept {
    if (checkContent(value, "?>", false, "a processing instruction") < 0) return -1;
    return setContent(self, value, closure);
}

PyObject* getTarget(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return nodeName(asElement(self)).release();
}

// The target goes through the same validation as an element's tag, so an empty name, "a:b" or a
// name that is no NCName raises ValueError before the node is touched.
int setTarget(PyObject* self, PyObject* value, void*) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return -1;
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the target");
        return -1;
    }
    ObjRef href, name;
    if (parseTagForWrite(value, &href, &name) < 0) return -1;
    // "{urn:x}a" gives an href and is refused, while "{}a" splits to no href and is accepted as
    // plain "a".
    if (href) {
        PyErr_SetString(PyExc_ValueError, "a processing instruction target has no namespace");
        return -1;
    }
    // libxml2 stores its own copy of the name, so the bytes held by `name` may go when this
    // function returns.
    xmlNodeSetName(element->_c_node, BAD_CAST PyBytes_AS_STRING(name.get()));
    return 0;
}

// The reference is built from the node's name and never expanded: an entity named "nbsp" gives
// "&nbsp;", not the character it stands for.
PyObject* getEntityText(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    ObjRef name = nodeName(asElement(self));
    if (!name) return nullptr;
    ObjRef bytes = ObjRef::steal(ostrel::compat::utf8BytesOf(name.get()));
    if (!bytes) return nullptr;
    ObjRef reference = ObjRef::steal(PyBytes_FromFormat("&%s;", PyBytes_AS_STRING(bytes.get())));
    if (!reference) return nullptr;
    return pyunicode(BAD_CAST PyBytes_AS_STRING(reference.get())).release();
}

int refuseEntityText(PyObject*, PyObject*, void*) noexcept {
    PyErr_SetString(PyExc_TypeError, "the text of an entity reference cannot be set");
    return -1;
}

PyObject* getEntityName(PyObject* self, void*) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    return nodeName(asElement(self)).release();
}

PyObject* commentRepr(PyObject* self) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    ObjRef text = contentOrEmpty(asElement(self));
    return text ? formatRepr("<!--%s%s-->", text.get(), nullptr).release() : nullptr;
}

// With target "a" and text "b" this gives "<?a b?>". Both pieces are fetched before the test, so a
// failed conversion of either returns null with its error set.
PyObject* piRepr(PyObject* self) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    ObjRef target = nodeName(asElement(self));
    ObjRef text = contentOrEmpty(asElement(self));
    if (!target || !text) return nullptr;
    // Without text the separating space is dropped too, giving "<?a?>" and not "<?a ?>".
    if (PyObject_Length(text.get()) == 0) return formatRepr("<?%s%s?>", target.get(), nullptr).release();
    return formatRepr("<?%s %s?>", target.get(), text.get()).release();
}

PyObject* entityRepr(PyObject* self) noexcept {
    if (assertValidNode(asElement(self)) < 0) return nullptr;
    ObjRef name = nodeName(asElement(self));
    return name ? formatRepr("&%s%s;", name.get(), nullptr).release() : nullptr;
}

// The type keeps a pointer to this table, so it needs static storage; the all-null entry marks its
// end. The other two tables follow the same rule.
PyGetSetDef commentProperties[] = {
    {const_cast<char*>("tag"), ownClassAsTag<&CommentType>, refuseTag, const_cast<char*>("The class _Comment."),
     nullptr},
    {const_cast<char*>("text"), getContent, setCommentText, const_cast<char*>("The comment's text."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef piProperties[] = {
    {const_cast<char*>("tag"), ownClassAsTag<&ProcessingInstructionType>, refuseTag,
     const_cast<char*>("The class _ProcessingInstruction."), nullptr},
    {const_cast<char*>("text"), getContent, setPiText, const_cast<char*>("The instruction's text."), nullptr},
    {const_cast<char*>("target"), getTarget, setTarget, const_cast<char*>("The instruction's target."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `name` has no setter, so Python itself raises AttributeError on assignment, whereas `tag` and
// `text` raise the TypeError of their refusing setters.
PyGetSetDef entityProperties[] = {
    {const_cast<char*>("tag"), ownClassAsTag<&EntityType>, refuseTag, const_cast<char*>("The class _Entity."),
     nullptr},
    {const_cast<char*>("text"), getEntityText, refuseEntityText, const_cast<char*>("The reference, &name;."),
     nullptr},
    {const_cast<char*>("name"), getEntityName, nullptr, const_cast<char*>("The entity's name."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ElementType is the base and must be ready before this runs. The instance size is that of
// OstrelElement, with no fields added, which is why the functions above can use asElement on these
// proxies.
int readyNodeType(PyObject* module, PyTypeObject& type, const char* name, const char* doc, PyGetSetDef* properties,
                  reprfunc repr) noexcept {
    // The cyclic GC support (flag, traverse, clear) is inherited from _Element.
    const ostrel::TypeSpec spec{name, doc, Py_TPFLAGS_BASETYPE, &ElementType, sizeof(OstrelElement),
                                {{ostrel::Slot::tp_repr, repr}}, nullptr, properties, nullptr, {}, 0, 0};
    if (ostrel::readyType(type, spec) < 0) return -1;
    return ostrel::addType(module, &type);
}

}  // namespace

// The first failure returns -1 with the Python error left set; types added before it stay in the
// module, so the caller has to treat the whole module setup as failed.
int readyNodeTypes(PyObject* module) noexcept {
    if (readyNodeType(module, CommentType, "ostrel.sorvik._Comment", "The proxy of a comment node.",
                      commentProperties, commentRepr) < 0)
        return -1;
    if (readyNodeType(module, ProcessingInstructionType, "ostrel.sorvik._ProcessingInstruction",
                      "The proxy of a processing instruction node.", piProperties, piRepr) < 0)
        return -1;
    return readyNodeType(module, EntityType, "ostrel.sorvik._Entity", "The proxy of an entity reference node.",
                         entityProperties, entityRepr);
}

}  // namespace sorvik
