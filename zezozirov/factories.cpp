// zezozirov/factories.cpp: Element and DataElement, new elements with their type annotations.
#include "factories.h"

#include "ostrel/args.h"
#include "data_elements.h"
#include "parsers.h"
#include "registry.h"
#include "state.h"

namespace zezozirov {

namespace {

using ostrel::compat::nativeString;

// Builds new elements for two Python-callable factories and adds both to the module. Each factory
// parses its arguments, checks that the module state is live, settles the attribute mapping and
// namespace map, and hands the result to _makeElement. The tree factory writes its annotation
// directly, while the data factory keeps its working values in a DataCall that successive helpers
// rewrite, so their order decides which source of type information wins. Throughout, a null
// reference, false or -1 means failure, whereas Py_None is an ordinary value meaning "not given"
// or "no text".
constexpr const char* kXsdRequired = "XSD types require the XSD namespace";

// The order here must match the output variables passed to parse() in element(), with the
// collected extra keywords last.
const ostrel::Signature kElement{"Element",
                                 {ostrel::arg("_tag"), ostrel::arg("attrib", "None"), ostrel::arg("nsmap", "None"),
                                  ostrel::keywordOnly("_pytype", "None"), ostrel::varKeywords("_attributes")}};
const ostrel::Signature kDataElement{
    "DataElement",
    {ostrel::arg("_value"), ostrel::arg("attrib", "None"), ostrel::arg("nsmap", "None"),
     ostrel::keywordOnly("_pytype", "None"), ostrel::keywordOnly("_xsi", "None"),
     ostrel::varKeywords("_attributes")}};

constexpr const char* kElementDoc =
    "\n\n"
    "The zezozirov version of the tree library's element factory: it always\n"
    "makes a structural (tree) element.  Its class comes from the parser's\n"
    "lookup, so the default parser must carry the zezozirov class lookup.";
constexpr const char* kDataElementDoc =
    "\n\n"
    "A new element holding a Python value, with attributes from keyword\n"
    "arguments or a mapping passed as second argument.\n\n"
    "The pytype attribute names the value's type when that type can be\n"
    "identified; _pytype and _xsi, when given, take its place.  A data element\n"
    "passed as value lends its attributes, annotations and namespace map,\n"
    "unless they are given anew.";

ObjRef text(const char* s) noexcept { return ObjRef::steal(nativeString(s)); }

// dict(base) updated with `over`: entries of `over` win.
ObjRef mergedDict(PyObject* base, PyObject* over) noexcept {
    // Calling dict() makes a new dictionary, so base stays unchanged and may be a mapping or an
    // iterable of pairs. For example, {"a": 1, "b": 2} updated with {"b": 3} gives {"a": 1, "b":
    // 3}.
    ObjRef merged = ObjRef::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyDict_Type), base, nullptr));
    if (!merged || PyDict_Update(merged.get(), over) < 0) return nullptr;
    return merged;
}

// -1 on error, else whether `value` equals the text `s`.
int compareText(PyObject* value, const char* s) noexcept {
    ObjRef t = text(s);
    return t ? PyObject_RichCompareBool(value, t.get(), Py_EQ) : -1;
}

int setItem(PyObject* mapping, PyObject* key, PyObject* value) noexcept {
    // The generic item protocol is needed because the mapping can be the caller's own attrib
    // object, which need not be a dict.
    return PyObject_SetItem(mapping, key, value);
}

int setAnnotation(PyObject* mapping, PyObject* value) noexcept {
    ObjRef name = pytypeAttribute();
    return name ? setItem(mapping, name.get(), value) : -1;
}

// For a dict, a missing key gives Py_None and null means that the call itself failed; callers rely
// on that difference.
ObjRef mappingGet(PyObject* mapping, PyObject* key) noexcept {
    return ObjRef::steal(PyObject_CallMethod(mapping, const_cast<char*>("get"), const_cast<char*>("(O)"), key));
}

// ---------------------------------------------------------------- Element

// The attribute mapping of Element: the caller's attrib itself unless
// keywords must be merged into a copy of it.
ObjRef elementAttributes(PyObject* attrib, const ObjRef& keywords) noexcept {
    if (attrib == Py_None) return keywords;
    if (PyDict_Size(keywords.get()) > 0) return mergedDict(attrib, keywords.get());
    // Without keywords no copy is made, so the annotation that element() adds is written into the
    // object the caller passed.
    return ObjRef::borrow(attrib);
}

