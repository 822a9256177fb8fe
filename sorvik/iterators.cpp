// sorvik/iterators.cpp: tag filters and the iterators over children, descendants and text.
//
// Tag filters: None matches every child (elements, comments, processing
// instructions, entity references); "*" and "{*}*" any element; "{uri}*"
// any element in that namespace; "{*}name" the name in any namespace or
// none; "{}name" and a plain "name" the name in no namespace; "{uri}name"
// that name in that namespace.  The classes _Element, _Comment,
// _ProcessingInstruction and _Entity (the `tag` of the non-element proxies)
// match every node of their kind.  Several filters (a tuple or list, or
// several positional arguments) match what any of them matches.
//
// An iterator holds the proxy of the next node to give, made when the
// previous one was given, so the tree may change between steps: the
// iteration goes on from wherever that node then is.  itertext() gives the
// non-empty text and tails of the subtree in document order (comments and
// processing instructions add their tails only), collected when called.
#include "internal.h"

#include "ostrel/args.h"
#include "ostrel/module.h"
#include "ostrel/types.h"

#include <utility>
#include <vector>

namespace sorvik {

// Compiles Python tag filters into a node-kind bit mask plus a list of namespace and name pairs,
// then walks libxml2 trees giving the nodes that pass. An iterator is laid out as a matcher with a
// stored next node behind it, so the matcher's traverse, clear and deallocation code serves the
// iterators too. A call merges its tag arguments into one filter, initialises the matcher, and
// only then looks for the first match, because that search already uses the filter. Later steps
// hand out the stored proxy and search on from its node. Text collection uses a temporary matcher
// and the same walking helpers, but builds its whole result in one call. readyIteratorTypes() must
// run before objects of these types are made.
PyTypeObject ElementTagMatcherType;
PyTypeObject ElementIteratorType;
PyTypeObject ElementChildIteratorType;

namespace {

// Not added to the module by readyIteratorTypes(); its instances come from iter() and
// iterdescendants().
PyTypeObject DepthFirstIteratorType;

// Both pointers are borrowed: they point into bytes objects held by the matcher's _pystrings list,
// or href points to a literal "". A pair must therefore not outlive that list.
struct TagPair {
    const xmlChar* href;  // null: any namespace, "": none
    const xmlChar* name;  // null: any name
};

// Descendants (or the element and its descendants) in document order.
struct DepthFirstIterator {
    // Must stay the first member: the same object pointer is cast to the iterator and to the
    // matcher inside it.
    OstrelElementIterator base;
    // An owned reference to the proxy of the subtree's root, which bounds the walk. It is visited
    // by depthTraverse() and released by depthClear().
    OstrelElement* top;
};

// Node types become bit positions: XML_ELEMENT_NODE is 1, so its bit is 2, and XML_COMMENT_NODE is
// 8, so its bit is 256. Callers must keep the type below the width of Py_ssize_t, which matches()
// checks before it shifts.
constexpr Py_ssize_t bitFor(xmlElementType type) noexcept { return Py_ssize_t(1) << type; }
// The mask for None. Text and CDATA nodes are left out, since their content is given as text and
// tails and not as nodes of its own.
constexpr Py_ssize_t kAnyChild =
    bitFor(XML_ELEMENT_NODE) | bitFor(XML_COMMENT_NODE) | bitFor(XML_PI_NODE) | bitFor(XML_ENTITY_REF_NODE);

TagPair* pairsOf(OstrelElementTagMatcher* matcher) noexcept { return static_cast<TagPair*>(matcher->_cached_tags); }

// Brings the matcher back to the state of zero-filled memory, in which it matches nothing. It also
// works on a freshly allocated matcher, as freeing null does nothing. The pairs go together with
// _pystrings because they point into its bytes.
void resetMatcher(OstrelElementTagMatcher* matcher) noexcept {
    PyMem_Free(matcher->_cached_tags);
    matcher->_cached_tags = nullptr;
    matcher->_tag_count = 0;
    matcher->_node_types = 0;
    ostrel::clearSlot(&matcher->_pystrings);
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&matcher->_cached_doc));
}

