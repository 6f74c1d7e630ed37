/*
 * Scans a text from lead byte to lead byte and reports where the first malformed UTF-8 sequence
 * begins, with a fast path for ASCII.
 */
#include "util/toml/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace wendro::toml {

std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      // Most text is ASCII: skip it eight bytes at a time.
      std::uint64_t word;
      while (i + 8 <= s.size()) {
        std::memcpy(&word, s.data() + i, 8);
        // A set top bit in any of the eight bytes means a non-ASCII byte is near.
        if (word & 0x8080808080808080u) break;
        i += 8;
      }
      continue;
    }
    std::size_t len;
    // Bounds for the second byte, narrowed for some leads: E0 80 is overlong and fails against A0,
    // ED A0 would start a surrogate and fails against 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte.
    if (i + len > s.size()) return i;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace wendro::toml
