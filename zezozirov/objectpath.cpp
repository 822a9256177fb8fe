// zezozirov/objectpath.cpp: ObjectPath, a dotted path compiled once into native steps.
//
// "root.child[1].{urn:x}item" is parsed into a step list of (namespace bytes
// or None, name bytes, index) and then into an array of PathSegment records
// whose pointers point into those bytes.  Following a path looks each name up
// in the document's name dictionary (a name the document lacks cannot match)
// and compares sibling names by pointer.
#include "objectpath.h"

#include <libxml/tree.h>
#include <libxml/dict.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <structmember.h>

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"
#include "children.h"
#include "py2/variant.h"
#include "state.h"
#include "writers.h"

namespace zezozirov {

namespace {

using ostrel::compat::nativeString;

// Compiles a path given as text or as an iterable into a list of tuples and a native array, then
// walks that array from a start element to find, replace or add a target. Both parsers emit the
// same tuple shape, so the array builder and the walkers do not depend on which one ran. One
// walker serves calls and hasattr; the other serves setattr and addattr, creates missing elements
// and runs on a private copy of the array. In both, a step without a namespace takes over the one
// in force before it. The entry points check the module state, the root's type and the presence of
// segments first, because the walkers read segments[0] without asking.
constexpr const char* kInvalidPath = "invalid path";
constexpr const char* kIndexOnRoot = "index not allowed on root node";
constexpr const char* kIndexNotEnclosed = "index must be enclosed in []";
constexpr const char* kPathNotInitialised = "ObjectPath is not initialised";

// The pointers are borrowed from the bytes in a step list and own nothing. A null href means the
// step named no namespace; an empty href counts as a namespace on later steps, while
// firstNamespace treats it as unnamed on the first.
struct PathSegment {
    const xmlChar* href;
    const xmlChar* name;
    Py_ssize_t index;
};

// Owns three Python references and one malloc'ed array. The object is part of a reference cycle,
// since `find` holds its own bound __call__, so it needs the traverse and clear slots.
struct ObjectPathRecord {
    PyObject_HEAD
    PyObject* find;
    // Keeps alive the bytes that `segments` points into; replacing or dropping it while the array
    // is in use leaves dangling pointers.
    PyObject* step_list;
    PyObject* path_text;
    // Null until a successful __init__, with the count at 0; checkSegments tests for that state.
    PathSegment* segments;
    Py_ssize_t segment_count;
};

PyTypeObject ObjectPathType = {PyVarObject_HEAD_INIT(nullptr, 0)};

ObjectPathRecord* asPath(PyObject* self) noexcept { return reinterpret_cast<ObjectPathRecord*>(self); }
OstrelElement* asElement(PyObject* self) noexcept { return reinterpret_cast<OstrelElement*>(self); }

ObjRef text(const char* s) noexcept { return ObjRef::steal(nativeString(s)); }

// The null return lets a parser raise and leave in one statement.
ObjRef valueError(const char* message) noexcept {
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

// ------------------------------------------------------------ parsing

// The UTF-8 bytes of a text, or None for None.
ObjRef utf8OrNone(PyObject* s) noexcept {
    // None is passed on so that bytesOrNull can later make it a null pointer, which keeps "none
    // given" apart from an empty text.
    if (s == Py_None) return ObjRef::borrow(Py_None);
    return ObjRef::steal(ostrel::compat::utf8BytesOf(s));
}

// _build_object_path_segments reads these tuples by position, so the order namespace, name, index
// is fixed.
ObjRef stepTuple(PyObject* ns, PyObject* name, PyObject* index) noexcept {
    return ObjRef::steal(PyTuple_Pack(3, ns, name, index));
}

// The path text as the segment pattern reads it: ASCII bytes decoded, other
// objects converted to text (unicode() on Python 2, where str() would
// encode a unicode subclass as ASCII), surrounding whitespace stripped.
ObjRef pathStringText(PyObject* path) noexcept {
    ObjRef decoded;
    if (PyBytes_Check(path)) {
        // "strict" makes a byte above 127 raise UnicodeDecodeError, so such a path fails in
        // __init__ instead of being decoded by guesswork.
        decoded = ObjRef::steal(PyUnicode_DecodeASCII(PyBytes_AS_STRING(path), PyBytes_GET_SIZE(path), "strict"));
    } else if (PyUnicode_CheckExact(path)) {
        decoded = ObjRef::borrow(path);
    } else {
        decoded = ObjRef::steal(py2::textFormOf(path));
    }
    if (!decoded) return nullptr;
    return ObjRef::steal(PyObject_CallMethod(decoded.get(), const_cast<char*>("strip"), nullptr));
}

// The index group as a number: 0 when it is absent or empty.
ObjRef indexOf(PyObject* group) noexcept {
    // A missing group and an empty one both fall through to 0. The text "0" is non-empty and
    // therefore true, so it takes the conversion and gives 0 as well.
    if (group != Py_None) {
        int given = PyObject_IsTrue(group);
        if (given < 0) return nullptr;
        if (given) return ObjRef::steal(ostrel::compat::intOfText(group));
    }
    return ObjRef::steal(ostrel::compat::intFromLong(0));
}

// Python truth is used because the index may be too large for a C integer at this stage; -1
// reports an error.
int isNonZero(PyObject* number) noexcept { return PyObject_IsTrue(number); }

// Matches one segment after another, each starting where the last one ended. For "root.child[1]"
// the first match ends at 4 and gives (None, b"root", 0); the second starts at the dot, ends at 13
// and gives (None, b"child", 1). The position then equals the length and the loop stops.
ObjRef _parse_object_path_string(PyObject* path) noexcept {
    ObjRef pathText = pathStringText(path);
    ObjRef steps = pathText ? ObjRef::steal(PyList_New(0)) : nullptr;
    ObjRef dot = steps ? text(".") : nullptr;
    if (!dot) return nullptr;
    int isRelativeEmpty = PyObject_RichCompareBool(pathText.get(), dot.get(), Py_EQ);
    if (isRelativeEmpty < 0) return nullptr;
    // A lone dot means the start element itself: one step, appended without running the pattern.
    // With a single step, setattr and addattr will refuse it.
    if (isRelativeEmpty) return PyList_Append(steps.get(), state._emptyPathSegment) < 0 ? nullptr : steps;
    Py_ssize_t length = PyObject_Length(pathText.get());
    if (length < 0) return nullptr;
    Py_ssize_t position = 0;
    // A match that consumed nothing cannot loop forever, because a second step without a dot is
    // refused below.
    while (position < length) {
        // The start position is passed instead of a slice of the text, so the match's end() can be
        // used directly as the next position in the whole text.
        ObjRef match = ObjRef::steal(
            PyObject_CallFunction(state._pathSegmentMatch, const_cast<char*>("On"), pathText.get(), position));
        if (!match) return nullptr;
        // Leaves the loop without an error; the check after it sees that text is left over and
        // raises.
        if (match.get() == Py_None) break;
        ObjRef groups = ObjRef::steal(PyObject_CallMethod(match.get(), const_cast<char*>("groups"), nullptr));
        if (!groups || PyTuple_GET_SIZE(groups.get()) != 4) return nullptr;
        ObjRef index = indexOf(PyTuple_GET_ITEM(groups.get(), 3));
        if (!index) return nullptr;
        int hasDot = PyObject_RichCompareBool(PyTuple_GET_ITEM(groups.get(), 0), dot.get(), Py_EQ);
        // Both tests report failure as -1, so an error from the dot comparison is folded into
        // nonZero and one check covers the two.
        int nonZero = hasDot < 0 ? -1 : isNonZero(index.get());
        if (nonZero < 0) return nullptr;
        if (PyList_GET_SIZE(steps.get()) == 0) {
            // With a leading dot the first name is already a child step: ".child[2]" becomes the
            // empty segment followed by child with index 2, which is why an index is accepted
            // here.
            if (hasDot && PyList_Append(steps.get(), state._emptyPathSegment) < 0) return nullptr;
            // The start element is handed in by the caller and not picked among siblings, so
            // "root[1]" is refused while "root[0]" passes.
            if (!hasDot && nonZero) return valueError(kIndexOnRoot);
        } else if (!hasDot) {
            // From the second segment on a dot is required, so text that runs on directly after an
            // index, as in "a[1]b", is not taken as a new step.
            return valueError(kInvalidPath);
        }
        // Names are kept as UTF-8 because libxml2 stores its strings that way.
        ObjRef ns = utf8OrNone(PyTuple_GET_ITEM(groups.get(), 1));
        ObjRef name = ns ? utf8OrNone(PyTuple_GET_ITEM(groups.get(), 2)) : nullptr;
        ObjRef step = name ? stepTuple(ns.get(), name.get(), index.get()) : nullptr;
        if (!step || PyList_Append(steps.get(), step.get()) < 0) return nullptr;
        ObjRef end = ObjRef::steal(PyObject_CallMethod(match.get(), const_cast<char*>("end"), nullptr));
        position = end ? PyNumber_AsSsize_t(end.get(), PyExc_OverflowError) : -1;
        if (position < 0) return nullptr;
    }
    // Empty or blank text skips the loop and leaves no steps; text that stopped matching leaves
    // the position short of the length. Both count as an invalid path.
    if (PyList_GET_SIZE(steps.get()) == 0 || position < length) return valueError(kInvalidPath);
    return steps;
}

// One list item: {namespace}name[index], the index closed by "]".
ObjRef listStep(PyObject* item, bool first) noexcept {
    ObjRef stripped = ObjRef::steal(PyObject_CallMethod(item, const_cast<char*>("strip"), nullptr));
    if (!stripped) return nullptr;
    // An empty first item plays the part of the leading dot, so ["", "child"] gives the same steps
    // as ".child".
    if (first) {
        Py_ssize_t size = PyObject_Length(stripped.get());
        if (size < 0) return nullptr;
        if (size == 0) return ObjRef::borrow(state._emptyPathSegment);
    }
    ObjRef nsTag = ObjRef::steal(tree.getNsTag(stripped.get()));
    if (!nsTag) return nullptr;
    PyObject* ns = PyTuple_GET_ITEM(nsTag.get(), 0);
    PyObject* name = PyTuple_GET_ITEM(nsTag.get(), 1);
    const char* chars = PyBytes_AS_STRING(name);
    // The bracket is looked for in the name after the namespace has been split off, so a "["
    // inside a URI is not taken for an index. strchr relies on the null byte that ends the data of
    // a bytes object.
    const char* open = std::strchr(chars, '[');
    if (!open) {
        ObjRef zero = ObjRef::steal(ostrel::compat::intFromLong(0));
        return zero ? stepTuple(ns, name, zero.get()) : nullptr;
    }
    const char* close = std::strchr(open + 1, ']');
    if (!close) return valueError(kIndexNotEnclosed);
    // For "child[12]" open is at 5 and close at 8, so 8 - 5 - 1 = 2 bytes, "12", are taken. Empty
    // brackets are not read as 0 the way indexOf does it; the empty bytes go to intOfText.
    ObjRef indexBytes = ObjRef::steal(PyBytes_FromStringAndSize(open + 1, close - open - 1));
    ObjRef index = indexBytes ? ObjRef::steal(ostrel::compat::intOfText(indexBytes.get())) : nullptr;
    int nonZero = index ? isNonZero(index.get()) : -1;
    if (nonZero < 0) return nullptr;
    // The same rule as in the string parser: the first step may carry index 0 but no other.
    if (first && nonZero) return valueError(kIndexOnRoot);
    // Copies the bytes before the bracket, 5 of them for "child[12]", into an object of their own
    // that the step tuple then keeps alive.
    ObjRef shortName = ObjRef::steal(PyBytes_FromStringAndSize(chars, open - chars));
    return shortName ? stepTuple(ns, shortName.get(), index.get()) : nullptr;
}

// Accepts any iterable of items and consumes it once, which matters to joinedItems when it
// iterates over the same object afterwards.
ObjRef _parse_object_path_list(PyObject* path) noexcept {
    ObjRef steps = ObjRef::steal(PyList_New(0));
    ObjRef items = steps ? ObjRef::steal(PyObject_GetIter(path)) : nullptr;
    if (!items) return nullptr;
    while (ObjRef item = ObjRef::steal(PyIter_Next(items.get()))) {
        // Each round that goes on appends one step, so an empty list identifies the first item
        // without a counter.
        ObjRef step = listStep(item.get(), PyList_GET_SIZE(steps.get()) == 0);
        if (!step || PyList_Append(steps.get(), step.get()) < 0) return nullptr;
    }
    // PyIter_Next returns null both at the end and on an error; without this test a failing
    // iterator would pass for a shorter path.
    if (PyErr_Occurred()) return nullptr;
    if (PyList_GET_SIZE(steps.get()) == 0) return valueError(kInvalidPath);
    return steps;
}

// The pointer is borrowed and stays valid as long as the bytes object does, so the caller has to
// keep the step list.
const xmlChar* bytesOrNull(PyObject* bytes) noexcept {
    return bytes == Py_None ? nullptr : reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(bytes));
}

// The native steps, pointing into the step list's bytes.  Indices beyond a
// signed size are clipped to its range: no sibling sits at such a place.
PathSegment* _build_object_path_segments(PyObject* steps) noexcept {
    Py_ssize_t count = PyList_GET_SIZE(steps);
    // Guards the multiplication below against overflow, which would allocate a short array and let
    // the loop write past its end.
    if (count > std::numeric_limits<Py_ssize_t>::max() / static_cast<Py_ssize_t>(sizeof(PathSegment))) {
        PyErr_NoMemory();
        return nullptr;
    }
    // At least one byte is requested, so a null result can mean nothing but failure.
    PathSegment* segments = static_cast<PathSegment*>(PyMem_Malloc(count ? count * sizeof(PathSegment) : 1));
    if (!segments) {
        PyErr_NoMemory();
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* step = PyList_GET_ITEM(steps, i);
        segments[i].href = bytesOrNull(PyTuple_GET_ITEM(step, 0));
        segments[i].name = bytesOrNull(PyTuple_GET_ITEM(step, 1));
        segments[i].index = PyNumber_AsSsize_t(PyTuple_GET_ITEM(step, 2), nullptr);
        // -1 is also a valid index, as in "child[-1]", so the error indicator decides. On failure
        // the array alone is freed, because the pointers in it are borrowed.
        if (segments[i].index == -1 && PyErr_Occurred()) {
            PyMem_Free(segments);
            return nullptr;
        }
    }
    return segments;
}

// -------------------------------------------------------------- following

// The namespace in force for the first step: its own when it names one,
// else the start element's.
const xmlChar* firstNamespace(const PathSegment& first, const xmlNode* start) noexcept {
    // The result points either into the step's own bytes or into the start element's tree;
    // _create_object_path tells the two apart to decide on a copy.
    return first.href && first.href[0] ? first.href : namespaceHref(start);
}

// Raises `type` with the parts formatted and joined; on Python 2 the
// message is unicode when a part is.  Returns false.
bool raiseJoined(PyObject* type, std::initializer_list<PyObject*> parts) noexcept {
    // A failure while the message is put together leaves that error pending in place of the
    // intended one, so callers can return at once in either case.
    ObjRef pieces = ObjRef::steal(PyList_New(0));
    if (!pieces) return false;
    for (PyObject* part : parts) {
        // Formatting turns each part into text first, since join accepts nothing else.
        ObjRef piece = ObjRef::steal(PyObject_Format(part, nullptr));
        if (!piece || PyList_Append(pieces.get(), piece.get()) < 0) return false;
    }
    ObjRef empty = text("");
    ObjRef message = empty ? ObjRef::steal(PyObject_CallMethod(empty.get(), const_cast<char*>("join"),
                                                               const_cast<char*>("(O)"), pieces.get()))
                           : nullptr;
    if (message) PyErr_SetObject(type, message.get());
    return false;
}

// Its result is false on every path, so a caller can return it directly. The element's tag is read
// through the Python attribute and appears in the message as that gives it.
bool refuseStart(OstrelElement* root, const xmlChar* href, const xmlChar* name) noexcept {
    ObjRef need = ObjRef::steal(tree.namespacedNameFromNsName(href, name));
    ObjRef tag = need ? ObjRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(root), "tag")) : nullptr;
    ObjRef head = tag ? text("root element does not match: need ") : nullptr;
    ObjRef middle = head ? text(", got ") : nullptr;
    return middle && raiseJoined(PyExc_ValueError, {head.get(), need.get(), middle.get(), tag.get()});
}