// Keeps bytes alive for the matcher's lifetime and gives its characters.
const xmlChar* keepBytes(OstrelElementTagMatcher* matcher, const char* data, Py_ssize_t size) noexcept {
    // A copy is made because the caller's UTF-8 buffer is released when addNameFilter() returns.
    // The list takes its own reference, so the characters stay valid after this local one is
    // dropped. Null means failure with a Python error set.
    ObjRef bytes = ObjRef::steal(PyBytes_FromStringAndSize(data, size));
    if (!bytes || PyList_Append(matcher->_pystrings, bytes.get()) < 0) return nullptr;
    return BAD_CAST PyBytes_AS_STRING(bytes.get());  // the list holds it
}

int addPair(OstrelElementTagMatcher* matcher, const xmlChar* href, const xmlChar* name) noexcept {
    // Grows by one pair at a time; the first call passes null, which allocates. The result goes to
    // a separate variable because a failed realloc leaves the old block in place, and the matcher
    // must still own it for resetMatcher() to free.
    void* grown = PyMem_Realloc(matcher->_cached_tags, sizeof(TagPair) * (matcher->_tag_count + 1));
    if (!grown) {
        PyErr_NoMemory();
        return -1;
    }
    matcher->_cached_tags = grown;
    pairsOf(matcher)[matcher->_tag_count++] = TagPair{href, name};
    return 0;
}

// Splits the name at the closing brace. For "{urn:a}b" the size is 8 and the brace is at index 6,
// so hrefSize is 6 - 0 - 1 = 5 ("urn:a"), local starts at index 7 and the name has 8 - 7 = 1
// character.
int addNameFilter(OstrelElementTagMatcher* matcher, PyObject* tag) noexcept {
    ObjRef bytes = utf8(tag);
    if (!bytes) return -1;
    const char* s = PyBytes_AS_STRING(bytes.get());
    Py_ssize_t size = PyBytes_GET_SIZE(bytes.get());
    const char* local = s;
    // The default stands for no namespace, so "b" and "{}b" give the same pair. The literal has
    // static lifetime and needs no entry in _pystrings.
    const xmlChar* href = BAD_CAST "";
    if (size > 0 && s[0] == '{') {
        const char* close = static_cast<const char*>(memchr(s, '}', size));
        if (!close) {
            PyErr_Format(PyExc_ValueError, "Invalid tag name '%.200s'", s);
            return -1;
        }
        Py_ssize_t hrefSize = close - s - 1;
        // "{*}" turns href into null, meaning any namespace. With "{}" neither branch changes it
        // and it stays "".
        if (hrefSize == 1 && s[1] == '*') href = nullptr;
        else if (hrefSize > 0 && !(href = keepBytes(matcher, s + 1, hrefSize))) return -1;
        local = close + 1;
    }
    bool anyName = strcmp(local, "*") == 0;
    // "{*}*" restricts neither part, so the element bit says it all and no pair is stored.
    if (anyName && !href) {
        matcher->_node_types |= bitFor(XML_ELEMENT_NODE);
        return 0;
    }
    // Here href is "" for both "*" and "{}*". Only the plain form has local still at the start of
    // the string; "{}*" goes on to become a pair with an empty href and a null name, which matches
    // elements in no namespace.
    if (anyName && local == s) {  // a plain "*"
        matcher->_node_types |= bitFor(XML_ELEMENT_NODE);
        return 0;
    }
    const xmlChar* name = nullptr;
    if (!anyName && !(name = keepBytes(matcher, local, size - (local - s)))) return -1;
    return addPair(matcher, href, name);
}

// Adds to what the matcher already accepts, so filters combine as a union. Sequences are handled
// by recursion and may be nested; an empty one adds nothing, and a matcher with no other filter
// then matches no node.
int addFilter(OstrelElementTagMatcher* matcher, PyObject* tag) noexcept {
    if (tag == Py_None) {
        matcher->_node_types |= kAnyChild;
        return 0;
    }
    if (PyTuple_Check(tag) || PyList_Check(tag)) {
        // For a list this makes a tuple copy, so the loop's length and borrowed items do not
        // depend on the list staying unchanged.
        ObjRef items = ObjRef::steal(PySequence_Tuple(tag));
        if (!items) return -1;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.get()); ++i)
            if (addFilter(matcher, PyTuple_GET_ITEM(items.get(), i)) < 0) return -1;
        return 0;
    }
    const PyObject* cls = tag;
    // Classes are compared by identity, so a subclass of one of these proxies is not taken as a
    // filter and ends in the TypeError below.
    if (cls == reinterpret_cast<PyObject*>(&ElementType)) matcher->_node_types |= bitFor(XML_ELEMENT_NODE);
    else if (cls == reinterpret_cast<PyObject*>(&CommentType)) matcher->_node_types |= bitFor(XML_COMMENT_NODE);
    else if (cls == reinterpret_cast<PyObject*>(&ProcessingInstructionType)) matcher->_node_types |= bitFor(XML_PI_NODE);
    else if (cls == reinterpret_cast<PyObject*>(&EntityType)) matcher->_node_types |= bitFor(XML_ENTITY_REF_NODE);
    else if (ostrel::compat::isText(tag) || PyBytes_Check(tag)) return addNameFilter(matcher, tag);
    else {
        PyErr_Format(PyExc_TypeError, "tag filters are names, node classes or None, not %.200s", Py_TYPE(tag)->tp_name);
        return -1;
    }
    return 0;
}

