#include "util/text/utf8.hpp"

#include <cstring>

namespace wendro::text {

Utf8Unit next_utf8_unit(std::string_view s) {
  using Kind = Utf8Unit::Kind;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {Kind::character, 1};
  std::size_t size;
  // The second byte's range is narrower after some lead bytes: that rules out overlong forms
  // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {Kind::invalid, 1};
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (i == s.size()) return {Kind::cut, i};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {Kind::invalid, i};
  }
  return {Kind::character, size};
}

std::size_t append_lossy_utf8(std::string& out, std::string_view s, bool stop_at_cut) {
  std::size_t i = 0;
  while (i < s.size()) {
    // The valid run from here is copied in one piece: terminal output is mostly valid text.
    const std::size_t bad = first_invalid_utf8(s.substr(i));
    const std::size_t run = bad == std::string_view::npos ? s.size() - i : bad;
    out.append(s.substr(i, run));
    i += run;
    if (i == s.size()) break;
    const Utf8Unit unit = next_utf8_unit(s.substr(i));
    if (unit.kind == Utf8Unit::Kind::cut && stop_at_cut) return i;
    out.append("\xEF\xBF\xBD");
    i += unit.size;
  }
  return i;
}

std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      // Most text is ASCII: skip it eight bytes at a time.
      std::uint64_t word;
      while (i + 8 <= s.size()) {
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080u) break;
        i += 8;
      }
      continue;
    }
    const Utf8Unit unit = next_utf8_unit(s.substr(i));
    if (unit.kind != Utf8Unit::Kind::character) return i;
    i += unit.size;
  }
  return std::string_view::npos;
}

}  // namespace wendro::text