bool refuseMissing(const xmlChar* href, const xmlChar* name) noexcept {
    ObjRef missing = ObjRef::steal(tree.namespacedNameFromNsName(href, name));
    ObjRef head = missing ? text("no such child: ") : nullptr;
    return head && raiseJoined(PyExc_AttributeError, {head.get(), missing.get()});
}

// The child a step names below `parent`, or null (test PyErr_Occurred()).
xmlNode* stepChild(xmlNode* parent, const xmlChar* href, const PathSegment& step) noexcept {
    // Null without a pending exception simply means not found, also when the document has no
    // dictionary. xmlDictExists looks a name up without adding it, so failed lookups do not make
    // the dictionary grow.
    const xmlChar* name = parent->doc && parent->doc->dict ? xmlDictExists(parent->doc->dict, step.name, -1) : nullptr;
    if (!name) return nullptr;
    // A negative index counts from the end. With children b, c, b the step "b[1]" starts at the
    // first child and "b[-1]" at the last, and both arrive at the third.
    xmlNode* start = step.index < 0 ? parent->last : parent->children;
    return start ? _findFollowingSibling(start, href, name, step.index) : nullptr;
}

// An object made by __new__ alone has no segments. The count test also guarantees the walkers that
// segments[0] exists.
bool checkSegments(ObjectPathRecord* path) noexcept {
    if (path->segments && path->segment_count > 0) return true;
    PyErr_SetString(PyExc_ValueError, kPathNotInitialised);
    return false;
}

