#include "util/text/strip_ansi.hpp"

#include "util/text/unicode.hpp"

namespace wendro::text {
namespace {
constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;

// Index just past the code point that starts at `pos`.
std::size_t after_code_point(std::string_view s, std::size_t pos) {
  next_code_point(s, pos);
  return pos;
}
}  // namespace

std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kEsc) {
      out.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) break;  // a final ESC is dropped
    char next = s[i + 1];
    if (next == '[') {
      // Control sequence: up to and including the first byte in '@'..'~'.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
      if (i < s.size()) ++i;
      continue;
    }
    if (next == ']') {
      // Operating-system command: up to BEL, or ended by an ESC.
      i += 2;
      while (i < s.size()) {
        if (s[i] == kBel) {
          ++i;
          break;
        }
        if (s[i] == kEsc) {
          if (i + 1 < s.size() && s[i + 1] == '\\')
            i += 2;  // string terminator: both dropped
          else
            ++i;  // the ESC ends the command; what follows is ordinary text again
          break;
        }
        ++i;
      }
      continue;
    }
    i = after_code_point(s, i + 1);  // ESC and the one character after it
  }
  return out;
}

}  // namespace wendro::text