PyObject* element(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *tag = nullptr, *attrib = nullptr, *nsmap = nullptr, *pytype = nullptr;
    ObjRef keywords;
    if (!kElement.parse(args, kwargs, tag, attrib, nsmap, pytype, keywords)) return nullptr;
    // Must come before the defaults below, which are read from the module state.
    if (!stateIsLive()) return nullptr;
    ObjRef mapping = elementAttributes(attrib, keywords);
    if (!mapping) return nullptr;
    // Any _pytype is written as given, without a check.
    if (pytype == Py_None) pytype = state._treeTypeName;
    if (nsmap == Py_None) nsmap = state._defaultNsmap;
    if (setAnnotation(mapping.get(), pytype) < 0) return nullptr;
    // Py_None as the second argument gives the element no text; release() passes the new reference
    // on to the Python caller.
    return _makeElement(tag, Py_None, mapping.get(), nsmap).release();
}

// ------------------------------------------------------------ DataElement

// The call's arguments as DataElement works them over.
struct DataCall {
    // Each field holds its own reference, so a helper can replace one without affecting the
    // caller's arguments. An omitted pytype or xsi is Py_None, while an omitted nsmap has already
    // been replaced by the default map.
    ObjRef value, mapping, nsmap, pytype, xsi;
};

ObjRef dataAttributes(PyObject* attrib, const ObjRef& keywords) noexcept {
    if (attrib == Py_None) return keywords;
    int given = PyObject_IsTrue(attrib);
    if (given < 0) return nullptr;
    // An empty attrib of the caller is left as it is.
    if (!given) return keywords;
    // A non-empty attrib is copied only when there are keywords to merge, and the keywords win.
    // Otherwise the caller's object is used, and later annotation writes can reach it.
    if (PyDict_Size(keywords.get()) > 0) return mergedDict(attrib, keywords.get());
    return ObjRef::borrow(attrib);
}

// 1 when DataElement answers a copy of the value, 0 when not, -1 on error.
int answersCopy(const DataCall& call) noexcept {
    if (!PyObject_TypeCheck(call.value.get(), &ObjectifiedElementType)) return 0;
    // The namespace map is compared by identity: a map passed explicitly counts as given even if
    // its contents equal the default.
    if (call.pytype.get() != Py_None || call.xsi.get() != Py_None || call.nsmap.get() != state._defaultNsmap)
        return 0;
    Py_ssize_t size = PyObject_Length(call.mapping.get());
    // Any attribute in the call rules out the plain copy; a negative size is passed on as the
    // error.
    return size < 0 ? -1 : size == 0;
}

// A property of the value merged under `over`; `over` itself when the
// property is None or empty.
ObjRef mergedUnder(PyObject* value, const char* property, const ObjRef& over) noexcept {
    ObjRef own = ObjRef::steal(PyObject_GetAttrString(value, property));
    if (!own) return nullptr;
    if (own.get() == Py_None) return over;
    int nonEmpty = PyObject_IsTrue(own.get());
    if (nonEmpty < 0) return nullptr;
    return nonEmpty ? mergedDict(own.get(), over.get()) : over;
}

// A data element value lends its namespace map, attributes and annotations.
bool mergeDataValue(DataCall& call) noexcept {
    // Entries from the call override those of the value. If the value has a non-empty map, the
    // result is a new dict, so applySchemaType() no longer sees the default map and searches this
    // one for a prefix.
    if (!(call.nsmap = mergedUnder(call.value.get(), "nsmap", call.nsmap))) return false;
    if (!(call.mapping = mergedUnder(call.value.get(), "attrib", call.mapping))) return false;
    // An explicit _xsi or _pytype stops both annotations from being taken over from the value, not
    // just the one that was given.
    if (call.xsi.get() != Py_None || call.pytype.get() != Py_None) return true;
    ObjRef annotation = pytypeAttribute();
    if (!annotation) return false;
    // Read from the merged mapping, so an xsi:type attribute supplied in the call takes precedence
    // over the value's own. A type found here then goes through applySchemaType() like an explicit
    // _xsi.
    call.xsi = mappingGet(call.mapping.get(), state._xsiTypeAttr);
    if (!call.xsi) return false;
    call.pytype = mappingGet(call.mapping.get(), annotation.get());
    return static_cast<bool>(call.pytype);
}

ObjRef xsdRequired() noexcept {
    PyErr_SetString(PyExc_ValueError, kXsdRequired);
    return nullptr;
}