// `fallback` null: no default was given.
ObjRef _find_object_path(OstrelElement* root, const PathSegment* segments, Py_ssize_t count,
                         PyObject* fallback) noexcept {
    xmlNode* node = root->_c_node;
    const xmlChar* href = firstNamespace(segments[0], node);
    // The first step is compared with the start element itself and nothing is searched. A mismatch
    // raises ValueError while a missing child raises AttributeError, a difference pathHasattr
    // depends on.
    if (!tree.tagMatches(node, href, segments[0].name)) {
        if (fallback) return ObjRef::borrow(fallback);
        refuseStart(root, href, segments[0].name);
        return nullptr;
    }
    for (Py_ssize_t i = 1; i < count; ++i) {
        // The namespace carries over from step to step: in "{urn:a}root.child.{urn:b}x.y" child is
        // looked up in urn:a, and both x and y in urn:b.
        if (segments[i].href) href = segments[i].href;
        xmlNode* child = stepChild(node, href, segments[i]);
        if (!child) {
            // A real error takes precedence over the default, which stands in for a missing
            // element and not for a failure.
            if (PyErr_Occurred()) return nullptr;
            if (fallback) return ObjRef::borrow(fallback);
            refuseMissing(href, segments[i].name);
            return nullptr;
        }
        node = child;
    }
    // The walk runs on raw nodes, and just the node reached gets a proxy. A path of one step ends
    // here with the start element's own node.
    return ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(root->_doc, node)));
}

