#pragma once
// Finding the bytes of a JSON string that end a plain run, sixteen bytes at a time (SSE2),
// then eight (in a 64-bit word), then one by one. Shared by the reader and the writer.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wendro::json::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// High bit set in each byte of `w` equal to `c`; exact for the lowest such byte (a borrow
// can only mark bytes above a real match), which is the only one the callers use.
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighBits;
}
// High bit set in each byte below 0x20 (same caveat).
inline std::uint64_t bytes_control(std::uint64_t w) { return (w - kOnes * 0x20) & ~w & kHighBits; }

// First byte at or after p that is a quote, a backslash or below 0x20, and also any byte
// >= 0x80 when `stop_at_non_ascii`; `end` if none.
template <bool stop_at_non_ascii>
inline const char* scan_string_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, bytes >= 0x80 are negative: below 0x20 together with the controls.
    const __m128i special = stop_at_non_ascii ? _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))
                                              : _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), special);
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t hit = bytes_equal(w, '"') | bytes_equal(w, '\\') | bytes_control(w);
    if (stop_at_non_ascii) hit |= w & kHighBits;
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);  // little-endian: lowest byte first
    p += 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_at_non_ascii && c >= 0x80)) return p;
  }
  return end;
}

}  // namespace wendro::json::detail