// Can be called again on a matcher in use, since it starts by dropping the old filter. The list
// has to exist before addFilter() runs, because keepBytes() appends to it. A null tag counts as
// None.
int initTagMatchOrRaise(OstrelElementTagMatcher* matcher, PyObject* tag) noexcept {
    resetMatcher(matcher);
    matcher->_pystrings = PyList_New(0);
    if (!matcher->_pystrings) return -1;
    if (addFilter(matcher, tag ? tag : Py_None) == 0) return 0;
    resetMatcher(matcher);  // a failed filter matches nothing
    return -1;
}

bool matches(OstrelElementTagMatcher* matcher, xmlNode* node) noexcept {
    // Shifting by a negative amount or by the full width or more is undefined in C++, so such
    // types are turned away before bitFor() sees them. With an 8-byte Py_ssize_t the allowed types
    // are 0 to 63.
    if (node->type < 0 || node->type >= 8 * static_cast<int>(sizeof(Py_ssize_t))) return false;
    // The mask is tested first, so an element accepted by kind skips the pairs. The pairs hold
    // element names and are not tried on other node kinds.
    if (matcher->_node_types & bitFor(node->type)) return true;
    if (node->type != XML_ELEMENT_NODE) return false;
    TagPair* pairs = pairsOf(matcher);
    for (Py_ssize_t i = 0; i < matcher->_tag_count; ++i)
        if (tagMatches(node, pairs[i].href, pairs[i].name)) return true;
    return false;
}

// ------------------------------------------------------- walk steps

xmlNode* firstChildLike(xmlNode* node) noexcept {
    // Only elements are descended into. In libxml2 the children pointer of an entity reference
    // leads to the entity's declaration, so following it would leave the tree being walked.
    if (node->type != XML_ELEMENT_NODE) return nullptr;
    return findChildForwards(node, 0);
}

// The node after node in document order within top's subtree, or null.  A
// node moved out of the subtree meanwhile goes on along its new ancestors.
xmlNode* nextInSubtree(xmlNode* node, xmlNode* top) noexcept {
    // Pre-order: a child comes first, then the next sibling, then the next sibling of the nearest
    // ancestor that has one. With r holding a and c, and a holding b, the step from b finds no
    // child or sibling, climbs to a and gives c. The node passed in must not be null.
    if (xmlNode* child = firstChildLike(node)) return child;
    // Testing for top before looking for a sibling keeps the walk from running on into the
    // siblings of top. If the climb does not meet top, it ends at a null parent or at one that is
    // not element-like.
    while (node && node != top && isElementLike(node)) {
        if (xmlNode* sibling = nextElement(node)) return sibling;
        node = node->parent;
    }
    return nullptr;
}

// ------------------------------------------------------- matcher type

OstrelElementTagMatcher* asMatcher(PyObject* o) noexcept { return reinterpret_cast<OstrelElementTagMatcher*>(o); }
OstrelElementIterator* asIterator(PyObject* o) noexcept { return reinterpret_cast<OstrelElementIterator*>(o); }

// Reports the Python references to the garbage collector. The pairs are plain memory with borrowed
// pointers, so there is nothing in them to visit.
int matcherTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(asMatcher(self)->_pystrings);
    Py_VISIT(reinterpret_cast<PyObject*>(asMatcher(self)->_cached_doc));
    return 0;
}

int matcherClear(PyObject* self) noexcept {
    resetMatcher(asMatcher(self));
    return 0;
}

