#pragma once
// Constant-time comparison and secure zeroing of secrets.

#include <string_view>

#include "util/crypto/bytes.hpp"

namespace wendro::crypto {

// True only when both have the same, non-zero length and every byte matches. The time taken
// depends on the lengths only, never on where the values differ.
bool constant_time_eq(ByteView received, ByteView expected);
inline bool constant_time_eq(std::string_view received, std::string_view expected) {
  return constant_time_eq(as_bytes(received), as_bytes(expected));
}

// Overwrites the bytes in a way the compiler does not remove.
void secure_zero(void* data, std::size_t size);
template <class C>
void secure_zero(C& container) {
  secure_zero(container.data(), container.size() * sizeof(*container.data()));
}

}  // namespace wendro::crypto
