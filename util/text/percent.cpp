/*
 * Both directions work on single bytes, so a character of several bytes travels as several
 * escapes.
 */
#include "util/text/percent.hpp"

#include "util/text/hex_digit.hpp"
#include "util/text/unicode.hpp"

namespace wendro::text {

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Unsigned, because a negative char would index kHex out of range; byte 0xE9 gives "%E9".
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view s, Plus plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus == Plus::space) {
      out += ' ';
      continue;
    }
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A digit past the end counts as -1, so a final "%4" fails just as "%zz" does.
    const int hi = i + 1 < s.size() ? hex_digit_value(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? hex_digit_value(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked only on the whole result, since one escape may be part of a character: "%C3%A9" is
  // valid once both bytes are in.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace wendro::text
