// sorvik/cleanup.cpp: SubElement, strip_attributes and cleanup_namespaces.
#include "internal.h"
