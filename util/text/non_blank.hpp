#pragma once
// An optional text that counts only when it says something.

#include <optional>
#include <string>

#include "util/text/unicode.hpp"

namespace wendro::text {

// The text unchanged when it holds a character that is not Unicode white space; else none.
inline std::optional<std::string> non_blank_text(std::optional<std::string> text) {
  if (!text || trim_unicode_space(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace wendro::text
