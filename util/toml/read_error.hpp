#pragma once
// ConfigReadError: the one error that ends the reading of a TOML document, whether the text
// is not TOML at all or a value does not fit the record that reads it.
//
// Positions are attached on the way out of a failing read: the innermost reader that knows a
// span attaches it, and a span once attached is never replaced. Keys are put in front as the
// error leaves each table, so the list reads outermost first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/toml/document.hpp"

namespace wendro::toml {

struct ConfigReadError {
  std::string message;
  std::optional<Span> span;
  std::vector<std::string> keys;  // outermost first; empty for the top level
  std::string source;             // the whole document text, once attached

  ConfigReadError() = default;
  explicit ConfigReadError(std::string msg, std::optional<Span> at = std::nullopt)
      : message(std::move(msg)), span(at) {}

  // Attaches the span unless one is already there.
  ConfigReadError& at(Span s) {
    if (!span) span = s;
    return *this;
  }
  // Puts a key in front of the key list.
  ConfigReadError& under(std::string key) {
    keys.insert(keys.begin(), std::move(key));
    return *this;
  }
  ConfigReadError& with_source(std::string_view text) {
    source = std::string(text);
    return *this;
  }

  // The report text, each line ending with a line feed:
  // with a span and the text, the position, the quoted line with carets, then the message;
  // otherwise the message and, when there are keys, "in `a.b`".
  std::string render() const;

  // As an Error whose message is the report without its final line feed.
  Error to_error() const;

  bool operator==(const ConfigReadError&) const = default;
};

// Line and column (both from 1) of a byte offset; the column counts characters, not bytes,
// and a byte order mark at the start of the text is not counted.
struct LineColumn {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};
LineColumn line_column(std::string_view text, std::uint32_t offset);

}  // namespace wendro::toml
