#pragma once
// Typed access to the erased values of the scalar Ops tables (scalars.cpp, scalar_texts.cpp,
// scalar_bytes.cpp).

#include "protocol/rec/desc.hpp"
#include "util/error.hpp"

namespace wendro::rec::scalar_detail {

template <class T>
const T& as(const void* p) {
  return *static_cast<const T*>(p);
}
template <class T>
T& as(void* p) {
  return *static_cast<T*>(p);
}

template <class T>
bool equal_plain(const Ops&, const void* a, const void* b) {
  return as<T>(a) == as<T>(b);
}

// A parse result stored into `dst` when it holds a value.
template <class T>
bool parsed_into(Result<T> parsed, void* dst) {
  if (!parsed) return false;
  as<T>(dst) = *parsed;
  return true;
}

}  // namespace wendro::rec::scalar_detail
