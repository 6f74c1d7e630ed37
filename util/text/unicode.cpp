#include "util/text/unicode.hpp"

#include "util/text/utf8.hpp"

namespace wendro::text {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const Utf8Unit unit = next_utf8_unit(s.substr(pos));
  if (unit.kind != Utf8Unit::Kind::character) {
    ++pos;
    return std::nullopt;
  }
  // The lead byte's value bits: all of an ASCII byte, then 5, 4 or 3 for longer forms.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[pos]) & kLeadBits[unit.size];
  for (std::size_t i = 1; i < unit.size; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += unit.size;
  return cp;
}

bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    auto cp = next_code_point(s, next);
    if (!cp || !is_unicode_space(*cp)) break;
    begin = next;
  }
  // A last byte that is ASCII is a character of its own: when it is no white space, nothing
  // trails (the common case, without decoding the whole text).
  if (begin < s.size()) {
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80 && !is_unicode_space(last)) return s.substr(begin);
  }
  // Walk forward to find where the trailing run of white space starts.
  std::size_t end = begin, pos = begin;
  while (pos < s.size()) {
    auto cp = next_code_point(s, pos);
    if (!cp || !is_unicode_space(*cp)) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lossy_utf8(out, s, false);
  return out;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

}  // namespace wendro::text
