// zezozirov/annotate.h: writing type annotations over whole trees (annotate, pyannotate, xsiannotate), and deannotate.
#pragma once

namespace zezozirov {

// The module body's steps: defines pyannotate, xsiannotate and annotate in
// the module namespace; and (defineDeannotate) deannotate, which needs the
// tree library's strip_attributes and cleanup_namespaces in the state.
// 0 or -1.
int defineAnnotationFunctions() noexcept;
int defineDeannotate() noexcept;

}  // namespace zezozirov
