// zezozirov/dump.cpp: the indented text dump of a tree and the recursive string form.
//
// The dump is made without recursion on the native stack: a stack of child
// iterators stands for the levels, and the pieces of text are collected in
// one list that is joined once, so the time is linear in the text's size.
// The text of a chain grows with the square of its depth (four spaces per
// level), so very deep trees are refused by the rule of depth.h.
#include "dump.h"

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "ostrel/args.h"
#include "data_elements.h"
#include "depth.h"
#include "registry.h"
#include "state.h"

namespace zezozirov {

using ostrel::ObjRef;

namespace {

using ostrel::compat::nativeString;

constexpr const char* kIndent = "    ";
constexpr const char* kAttributeIndent = "  * ";
constexpr const char* kDumping = "dumping an element";

OstrelElement* asElement(PyObject* self) noexcept { return reinterpret_cast<OstrelElement*>(self); }

ObjRef text(const char* s) noexcept { return ObjRef::steal(nativeString(s)); }

ObjRef textOf(PyObject* element) noexcept { return ObjRef::steal(tree.textOf(asElement(element)->_c_node)); }

// The collected pieces of one dump.
class DumpText {
public:
    bool init() noexcept {
        pieces_ = ObjRef::steal(PyList_New(0));
        equals_ = text(" = ");
        open_ = text(" [");
        close_ = text("]\n");
        attributeIndent_ = text(kAttributeIndent);
        newline_ = text("\n");
        none_ = text("None");
        brace_ = text("{");
        py_ = text("py:");
        xsi_ = text("xsi:");
        return pieces_ && equals_ && open_ && close_ && attributeIndent_ && newline_ && none_ && brace_ && py_ &&
               xsi_;
    }

    // The element line, then one line per attribute.  The value (a repr of
    // a data element) is taken before the tag is read.
    bool addElement(PyObject* element, Py_ssize_t level) noexcept {
        ObjRef indent = indentOf(level);
        ObjRef value = indent ? valueOf(element) : nullptr;
        ObjRef tag = value ? ObjRef::steal(PyObject_GetAttrString(element, "tag")) : nullptr;
        ObjRef typeName = tag ? _typename(element) : nullptr;
        if (!indent || !typeName) return false;
        return add(indent) && addFormatted(tag) && add(equals_) && addFormatted(value) && add(open_) &&
               addFormatted(typeName) && add(close_) && addAttributes(element, indent);
    }

    // All pieces joined; from level 0 without the final line end.
    ObjRef join(Py_ssize_t level) noexcept {
        ObjRef empty = text("");
        ObjRef all = empty ? ObjRef::steal(PyObject_CallMethod(empty.get(), const_cast<char*>("join"),
                                                               const_cast<char*>("(O)"), pieces_.get()))
                           : nullptr;
        if (!all || level != 0) return all;
        Py_ssize_t length = PyObject_Length(all.get());
        if (length < 0) return nullptr;
        return ObjRef::steal(PySequence_GetSlice(all.get(), 0, length > 0 ? length - 1 : 0));
    }

private:
    // The annotation and xsi namespaces as they are in force for this
    // element: Python code run by the dump (an overridden iterchildren or
    // repr) may move the annotation attribute meanwhile.
    bool prefixes() noexcept {
        xsiPrefix_ = clarkPrefix(state._xsiNs);
        pytypePrefix_ = clarkPrefix(state._pytypeNs);
        return xsiPrefix_ && pytypePrefix_;
    }

    ObjRef clarkPrefix(PyObject* ns) noexcept {
        ObjRef format = text("{%s}");
        ObjRef args = ObjRef::steal(PyTuple_Pack(1, ns));
        if (!format || !args) return nullptr;
        return ObjRef::steal(PyNumber_Remainder(format.get(), args.get()));
    }

