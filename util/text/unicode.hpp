#pragma once
// Small UTF-8 helpers: code point decoding and encoding, Unicode white space (the White_Space property)
// and trimming by it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::text {

// Decodes the code point at `pos` and advances past it; none (and `pos` past one byte) for an
// invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
inline void append_utf8(std::string& out, std::uint32_t cp) {
  char b[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    b[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    b[n++] = static_cast<char>(0xC0 | (cp >> 6));
    b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    b[n++] = static_cast<char>(0xE0 | (cp >> 12));
    b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    b[n++] = static_cast<char>(0xF0 | (cp >> 18));
    b[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.append(b, n);
}
bool is_valid_utf8(std::string_view s);
bool is_unicode_space(char32_t c);
// Removes Unicode white space from both ends (invalid sequences are not white space).
std::string_view trim_unicode_space(std::string_view s);
// The text with each invalid sequence replaced by one U+FFFD (the units of utf8.hpp).
std::string lossy_utf8(std::string_view s);
// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view s);

}  // namespace wendro::text