void matcherDealloc(PyObject* self) noexcept {
    // Untracking comes first so that the collector does not traverse an object whose slots are
    // being cleared.
    PyObject_GC_UnTrack(self);
    // Goes through the object's own type, so an iterator also drops its _node and a depth-first
    // one its top before the matcher part is reset.
    Py_TYPE(self)->tp_clear(self);
    Py_TYPE(self)->tp_free(self);
}

// ------------------------------------------------------- iterator types

int iteratorTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    // Adds the iterator's own reference and leaves the rest to the matcher. The derived types
    // chain in the same way, and a new owned slot must be added to both traverse and clear.
    Py_VISIT(reinterpret_cast<PyObject*>(asIterator(self)->_node));
    return matcherTraverse(self, visit, arg);
}

int iteratorClear(PyObject* self) noexcept {
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&asIterator(self)->_node));
    return matcherClear(self);
}

// Gives the stored node and stores the next one.
PyObject* iteratorNext(PyObject* self) noexcept {
    OstrelElementIterator* iterator = asIterator(self);
    // The reference moves out of the slot, which is nulled at once so that it has one owner. An
    // empty slot returns null without an error, which Python reads as the end of the iteration.
    Ref<OstrelElement> current = Ref<OstrelElement>::steal(iterator->_node);
    iterator->_node = nullptr;
    if (!current) return nullptr;
    iteratorStoreNext(iterator, current.get());
    // iteratorStoreNext() returns nothing, so a failure shows only as a pending Python error. The
    // current node is then dropped and the error raised in its place.
    if (PyErr_Occurred()) return nullptr;
    return current.releaseObj();
}

// Stores the proxy of the first matching node from node on (inclusive).
int storeFirst(OstrelElementIterator* iterator, OstrelDocument* doc, xmlNode* node, xmlNode* top) noexcept {
    // A null top selects sibling steps through _next_element; otherwise the walk is in document
    // order within top. Returns 0 both for a match and for the end, which leaves the slot null,
    // and -1 if the proxy could not be made.
    OstrelElementTagMatcher* matcher = &iterator->base;
    while (node && !matches(matcher, node))
        node = top ? nextInSubtree(node, top) : iterator->_next_element(node);
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&iterator->_node));
    if (!node) return 0;
    // release() hands the new reference to the slot; iteratorNext() or depthNext() later takes it
    // from there.
    iterator->_node = elementFactory(doc, node).release();
    return iterator->_node ? 0 : -1;
}

int depthTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<PyObject*>(reinterpret_cast<DepthFirstIterator*>(self)->top));
    return iteratorTraverse(self, visit, arg);
}

int depthClear(PyObject* self) noexcept {
    ostrel::clearSlot(reinterpret_cast<PyObject**>(&reinterpret_cast<DepthFirstIterator*>(self)->top));
    return iteratorClear(self);
}

PyObject* depthNext(PyObject* self) noexcept {
    DepthFirstIterator* iterator = reinterpret_cast<DepthFirstIterator*>(self);
    Ref<OstrelElement> current = Ref<OstrelElement>::steal(iterator->base._node);
    iterator->base._node = nullptr;
    // Besides the normal end, a root proxy without a node also ends the iteration, since there is
    // no longer a subtree to bound the walk.
    if (!current || !iterator->top || !iterator->top->_c_node) return nullptr;
    // The inherited step would not do here: it follows _next_element, which depth-first iterators
    // leave null.
    xmlNode* next = nextInSubtree(current->_c_node, iterator->top->_c_node);
    if (storeFirst(&iterator->base, current->_doc, next, iterator->top->_c_node) < 0) return nullptr;
    return current.releaseObj();
}

// The filter of a call: the positional tags and the keyword tag together.
ObjRef tagFilter(PyObject* positional, PyObject* keyword) noexcept {
    // With the keyword left as None, () gives None, ("a",) gives "a" and ("a", "b") gives the
    // tuple itself. ("a", "b") with tag="c" gives ("a", "b", "c"). Beside positional tags a
    // keyword of None counts as absent; otherwise it would make the filter match every child.
    Py_ssize_t count = PyTuple_GET_SIZE(positional);
    if (count == 0) return ObjRef::borrow(keyword);
    if (keyword == Py_None) return count == 1 ? ObjRef::borrow(PyTuple_GET_ITEM(positional, 0))
                                              : ObjRef::borrow(positional);
    ObjRef single = ObjRef::steal(PyTuple_Pack(1, keyword));
    return single ? ObjRef::steal(PySequence_Concat(positional, single.get())) : ObjRef();
}