ObjRef proxyOf(OstrelElement* root, xmlNode* node) noexcept {
    return ObjRef::steal(reinterpret_cast<PyObject*>(tree.elementFactory(root->_doc, node)));
}

ObjRef nameOfStep(const xmlChar* href, const PathSegment& step) noexcept {
    return ObjRef::steal(tree.namespacedNameFromNsName(href, step.name));
}

// setattr (replace) and addattr along the path, creating missing children.
// Each node is taken anew from a proxy after a writer ran Python code.
bool _create_object_path(OstrelElement* root, const PathSegment* segments, Py_ssize_t count, bool replace,
                         PyObject* value) noexcept {
    // A single step names the start element, and there is no child step left through which a value
    // could be set or added.
    if (count == 1) {
        PyErr_SetString(PyExc_TypeError, "cannot update root node");
        return false;
    }
    ObjRef current = ObjRef::borrow(reinterpret_cast<PyObject*>(root));
    xmlNode* node = root->_c_node;
    const xmlChar* href = firstNamespace(segments[0], node);
    if (!tree.tagMatches(node, href, segments[0].name)) return refuseStart(root, href, segments[0].name);
    // The start element's namespace declaration may be freed by the Python
    // code that proxies and writers run on the way, so its URI is copied.
    ObjRef startHref;
    // When href equals the first segment's pointer it lies in the step list's bytes, which
    // createAlong holds for the whole call, so no copy is needed.
    if (href && href != segments[0].href) {
        startHref = ObjRef::steal(PyBytes_FromString(reinterpret_cast<const char*>(href)));
        if (!startHref) return false;
        // The pointer now depends on startHref, which is declared outside the loop because later
        // steps may inherit this namespace.
        href = reinterpret_cast<const xmlChar*>(PyBytes_AS_STRING(startHref.get()));
    }
    for (Py_ssize_t i = 1; i < count; ++i) {
        const PathSegment& step = segments[i];
        bool last = i == count - 1;
        if (step.href) href = step.href;
        node = asElement(current.get())->_c_node;
        xmlNode* child = stepChild(node, href, step);
        // Tested before the child, because a null child means "create it" here; an error taken for
        // absence would add an element that may already exist.
        if (PyErr_Occurred()) return false;
        if (child) {
            if (!last) {
                if (!(current = proxyOf(root, child))) return false;
                continue;
            }
            // setattr puts the value in place of the element found and leaves its siblings alone.
            if (replace) {
                ObjRef target = proxyOf(root, child);
                return target && _replaceElement(asElement(target.get()), value) == 0;
            }
            // addattr: a new element with the target's own tag after its
            // parent's last child.
            ObjRef tag = ObjRef::steal(tree.namespacedName(child));
            ObjRef parent = tag ? proxyOf(root, child->parent) : nullptr;
            return parent && _appendValue(asElement(parent.get()), tag.get(), value) == 0;
        }
        // A missing element is created at index 0 alone. "item[2]" is refused when there is no
        // third item, and "item[-1]" when there is none at all.
        if (step.index != 0) {
            PyErr_SetString(PyExc_TypeError, "creating indexed path attributes is not supported");
            return false;
        }
        // The tag uses the namespace in force, so a created child inherits it from the path just
        // as a looked-up one does.
        ObjRef tag = nameOfStep(href, step);
        if (!tag) return false;
        // When the target is missing, setattr and addattr do the same thing, so `replace` plays no
        // part here.
        if (last) return _appendValue(asElement(current.get()), tag.get(), value) == 0;
        // A missing element in the middle of the path is created empty and becomes the parent for
        // the next step. Elements made this way stay in the tree if a later step fails.
        current = ObjRef::steal(reinterpret_cast<PyObject*>(
            tree.makeSubElement(asElement(current.get()), tag.get(), Py_None, Py_None, Py_None, Py_None)));
        if (!current) return false;
    }
    return true;
}

