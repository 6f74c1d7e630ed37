#pragma once
// What a header of declared types needs: the value types and REC_DECLARE. Headers of records
// include this alone; the engine and the declaration macros stay out of them.

#include "protocol/rec/values.hpp"

namespace wendro::rec {
struct Ops;
template <class T>
struct Tag {};
}  // namespace wendro::rec

// After the type, in its namespace: declares the accessor of its Ops table, which the type's
// .cpp file defines with REC_RECORD, REC_ENUM, REC_TAGGED or REC_VARIANT.
#define REC_DECLARE(T) const ::wendro::rec::Ops& rec_ops(::wendro::rec::Tag<T>);
