#pragma once
// Texts that count only when they say something: an optional text, the lines of an output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text/unicode.hpp"

namespace wendro::text {

// The text unchanged when it holds a character that is not Unicode white space; else none.
inline std::optional<std::string> non_blank_text(std::optional<std::string> text) {
  if (!text || trim_unicode_space(*text).empty()) return std::nullopt;
  return text;
}

// The lines of `text` without their endings (a line feed, with a carriage return right before
// it), in order, the empty ones left out and the others kept as they stand (no trimming). A
// last stretch without a line feed is a line too; a final line feed adds no empty line.
inline std::vector<std::string> nonempty_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

}  // namespace wendro::text