// ---------------------------------------------------------------- the type

bool checkRoot(PyObject* root) noexcept {
    // Has to come before asElement, which is a plain cast that checks nothing. Subclasses of
    // Element are accepted.
    if (PyObject_TypeCheck(root, treeTypes.Element)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "root",
                 treeTypes.Element->tp_name, Py_TYPE(root)->tp_name);
    return false;
}

const ostrel::Signature kInit{"__init__", {ostrel::arg("path")}};
// The default is declared as variable arguments so that an explicit None can be told from no
// default at all; pathCall limits their number itself.
const ostrel::Signature kCall{"__call__", {ostrel::arg("root"), ostrel::varArgs("default")}};
const ostrel::Signature kHasattr{"hasattr", {ostrel::arg("root")}, ostrel::Signature::withSelf};
const ostrel::Signature kSetattr{"setattr", {ostrel::arg("root"), ostrel::arg("value")},
                                 ostrel::Signature::withSelf};
const ostrel::Signature kAddattr{"addattr", {ostrel::arg("root"), ostrel::arg("value")},
                                 ostrel::Signature::withSelf};

constexpr const char* kObjectPathDoc =
    "ObjectPath(path)\n"
    "    A compiled path through an object tree, such as\n"
    "    \"root.child[1].{other}child[25]\", or a list of its steps.\n\n"
    "    The first step names the element the path is applied to (a leading\n"
    "    dot accepts any element); each further step a child, by name,\n"
    "    optionally {namespace}name, with its position among same-named\n"
    "    siblings in brackets (negative from the end).\n"
    "    ";