// An unprefixed schema type name qualified with the first prefix that the
// namespace map binds to the XML Schema namespace.
ObjRef qualifiedByMap(PyObject* nsmap, PyObject* name) noexcept {
    ObjRef items = ObjRef::steal(PyObject_CallMethod(nsmap, const_cast<char*>("items"), nullptr));
    ObjRef iterator = items ? ObjRef::steal(PyObject_GetIter(items.get())) : nullptr;
    if (!iterator) return nullptr;
    // PyIter_Next returns null both at the end and on error, which is why the pending exception is
    // checked after the loop.
    while (ObjRef pair = ObjRef::steal(PyIter_Next(iterator.get()))) {
        ObjRef prefix = ObjRef::steal(PySequence_GetItem(pair.get(), 0));
        ObjRef ns = prefix ? ObjRef::steal(PySequence_GetItem(pair.get(), 1)) : nullptr;
        if (!ns) return nullptr;
        int isXsd = PyObject_RichCompareBool(ns.get(), state._xsdNs, Py_EQ);
        if (isXsd < 0) return nullptr;
        if (!isXsd) continue;
        int named = prefix.get() == Py_None ? 0 : PyObject_IsTrue(prefix.get());
        if (named < 0) return nullptr;
        // A None or empty prefix means the default namespace is XML Schema, so the bare name is
        // already qualified. With the prefix "xs", "int" becomes "xs:int" instead.
        if (!named) return ObjRef::borrow(name);
        ObjRef colon = text(":");
        ObjRef head = colon ? ObjRef::steal(PyNumber_Add(prefix.get(), colon.get())) : nullptr;
        return head ? ObjRef::steal(PyNumber_Add(head.get(), name)) : nullptr;
    }
    return PyErr_Occurred() ? nullptr : xsdRequired();
}

// Writes xsi:type from _xsi, qualified as the namespace map allows, and
// takes _pytype from the schema registry when it was not given.
bool applySchemaType(DataCall& call) noexcept {
    ObjRef colon = text(":");
    int prefixed = colon ? PySequence_Contains(call.xsi.get(), colon.get()) : -1;
    if (prefixed < 0) return false;
    ObjRef name;
    if (prefixed) {
        // At most one split is made: "xsd:int" gives "xsd" and "int", and any later colon stays in
        // the local name. The prefix must be bound to the XML Schema namespace in the map, or
        // ValueError is raised.
        ObjRef parts = ObjRef::steal(PyObject_CallMethod(call.xsi.get(), const_cast<char*>("split"),
                                                         const_cast<char*>("Oi"), colon.get(), 1));
        ObjRef prefix = parts ? ObjRef::steal(PySequence_GetItem(parts.get(), 0)) : nullptr;
        name = prefix ? ObjRef::steal(PySequence_GetItem(parts.get(), 1)) : nullptr;
        ObjRef ns = name ? mappingGet(call.nsmap.get(), prefix.get()) : nullptr;
        if (!ns) return false;
        int isXsd = PyObject_RichCompareBool(ns.get(), state._xsdNs, Py_EQ);
        if (isXsd < 0) return false;
        if (!isXsd) return static_cast<bool>(xsdRequired());
    } else if (call.nsmap.get() == state._defaultNsmap) {
        // With the default map the prefix is fixed and no search is made: "int" becomes "xsd:int",
        // while name keeps "int" for the registry lookup below.
        name = call.xsi;
        ObjRef xsd = text("xsd:");
        call.xsi = xsd ? ObjRef::steal(PyNumber_Add(xsd.get(), name.get())) : nullptr;
        if (!call.xsi) return false;
    } else {
        name = call.xsi;
        if (!(call.xsi = qualifiedByMap(call.nsmap.get(), name.get()))) return false;
    }
    if (setItem(call.mapping.get(), state._xsiTypeAttr, call.xsi.get()) < 0) return false;
    if (call.pytype.get() != Py_None) return true;
    // The qualified name is tried first, then the local name. A null result without an exception
    // only means "not registered", and then pytype stays None for dataElement() to fill in.
    PyTypeRecord* found = registeredType(state._pytypeBySchemaType, call.xsi.get());
    if (!found && !PyErr_Occurred()) found = registeredType(state._pytypeBySchemaType, name.get());
    if (PyErr_Occurred()) return false;
    if (found) call.pytype = ObjRef::borrow(found->name);
    return true;
}