ObjRef makeChildIterator(PyTypeObject* type, OstrelElement* element, PyObject* tag, int reversed) noexcept {
    if (assertValidNode(element) < 0) return ObjRef();
    // tp_alloc gives zero-filled memory, which resetMatcher() and the clear functions rely on. On
    // a later failure, dropping self releases whatever was set up so far.
    ObjRef self = ObjRef::steal(type->tp_alloc(type, 0));
    if (!self) return ObjRef();
    OstrelElementIterator* iterator = asIterator(self.get());
    if (initTagMatchOrRaise(&iterator->base, tag) < 0) return ObjRef();
    // Must be set before storeFirst(), which steps with it when the first child does not match.
    // Direction and starting child have to agree: backwards starts from the last child.
    iterator->_next_element = reversed ? previousElement : nextElement;
    xmlNode* first = reversed ? findChildBackwards(element->_c_node, 0) : findChildForwards(element->_c_node, 0);
    if (storeFirst(iterator, element->_doc, first, nullptr) < 0) return ObjRef();
    return self;
}

ObjRef makeDepthFirstIterator(OstrelElement* element, PyObject* tag, bool inclusive) noexcept {
    if (assertValidNode(element) < 0) return ObjRef();
    ObjRef self = ObjRef::steal(DepthFirstIteratorType.tp_alloc(&DepthFirstIteratorType, 0));
    if (!self) return ObjRef();
    DepthFirstIterator* iterator = reinterpret_cast<DepthFirstIterator*>(self.get());
    if (initTagMatchOrRaise(&iterator->base.base, tag) < 0) return ObjRef();
    // The iterator keeps its own reference to the root proxy, so the caller may drop the element
    // while iterating.
    iterator->top = Ref<OstrelElement>::borrow(element).release();
    xmlNode* top = element->_c_node;
    // iter() tests the element itself first. Otherwise the step from top to top gives its first
    // child, or null for a childless element, because the climb stops at once.
    xmlNode* first = inclusive ? top : nextInSubtree(top, top);
    if (storeFirst(&iterator->base, element->_doc, first, top) < 0) return ObjRef();
    return self;
}

const ostrel::Signature kChildIterator{
    "ElementChildIterator", {ostrel::arg("element"), ostrel::arg("tag", "None"), ostrel::arg("reversed", "False")}};

PyObject* childIteratorNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *element, *tag, *reversed;
    if (!kChildIterator.parse(args, kwargs, element, tag, reversed)) return nullptr;
    if (checkElementArgument(element, "ElementChildIterator() argument") < 0) return nullptr;
    // Any Python object is accepted as a truth value; -1 means that its evaluation raised an
    // error.
    int backwards = PyObject_IsTrue(reversed);
    if (backwards < 0) return nullptr;
    return makeChildIterator(type, asElement(element), tag, backwards).release();
}

// ------------------------------------------------------- element methods

// Every positional argument is a tag filter, and so is the keyword `tag`:
// iterchildren("a", "b", tag="c") matches all three.
const ostrel::Signature kIterchildren{
    "iterchildren",
    {ostrel::varArgs("tags"), ostrel::keywordOnly("tag", "None"), ostrel::keywordOnly("reversed", "False")},
    ostrel::Signature::withSelf};
const ostrel::Signature kIterdescendants{
    "iterdescendants", {ostrel::varArgs("tags"), ostrel::keywordOnly("tag", "None")}, ostrel::Signature::withSelf};
const ostrel::Signature kIter{"iter", {ostrel::varArgs("tags"), ostrel::keywordOnly("tag", "None")},
                              ostrel::Signature::withSelf};
const ostrel::Signature kItertext{
    "itertext",
    {ostrel::varArgs("tags"), ostrel::keywordOnly("tag", "None"), ostrel::keywordOnly("with_tail", "True")},
    ostrel::Signature::withSelf};

PyObject* iterchildren(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *tag, *reversed;
    ObjRef tags;
    if (!kIterchildren.parse(args, kwargs, tags, tag, reversed)) return nullptr;
    int backwards = PyObject_IsTrue(reversed);
    if (backwards < 0) return nullptr;
    ObjRef filter = tagFilter(tags.get(), tag);
    if (!filter) return nullptr;
    // The filter may be released after this call, as the matcher has copied the names it needs.
    return makeChildIterator(&ElementChildIteratorType, asElement(self), filter.get(), backwards).release();
}