constexpr const char* kCallDoc =
    "Follows the attribute path in the object structure and returns the target\n"
    "element.  When it is not found, returns the default if one was passed as\n"
    "second argument, or raises AttributeError.";
constexpr const char* kSetattrDoc =
    "\n\nSets the value of the target element in a subtree.\n\n"
    "Any missing child on the path is created.";
constexpr const char* kAddattrDoc =
    "\n\nAppends a value to the target element in a subtree.\n\n"
    "Any missing child on the path is created.";

// `find` is what closes the cycle back to this object, so the collector has to see it. The native
// array holds no references and is not visited.
int pathTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    ObjectPathRecord* p = asPath(self);
    Py_VISIT(p->find);
    Py_VISIT(p->step_list);
    Py_VISIT(p->path_text);
    return 0;
}

int pathClear(PyObject* self) noexcept {
    ObjectPathRecord* p = asPath(self);
    for (PyObject** field : {&p->find, &p->step_list, &p->path_text}) ostrel::clearSlot(field);
    return 0;
}

PyObject* pathNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    ObjectPathRecord* p = asPath(self);
    // Each slot gets its own reference to None, which pathStr recognises as "never initialised".
    // The segment pointer and count stay zero from the allocation.
    for (PyObject** field : {&p->find, &p->step_list, &p->path_text}) *field = ObjRef::borrow(Py_None).release();
    return self;
}