// The element text, by the first rule that applies to the value.
ObjRef dataText(DataCall& call) noexcept {
    PyObject* value = call.value.get();
    if (value == Py_None) {
        int isStr = compareText(call.pytype.get(), "str");
        if (isStr < 0) return nullptr;
        // None with the type "str" skips this block and goes on to the registry lookup below, so
        // it can be given text. With other types the text stays None, and an empty type name
        // becomes "NoneType".
        if (!isStr) {
            int named = PyObject_IsTrue(call.pytype.get());
            if (named < 0) return nullptr;
            if (!named && !(call.pytype = text("NoneType"))) return nullptr;
            return ObjRef::borrow(Py_None);
        }
    } else if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        return call.value;
    } else if (PyBool_Check(value)) {
        // Gives the XML Schema spelling, where Python's str() would give "True" or "False".
        return text(value == Py_True ? "true" : "false");
    }
    // Reached by values such as numbers, and by None typed as "str". A registered type supplies
    // its own conversion; an unregistered name falls back to str().
    PyTypeRecord* type = registeredType(state._pytypeByName, call.pytype.get());
    if (type) return stringifyWith(type, value);
    if (PyErr_Occurred()) return nullptr;
    return ObjRef::steal(PyObject_Str(value));
}

// xsi:nil for the None types, else the type annotation of a registered
// type whose check accepts the text.
bool annotateData(DataCall& call, ObjRef& strval) noexcept {
    int isNone = compareText(call.pytype.get(), "NoneType");
    if (isNone == 0) isNone = compareText(call.pytype.get(), "none");
    if (isNone < 0) return false;
    if (isNone) {
        // Drops the text worked out earlier: the value 5 with _pytype "NoneType" yields an empty
        // element marked xsi:nil="true", with no type annotation added.
        strval = ObjRef::borrow(Py_None);
        ObjRef trueText = text("true");
        return trueText && setItem(call.mapping.get(), state._xsiNilAttr, trueText.get()) == 0;
    }
    PyTypeRecord* type = registeredType(state._pytypeByName, call.pytype.get());
    // An unregistered type name is not an error; the element is made without this annotation being
    // written.
    if (!type) return !PyErr_Occurred();
    if (type->type_check != Py_None) {
        // The check is Python code that may alter the type record, so a reference is held during
        // the call. Its return value is ignored: rejection is signalled by raising, and the
        // exception reaches the caller.
        ObjRef check = ObjRef::borrow(type->type_check);
        ObjRef checked = ObjRef::steal(PyObject_CallFunctionObjArgs(check.get(), strval.get(), nullptr));
        if (!checked) return false;
    }
    return setAnnotation(call.mapping.get(), call.pytype.get()) == 0;
}

PyObject* dataElement(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    PyObject *value = nullptr, *attrib = nullptr, *nsmap = nullptr, *pytype = nullptr, *xsi = nullptr;
    ObjRef keywords;
    if (!kDataElement.parse(args, kwargs, value, attrib, nsmap, pytype, xsi, keywords)) return nullptr;
    if (!stateIsLive()) return nullptr;
    DataCall call;
    call.value = ObjRef::borrow(value);
    call.pytype = ObjRef::borrow(pytype);
    call.xsi = ObjRef::borrow(xsi);
    call.nsmap = ObjRef::borrow(nsmap == Py_None ? state._defaultNsmap : nsmap);
    if (!(call.mapping = dataAttributes(attrib, keywords))) return nullptr;
    int copy = answersCopy(call);
    if (copy < 0) return nullptr;
    // Decided before merging, because merging would fill in the very fields that answersCopy()
    // tests.
    if (copy) return PyObject_CallMethod(value, const_cast<char*>("__copy__"), nullptr);
    if (PyObject_TypeCheck(value, &ObjectifiedDataElementType) && !mergeDataValue(call)) return nullptr;
    // Runs before the type name is derived from the value, so a name registered for the schema
    // type takes precedence over the value's Python type.
    if (call.xsi.get() != Py_None && !applySchemaType(call)) return nullptr;
    if (call.pytype.get() == Py_None && !(call.pytype = _pytypename(value))) return nullptr;
    // The text comes before the annotation because the type check is run on it, and because
    // dataText() may still change pytype to "NoneType".
    ObjRef strval = dataText(call);
    if (!strval || !annotateData(call, strval)) return nullptr;
    ObjRef tag = text("value");
    if (!tag) return nullptr;
    return _makeElement(tag.get(), strval.get(), call.mapping.get(), call.nsmap.get()).release();
}

// These definitions have static storage because a Python function object keeps a pointer to its
// PyMethodDef. They come after the signatures they are built from, since initialisation follows
// the order within the file.
PyMethodDef elementDef = kElement.method(element, kElementDoc, false);
PyMethodDef dataElementDef = kDataElement.method(dataElement, kDataElementDoc, false);

}  // namespace

int defineFactories() noexcept {
    if (defineModuleFunction(&elementDef) < 0) return -1;
    return defineModuleFunction(&dataElementDef);
}

}  // namespace zezozirov
