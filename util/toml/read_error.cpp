#include "util/toml/read_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wendro::toml {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The reader skips a byte order mark before the first line; it is no character of the
// document, so columns and the quoted first line start after it.
std::size_t text_start(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

}  // namespace

LineColumn line_column(std::string_view text, std::uint32_t offset) {
  const std::size_t end = std::min<std::size_t>(offset, text.size());
  LineColumn lc;
  std::size_t line_start = std::min(text_start(text), end);
  for (std::size_t i = line_start; i < end; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < end; ++i)
    if (!is_continuation_byte(text[i])) ++lc.column;
  return lc;
}

std::string ConfigReadError::render() const {
  std::string out;
  if (span && !source.empty()) {
    const std::uint32_t start = std::min<std::uint32_t>(span->begin, source.size());
    const LineColumn lc = line_column(source, start);
    const std::size_t first = std::min<std::size_t>(text_start(source), start);
    std::size_t line_begin = start;
    while (line_begin > first && source[line_begin - 1] != '\n') --line_begin;
    std::size_t line_end = source.find('\n', start);
    if (line_end == std::string::npos) line_end = source.size();
    std::string_view line(source.data() + line_begin, line_end - line_begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string number = std::to_string(lc.line);
    const std::string gutter(number.size() + 1, ' ');
    const std::size_t carets =
        std::max<std::size_t>(1, std::min<std::size_t>(span->end > span->begin ? span->size() : 0, line.size()));
    out += fmt::format("at line {}, column {}\n", lc.line, lc.column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", number, line);
    out += gutter + "|" + std::string(lc.column, ' ') + std::string(carets, '^') + "\n";
    out += message + "\n";
    return out;
  }
  out += message + "\n";
  if (!keys.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) out += '.';
      out += keys[i];
    }
    out += "`\n";
  }
  return out;
}

Error ConfigReadError::to_error() const {
  std::string text = render();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return Error(std::move(text));
}

}  // namespace wendro::toml