void freeSegments(ObjectPathRecord* p) noexcept {
    PathSegment* segments = p->segments;
    // The fields are reset before the memory is released, so checkSegments reports an
    // uninitialised path instead of using a freed array. PyMem_Free accepts null, so a fresh
    // object needs no special case.
    p->segments = nullptr;
    p->segment_count = 0;
    PyMem_Free(segments);
}

void pathDealloc(PyObject* self) noexcept {
    // Untracked first, so that a collection started during the teardown does not traverse a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    freeSegments(asPath(self));
    pathClear(self);
    Py_TYPE(self)->tp_free(self);
}

// "." joined over the items as passed; a one-shot iterator is exhausted by
// the parse, so its join gives "".
ObjRef joinedItems(PyObject* path) noexcept {
    ObjRef dot = text(".");
    return dot ? ObjRef::steal(PyObject_CallMethod(dot.get(), const_cast<char*>("join"), const_cast<char*>("(O)"),
                                                   path))
               : nullptr;
}

// The old native steps stay in force until the new ones are built; they
// point into the old step list, so both are replaced together.
int pathInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* path = nullptr;
    if (!kInit.parse(args, kwargs, path)) return -1;
    if (!stateIsLive()) return -1;
    bool isString = PyUnicode_Check(path) || PyBytes_Check(path);
    ObjRef steps = isString ? _parse_object_path_string(path) : _parse_object_path_list(path);
    // The object passed in is kept as it is, unstripped, so str() shows the caller's own text. The
    // join for other iterables waits until the parse has succeeded.
    ObjRef pathText = !steps ? nullptr : isString ? ObjRef::borrow(path) : joinedItems(path);
    if (!pathText) return -1;
    // The last step that can fail before the object changes: up to here an error in a repeated
    // __init__ leaves the earlier path working.
    PathSegment* segments = _build_object_path_segments(steps.get());
    if (!segments) return -1;
    ObjectPathRecord* p = asPath(self);
    // The old array goes before the step list it points into. Until the new one is assigned below,
    // code run by dropping the old objects finds no segments.
    freeSegments(p);
    ostrel::replaceSlot(&p->step_list, steps.release());
    ostrel::replaceSlot(&p->path_text, pathText.release());
    p->segments = segments;
    // `steps` has been released into the slot, so the count is read from the slot.
    p->segment_count = PyList_GET_SIZE(p->step_list);
    // Looked up as an attribute of the object, so a subclass with its own __call__ gets that one
    // as `find`.
    ObjRef find = ObjRef::steal(PyObject_GetAttrString(self, "__call__"));
    if (!find) return -1;
    ostrel::replaceSlot(&p->find, find.release());
    return 0;
}

PyObject* pathCall(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* root = nullptr;
    ObjRef defaults;
    if (!kCall.parse(args, kwargs, root, defaults)) return nullptr;
    // The signature takes any number of extra arguments, so the limit of one default is enforced
    // here.
    if (PyTuple_GET_SIZE(defaults.get()) > 1) {
        PyErr_SetString(PyExc_TypeError, "invalid number of arguments: needs one or two");
        return nullptr;
    }
    if (!stateIsLive() || !checkRoot(root) || !checkSegments(asPath(self))) return nullptr;
    // Borrowed from `defaults`, which lives until the return. A None passed by the caller is a
    // non-null pointer and counts as a default.
    PyObject* fallback = PyTuple_GET_SIZE(defaults.get()) ? PyTuple_GET_ITEM(defaults.get(), 0) : nullptr;
    ObjectPathRecord* p = asPath(self);
    return _find_object_path(asElement(root), p->segments, p->segment_count, fallback).release();
}