    ObjRef indentOf(Py_ssize_t level) noexcept {
        if (level < static_cast<Py_ssize_t>(indents_.size())) return indents_[level];
        std::string spaces;
        for (Py_ssize_t i = 0; i < level; ++i) spaces += kIndent;
        ObjRef indent = text(spaces.c_str());
        // Indents are kept per level while the levels are filled in order.
        if (indent && level == static_cast<Py_ssize_t>(indents_.size())) indents_.push_back(indent);
        return indent;
    }

    // A data element shows its repr; any other element its text, None when
    // it has none or only whitespace.
    ObjRef valueOf(PyObject* element) noexcept {
        if (PyObject_TypeCheck(element, &ObjectifiedDataElementType)) return ObjRef::steal(PyObject_Repr(element));
        ObjRef t = textOf(element);
        if (!t) return nullptr;
        if (t.get() == Py_None) return none_;
        ObjRef stripped = ObjRef::steal(PyObject_CallMethod(t.get(), const_cast<char*>("strip"), nullptr));
        if (!stripped) return nullptr;
        int nonEmpty = PyObject_IsTrue(stripped.get());
        if (nonEmpty < 0) return nullptr;
        return nonEmpty ? ObjRef::steal(PyObject_Repr(t.get())) : none_;
    }

    bool addAttributes(PyObject* element, const ObjRef& indent) noexcept {
        if (!prefixes()) return false;
        ObjRef iterator = ObjRef::steal(tree.iterattributes(asElement(element), 3));
        ObjRef pairs = iterator ? ObjRef::steal(PySequence_List(iterator.get())) : nullptr;
        if (!pairs || PyList_Sort(pairs.get()) < 0) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
                PyErr_SetString(PyExc_TypeError, "attribute pairs must be (name, value) tuples");
                return false;
            }
            ObjRef name = ObjRef::borrow(PyTuple_GET_ITEM(pair, 0));
            ObjRef value = ObjRef::borrow(PyTuple_GET_ITEM(pair, 1));
            bool skip = false;
            if (!shortenName(name, value.get(), skip)) return false;
            if (skip) continue;
            ObjRef valueRepr = ObjRef::steal(PyObject_Repr(value.get()));
            if (!valueRepr || !add(indent) || !add(attributeIndent_) || !addFormatted(name) || !add(equals_) ||
                !add(valueRepr) || !add(newline_))
                return false;
        }
        return true;
    }

    // Namespaced names: the type annotation attribute is left out for
    // structural elements ("TREE") and shown as py:, the xsi namespace as xsi:.
    bool shortenName(ObjRef& name, PyObject* value, bool& skip) noexcept {
        int namespaced = PySequence_Contains(name.get(), brace_.get());
        if (namespaced <= 0) return namespaced == 0;
        ObjRef annotationName = pytypeAttribute();
        if (!annotationName) return false;
        int isAnnotation = PyObject_RichCompareBool(name.get(), annotationName.get(), Py_EQ);
        if (isAnnotation < 0) return false;
        if (isAnnotation) {
            int isTree = PyObject_RichCompareBool(value, state._treeTypeName, Py_EQ);
            if (isTree < 0) return false;
            if (isTree) {
                skip = true;
                return true;
            }
            if (!(name = replaced(name, pytypePrefix_, py_))) return false;
        }
        return static_cast<bool>(name = replaced(name, xsiPrefix_, xsi_));
    }

    static ObjRef replaced(const ObjRef& s, const ObjRef& old, const ObjRef& with) noexcept {
        return ObjRef::steal(PyObject_CallMethod(s.get(), const_cast<char*>("replace"), const_cast<char*>("OO"),
                                                 old.get(), with.get()));
    }

    bool add(const ObjRef& piece) noexcept { return PyList_Append(pieces_.get(), piece.get()) == 0; }

    bool addFormatted(const ObjRef& part) noexcept {
        ObjRef formatted = ObjRef::steal(PyObject_Format(part.get(), nullptr));
        return formatted && add(formatted);
    }

    ObjRef pieces_, equals_, open_, close_, attributeIndent_, newline_, none_, brace_, py_, xsi_;
    ObjRef xsiPrefix_, pytypePrefix_;
    std::vector<ObjRef> indents_;
};

