#pragma once
// Appending to the writers' output buffer in one step: one capacity check, the bytes, the new
// length. Shared by the tree writer and the record writer's inline steps (writer.hpp).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wendro::json::detail {

// Appends what `fill(char* at)` writes (at most `max` bytes; it returns the end) in one
// step: a single capacity check and no per-byte bookkeeping. (The size that GCC 12's library
// hands to the callback can be the grown capacity, so it is not used.)
template <class Fill>
inline void append_with(std::string& out, std::size_t max, Fill&& fill) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + max, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(fill(buf + at) - buf);
  });
}

// Copies `n` bytes; sizes up to 16 (keys, literals, short names) as two overlapping fixed-size
// moves instead of a library call whose set-up costs more than the copy.
inline char* copy_bytes(char* at, const char* src, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(at, &a, 8);
    std::memcpy(at + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(at, &a, 4);
    std::memcpy(at + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) at[i] = src[i];
  } else {
    std::memcpy(at, src, n);
  }
  return at + n;
}

inline void append_bytes(std::string& out, std::string_view text) {
  append_with(out, text.size(), [text](char* at) { return copy_bytes(at, text.data(), text.size()); });
}

}  // namespace wendro::json::detail