PyObject* pathHasattr(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* root = nullptr;
    if (!kHasattr.parse(args, kwargs, root)) return nullptr;
    if (!stateIsLive() || !checkRoot(root) || !checkSegments(asPath(self))) return nullptr;
    ObjectPathRecord* p = asPath(self);
    // No default is given, so that a missing child raises and can be told from other failures.
    ObjRef found = _find_object_path(asElement(root), p->segments, p->segment_count, nullptr);
    if (found) Py_RETURN_TRUE;
    // Only AttributeError becomes False. A start element that does not match raises ValueError,
    // which reaches the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_FALSE;
}

// The step list keeps the bytes the native steps point into alive while
// writers run Python code that might re-initialise the path.
ObjRef createAlong(PyObject* self, PyObject* root, PyObject* value, bool replace) noexcept {
    if (!stateIsLive() || !checkRoot(root) || !checkSegments(asPath(self))) return nullptr;
    ObjectPathRecord* p = asPath(self);
    Py_ssize_t count = p->segment_count;
    ObjRef keptSteps = ObjRef::borrow(p->step_list);
    // The array needs its own copy because a repeated __init__ frees the original; keptSteps
    // protects just the bytes. checkSegments has made sure that count is at least 1.
    PathSegment* segments = static_cast<PathSegment*>(PyMem_Malloc(count * sizeof(PathSegment)));
    if (!segments) return ObjRef::steal(PyErr_NoMemory());
    std::copy(p->segments, p->segments + count, segments);
    bool done = _create_object_path(asElement(root), segments, count, replace, value);
    // Freed before the result is tested, so success and failure share one release.
    PyMem_Free(segments);
    if (!done) return nullptr;
    return ObjRef::borrow(Py_None);
}

PyObject* pathSetattr(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *root = nullptr, *value = nullptr;
    if (!kSetattr.parse(args, kwargs, root, value)) return nullptr;
    return createAlong(self, root, value, true).release();
}

PyObject* pathAddattr(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *root = nullptr, *value = nullptr;
    if (!kAddattr.parse(args, kwargs, root, value)) return nullptr;
    return createAlong(self, root, value, false).release();
}

// The path as it was passed.  A bytes path (parsed as ASCII) shows as its
// text, and a path never initialised as "", so that str() gives text.
PyObject* pathStr(PyObject* self) noexcept {
    PyObject* pathText = asPath(self)->path_text;
    if (pathText == Py_None) return nativeString("");
    // Where bytes are the native string type, as on Python 2, they already are what str() should
    // return and skip the decoding.
    if (PyBytes_Check(pathText) && !ostrel::compat::isNativeString(pathText))
        return PyUnicode_DecodeASCII(PyBytes_AS_STRING(pathText), PyBytes_GET_SIZE(pathText), "strict");
    return ObjRef::borrow(pathText).release();
}

PyMethodDef pathMethods[] = {
    kHasattr.method(pathHasattr, ""),
    kSetattr.method(pathSetattr, kSetattrDoc),
    kAddattr.method(pathAddattr, kAddattrDoc),
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef pathMembers[] = {
    {const_cast<char*>("find"), T_OBJECT, offsetof(ObjectPathRecord, find), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

int readyObjectPathClass(PyObject* module) noexcept {
    using ostrel::Slot;
    // Py_TPFLAGS_HAVE_GC goes together with the traverse and clear slots given here. The type has
    // to be readied before it is added to the module.
    if (ostrel::readyType(ObjectPathType,
                          {"ostrel.zezozirov.ObjectPath", kObjectPathDoc, Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                           nullptr, sizeof(ObjectPathRecord),
                           {{Slot::tp_new, pathNew}, {Slot::tp_init, pathInit}, {Slot::tp_dealloc, pathDealloc},
                            {Slot::tp_traverse, pathTraverse}, {Slot::tp_clear, pathClear},
                            {Slot::tp_call, pathCall}, {Slot::tp_str, pathStr}},
                           pathMethods, nullptr, pathMembers, {{"__call__", kCallDoc}}, 0}) < 0)
        return -1;
    return ostrel::addType(module, &ObjectPathType);
}

}  // namespace zezozirov
