#include "util/toml/read_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "util/toml/secret_keys.hpp"

namespace wendro::toml {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The reader skips a byte order mark before the first line; it is no character of the
// document, so columns and the quoted first line start after it.
std::size_t text_start(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '"' || c == '\'' || c == '.' || c == ' ' || c == '\t';
}

// Whether a dotted key as written ("a.b", "\"b\"") has a segment that names a secret.
bool names_secret(std::string_view key) {
  while (!key.empty()) {
    auto dot = key.find('.');
    std::string_view seg = key.substr(0, dot);
    while (!seg.empty() && (seg.front() == ' ' || seg.front() == '\t' || seg.front() == '"' || seg.front() == '\''))
      seg.remove_prefix(1);
    while (!seg.empty() && (seg.back() == ' ' || seg.back() == '\t' || seg.back() == '"' || seg.back() == '\''))
      seg.remove_suffix(1);
    if (is_secret_key(seg)) return true;
    key = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  }
  return false;
}

// Where the value of the first secret-named key on the line starts (just after its `=`), or
// none. Quoted texts are skipped, so an `=` inside a value is no key's.
std::optional<std::size_t> secret_value_start(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == '\\' && quote == '"') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '#') return std::nullopt;
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != '=') continue;
    std::size_t b = i;
    while (b > 0 && is_key_char(line[b - 1])) --b;
    if (names_secret(line.substr(b, i - b))) return i + 1;
  }
  return std::nullopt;
}

// The message with every quoted text (in "" or ``) hidden that stands in `value`, the part of
// the line after a secret's `=`: messages quote what they found ("invalid number `...`").
std::string without_value(std::string_view message, std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char q = message[i];
    std::size_t close = q == '"' || q == '`' ? message.find(q, i + 1) : std::string_view::npos;
    if (q == '"')  // a debug-quoted text: skip escaped quotes
      while (close != std::string_view::npos && message[close - 1] == '\\') close = message.find(q, close + 1);
    if (close == std::string_view::npos) {
      out += q;
      continue;
    }
    std::string_view quoted = message.substr(i + 1, close - i - 1);
    bool shows_value = !quoted.empty() && value.find(quoted) != std::string_view::npos;
    if (q == '"' && !shows_value) {  // the escapes may hide it: compare without them
      std::string plain;
      for (std::size_t k = 0; k < quoted.size(); ++k) plain += quoted[k] == '\\' && k + 1 < quoted.size() ? quoted[++k] : quoted[k];
      shows_value = !plain.empty() && value.find(plain) != std::string_view::npos;
    }
    out += q;
    out += shows_value ? std::string_view("(hidden)") : quoted;
    out += q;
    i = close;
  }
  return out;
}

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
    // A secret's value is never shown: its line keeps the key, the position and the carets.
    std::string shown(line);
    std::string shown_message = message;
    if (auto cut = secret_value_start(line)) {
      shown = std::string(line.substr(0, *cut)) + " (value hidden)";
      shown_message = without_value(message, line.substr(*cut));
    }

    const std::string number = std::to_string(lc.line);
    const std::string gutter(number.size() + 1, ' ');
    const std::size_t carets =
        std::max<std::size_t>(1, std::min<std::size_t>(span->end > span->begin ? span->size() : 0, line.size()));
    out += fmt::format("at line {}, column {}\n", lc.line, lc.column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}\n", number, shown);
    out += gutter + "|" + std::string(lc.column, ' ') + std::string(carets, '^') + "\n";
    out += shown_message + "\n";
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
