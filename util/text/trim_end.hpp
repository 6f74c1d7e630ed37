#pragma once
// Removing Unicode white space from the end of a text only (leading white space is part of a
// terminal line; invalid sequences are not white space), and giving a text exactly one final
// line feed.

#include <string>
#include <string_view>

#include "util/text/unicode.hpp"

namespace wendro::text {

inline std::string_view trim_end_unicode_space(std::string_view s) {
  std::size_t end = 0, pos = 0;
  while (pos < s.size()) {
    auto cp = next_code_point(s, pos);
    if (!cp || !is_unicode_space(*cp)) end = pos;
  }
  return s.substr(0, end);
}

// Carriage returns and line feeds at the end removed, then one line feed added; a text of
// only line breaks (or none) becomes empty.
inline std::string trim_line_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
  if (end == 0) return {};
  std::string out(s.substr(0, end));
  out.push_back('\n');
  return out;
}

}  // namespace wendro::text