// Inclusive picks both the signature to parse with and whether the walk starts at the element
// itself or below it.
template <bool Inclusive>
PyObject* iterDepthFirst(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* tag;
    ObjRef tags;
    if (!(Inclusive ? kIter : kIterdescendants).parse(args, kwargs, tags, tag)) return nullptr;
    ObjRef filter = tagFilter(tags.get(), tag);
    if (!filter) return nullptr;
    return makeDepthFirstIterator(asElement(self), filter.get(), Inclusive).release();
}

// Takes a borrowed text. Null is a failure of the function that produced it and is passed on as
// -1; None and empty strings are skipped, so they give no item.
int appendText(PyObject* pieces, PyObject* text) noexcept {
    if (!text) return -1;
    if (text == Py_None || PyObject_Length(text) == 0) return 0;
    return PyList_Append(pieces, text);
}

// Walks with a loop instead of recursion, so deep trees do not use up the C stack. For r holding
// "x", then b with text "y" and tail "z", it appends x on entering r, y on entering b and z on
// leaving b. With the filter "b" it gives y and z, as a tail belongs to the node before it.
int collectText(OstrelElementTagMatcher* matcher, xmlNode* top, bool withTail, PyObject* pieces) noexcept {
    xmlNode* node = top;
    for (;;) {
        if (node->type == XML_ELEMENT_NODE && matches(matcher, node) &&
            appendText(pieces, textOf(node).get()) < 0)
            return -1;
        if (xmlNode* child = firstChildLike(node)) {
            node = child;
            continue;
        }
        for (;;) {
            // Reached once a node's subtree is finished. The test comes before the tail is added,
            // so the tail of top, which lies outside the subtree, is left out.
            if (node == top) return 0;
            if (withTail && matches(matcher, node) && appendText(pieces, tailOf(node).get()) < 0)
                return -1;
            if (xmlNode* sibling = nextElement(node)) {
                node = sibling;
                break;
            }
            node = node->parent;
        }
    }
}

PyObject* itertext(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    OstrelElement* element = asElement(self);
    if (assertValidNode(element) < 0) return nullptr;
    PyObject *tag, *withTailArg;
    ObjRef tags;
    if (!kItertext.parse(args, kwargs, tags, tag, withTailArg)) return nullptr;
    int withTail = PyObject_IsTrue(withTailArg);
    if (withTail < 0) return nullptr;
    ObjRef filter = tagFilter(tags.get(), tag);
    if (!filter) return nullptr;
    // A real matcher object is used here so that its deallocation frees the pairs and strings on
    // each way out of the function.
    ObjRef matcher = ObjRef::steal(ElementTagMatcherType.tp_alloc(&ElementTagMatcherType, 0));
    if (!matcher || initTagMatchOrRaise(asMatcher(matcher.get()), filter.get()) < 0) return nullptr;
    ObjRef pieces = ObjRef::steal(PyList_New(0));
    if (!pieces || collectText(asMatcher(matcher.get()), element->_c_node, withTail != 0, pieces.get()) < 0)
        return nullptr;
    // The list's iterator keeps the list alive after the local reference goes. Later changes to
    // the tree do not alter what it gives.
    return PyObject_GetIter(pieces.get());
}

// The matcher and every iterator type: one deallocation (through the
// type's own clear), collected, subclassable.
ostrel::TypeSpec iteratorTypeSpec(const char* name, const char* doc, PyTypeObject* base, Py_ssize_t size,
                                  std::vector<ostrel::SlotEntry> slots) {
    // matcherDealloc() calls the type's tp_clear, so the slots passed in must include one that
    // releases everything the type owns.
    slots.push_back({ostrel::Slot::tp_dealloc, matcherDealloc});
    return ostrel::TypeSpec{name, doc, Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, base, size, std::move(slots),
                            nullptr, nullptr, nullptr, {}, 0, 0};
}

}  // namespace

// A const object at namespace scope has internal linkage in C++ by default; extern makes this
// table entry visible to other source files.
extern const PyMethodDef elementIterchildrenMethod = kIterchildren.method(
    iterchildren,
    "\n\nIterates over the children that match the tag filters (all children without one), backwards with "
    "reversed=True.");
