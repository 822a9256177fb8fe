"""The namespaces and Clark names of the type annotations, as the tests name them."""
PY = "https://ostrel.org/ostrel/zezozirov/pytype"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
PYTYPE = "{%s}pytype" % PY
XSI_TYPE = "{%s}type" % XSI
XSI_NIL = "{%s}nil" % XSI
