#pragma once
// Removing Unicode white space from the end of a text only (leading white space is part of a
// terminal line; invalid sequences are not white space).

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

}  // namespace wendro::text