// The dump reads the node of what it is given and of every child that an
// element's (possibly overridden) iterchildren() yields.
bool isElementToDump(PyObject* element) noexcept {
    if (PyObject_TypeCheck(element, treeTypes.Element)) return true;
    PyErr_Format(PyExc_TypeError, "Argument 'element' has incorrect type (expected %.200s, got %.200s)",
                 treeTypes.Element->tp_name, Py_TYPE(element)->tp_name);
    return false;
}

ObjRef childrenOf(PyObject* element) noexcept {
    ObjRef children = ObjRef::steal(PyObject_CallMethod(element, const_cast<char*>("iterchildren"), nullptr));
    if (!children) return nullptr;
    return ObjRef::steal(PyObject_GetIter(children.get()));
}

// ------------------------------------------------------------ functions

const ostrel::Signature kDump{"dump", {ostrel::arg("element")}};
const ostrel::Signature kEnableRecursiveStr{"enable_recursive_str", {ostrel::arg("on", "True")}};

constexpr const char* kDumpDoc =
    "\n\nThe indented text of an element and its subtree: one line per element\n"
    "(tag = value [class]) and one per attribute.";
constexpr const char* kEnableRecursiveStrDoc =
    "\n\nMake str() of structural elements give their dump(), or, with on=False,\n"
    "their text again.";

PyObject* dump(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* element;
    if (!kDump.parse(args, kwargs, element)) return nullptr;
    if (!stateIsLive() || !isElementToDump(element)) return nullptr;
    return _dump(element, 0).release();
}

PyObject* enableRecursiveStr(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* on;
    if (!kEnableRecursiveStr.parse(args, kwargs, on)) return nullptr;
    int flag = PyObject_IsTrue(on);
    if (flag < 0) return nullptr;
    state._recursiveStr = flag;
    Py_RETURN_NONE;
}

PyMethodDef dumpDef = kDump.method(dump, kDumpDoc);
PyMethodDef enableRecursiveStrDef = kEnableRecursiveStr.method(enableRecursiveStr, kEnableRecursiveStrDoc);

}  // namespace

ObjRef _dump(PyObject* element, Py_ssize_t level) noexcept {
    if (!withinTextWalkDepth(asElement(element)->_c_node, kDumping)) return nullptr;
    DumpText out;
    if (!out.init() || !out.addElement(element, level)) return nullptr;
    // One child iterator per open level, innermost last.
    std::vector<ObjRef> open;
    ObjRef children = childrenOf(element);
    if (!children) return nullptr;
    open.push_back(children);
    while (!open.empty()) {
        ObjRef child = ObjRef::steal(PyIter_Next(open.back().get()));
        if (!child) {
            if (PyErr_Occurred()) return nullptr;
            open.pop_back();
            continue;
        }
        if (static_cast<Py_ssize_t>(open.size()) >= textWalkDepthLimit()) {
            refuseDeepWalk(kDumping);
            return nullptr;
        }
        Py_ssize_t childLevel = level + static_cast<Py_ssize_t>(open.size());
        if (!isElementToDump(child.get()) || !out.addElement(child.get(), childLevel)) return nullptr;
        ObjRef grandchildren = childrenOf(child.get());
        if (!grandchildren) return nullptr;
        open.push_back(grandchildren);
    }
    return out.join(level);
}

PyObject* objectifiedElementStr(PyObject* self) noexcept {
    if (!stateIsLive()) return nullptr;
    if (state._recursiveStr) return _dump(self, 0).release();
    ObjRef t = textOf(self);
    if (!t) return nullptr;
    if (t.get() != Py_None) {
        int nonEmpty = PyObject_IsTrue(t.get());
        if (nonEmpty < 0) return nullptr;
        if (nonEmpty) return t.release();
    }
    return nativeString("");
}

int defineDumpFunctions() noexcept {
    if (defineModuleFunction(&enableRecursiveStrDef) < 0) return -1;
    return defineModuleFunction(&dumpDef);
}

}  // namespace zezozirov