extern const PyMethodDef elementIterdescendantsMethod =
    kIterdescendants.method(iterDepthFirst<false>, "\n\nIterates over the matching descendants in document order.");
extern const PyMethodDef elementIterMethod =
    kIter.method(iterDepthFirst<true>, "\n\nIterates over the element itself and its descendants that match.");
extern const PyMethodDef elementItertextMethod =
    kItertext.method(itertext, "\n\nIterates over the text of the subtree in document order.");

ObjRef newChildIterator(OstrelElement* element, PyObject* tag, int reversed) noexcept {
    return makeChildIterator(&ElementChildIteratorType, element, tag, reversed);
}

// Failure is reported only through the pending Python error, and callers have to check for it. The
// matcher then matches nothing.
void initTagMatch(OstrelElementTagMatcher* matcher, PyObject* tag) noexcept {
    if (!matcher) {
        PyErr_SetString(PyExc_TypeError, "no tag matcher");
        return;
    }
    initTagMatchOrRaise(matcher, tag);
}

void iteratorStoreNext(OstrelElementIterator* iterator, OstrelElement* element) noexcept {
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError, "no iterator");
        return;
    }
    // Without a node or a step function there is nowhere to go, so the slot is emptied and the
    // iteration ends without an error.
    if (!element || !element->_c_node || !iterator->_next_element) {
        ostrel::clearSlot(reinterpret_cast<PyObject**>(&iterator->_node));
        return;
    }
    // The search starts one step past element, so element itself is not given again. The status is
    // dropped here because a failure leaves a Python error, which iteratorNext() checks for.
    storeFirst(iterator, element->_doc, iterator->_next_element(element->_c_node), nullptr);
}

int readyIteratorTypes(PyObject* module) noexcept {
    using ostrel::Slot;
    const ostrel::TypeSpec matcherSpec = iteratorTypeSpec(
        "ostrel.sorvik._ElementTagMatcher", "The compiled form of a tag filter: node kinds and (namespace, name) pairs.",
        nullptr, sizeof(OstrelElementTagMatcher), {{Slot::tp_traverse, matcherTraverse}, {Slot::tp_clear, matcherClear}});
    const ostrel::TypeSpec iteratorSpec = iteratorTypeSpec(
        "ostrel.sorvik._ElementIterator",
        "An iterator over the nodes that its tag filter matches, one sibling step at a time.", &ElementTagMatcherType,
        sizeof(OstrelElementIterator),
        {{Slot::tp_traverse, iteratorTraverse}, {Slot::tp_clear, iteratorClear}, {Slot::tp_iter, PyObject_SelfIter},
         {Slot::tp_iternext, iteratorNext}});
    // Traverse and clear are repeated because Python does not inherit them for a type that sets
    // the garbage collection flag itself. The tp_iter and tp_iternext slots do come from the base
    // iterator type.
    const ostrel::TypeSpec childSpec = iteratorTypeSpec(
        "ostrel.sorvik.ElementChildIterator",
        kChildIterator.doc("\n\nIterates over the children of element that match the tag filter."),
        &ElementIteratorType, sizeof(OstrelElementIterator),
        {{Slot::tp_new, childIteratorNew}, {Slot::tp_traverse, iteratorTraverse}, {Slot::tp_clear, iteratorClear}});
    const ostrel::TypeSpec depthFirstSpec = iteratorTypeSpec(
        "ostrel.sorvik._ElementDepthFirstIterator", "An iterator over a subtree in document order.",
        &ElementIteratorType, sizeof(DepthFirstIterator),
        {{Slot::tp_traverse, depthTraverse}, {Slot::tp_clear, depthClear}, {Slot::tp_iternext, depthNext}});
    // Bases are readied before the types derived from them, since a type takes its inherited slots
    // from its base at this point.
    if (ostrel::readyType(ElementTagMatcherType, matcherSpec) < 0 ||
        ostrel::readyType(ElementIteratorType, iteratorSpec) < 0 ||
        ostrel::readyType(ElementChildIteratorType, childSpec) < 0 ||
        ostrel::readyType(DepthFirstIteratorType, depthFirstSpec) < 0)
        return -1;
    if (ostrel::addType(module, &ElementTagMatcherType) < 0 || ostrel::addType(module, &ElementIteratorType) < 0)
        return -1;
    return ostrel::addType(module, &ElementChildIteratorType);
}

}  // namespace sorvik
