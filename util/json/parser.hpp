#pragma once
// The JSON text reader: whole documents, and a pull interface for readers that walk a
// top-level object themselves (the message envelopes), so that their errors carry the same
// positions and texts as the document reader's.
//
// Offsets are "bytes read through the stop byte": the stop byte of an error is the byte where
// reading stopped (the offending byte, the last byte of a value judged after it was read, or
// the last byte of the input when it ends early); an empty input stops at offset 0.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::json {

// Arrays and objects nest at most this deep (the top-level one counts); opening one more
// fails with "recursion limit exceeded".
inline constexpr unsigned kMaxDepth = 127;

struct SyntaxError {
  std::string message;   // "expected value", "EOF while parsing a string", ...
  std::uint32_t offset;  // bytes read through the stop byte
  bool operator==(const SyntaxError&) const = default;
};

struct Position {
  std::uint32_t line;    // from 1
  std::uint32_t column;  // bytes of that line up to and including the stop byte
  bool operator==(const Position&) const = default;
};

// Line and column of the stop point `offset` (as in SyntaxError::offset and Value::end()).
Position position_of(std::string_view text, std::uint32_t offset);
// " at line L column C"
std::string position_suffix(std::string_view text, std::uint32_t offset);
// message + position_suffix
std::string describe(std::string_view text, const SyntaxError& error);

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Exactly one value, only white space after it ("trailing characters" otherwise).
  std::expected<Value, SyntaxError> parse_document();

  // ---- pull interface ----
  std::string_view text() const { return text_; }
  std::uint32_t offset() const { return pos_; }  // bytes consumed so far
  // Skips space, tab, line feed and carriage return.
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  // The next byte (0..255), or -1 at the end of input.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void advance() { ++pos_; }

  // One value at the current position (white space skipped first). `depth` is the number of
  // arrays and objects already open around it; opening one beyond kMaxDepth fails.
  std::expected<Value, SyntaxError> parse_value(unsigned depth);
  // The same read into `out`, which must hold null (as a default-constructed Value does): for
  // a reader that reads one scalar after another without moving a Value out each time.
  std::expected<void, SyntaxError> parse_value_into(Value& out, unsigned depth);
  // A string at the current position, which must hold a double quote.
  std::expected<std::string, SyntaxError> parse_string();
  // The same, read into `out` (cleared first, its capacity reused).
  std::expected<void, SyntaxError> parse_string_into(std::string& out);
  // The same as a view: of the text itself when the string holds no escape, otherwise of
  // `scratch`, which holds it decoded (valid until `scratch` changes).
  std::expected<std::string_view, SyntaxError> parse_string_view(std::string& scratch);
  // Moves the position to `offset` (at most the text's size), for a caller that reads a
  // stretch of the text again.
  void seek(std::uint32_t offset) { pos_ = offset < text_.size() ? offset : static_cast<std::uint32_t>(text_.size()); }

  // Walks the members of an object whose '{' is already consumed. Returns false once the
  // closing '}' is consumed; otherwise reads the separator (when !first), the key and the
  // ':' and returns true, leaving the position at the member's value. Errors: "EOF while
  // parsing an object", "expected `,` or `}`", "trailing comma", "expected `\"`",
  // "expected `:`".
  std::expected<bool, SyntaxError> next_member(bool first, std::string& key, std::uint32_t& key_end);
  // The same with the key as in parse_string_view.
  std::expected<bool, SyntaxError> next_member_view(bool first, std::string& scratch, std::string_view& key,
                                                    std::uint32_t& key_end);
  // Walks the elements of an array whose '[' is already consumed: false once ']' is
  // consumed; true when an element follows (position at the element). Errors: "EOF while
  // parsing a list", "expected `,` or `]`", "trailing comma".
  std::expected<bool, SyntaxError> next_element(bool first);

  // Only white space may remain; otherwise "trailing characters" at the first other byte.
  std::expected<void, SyntaxError> finish();

  // An error whose stop byte is the next unread byte (or the last byte at the end of input).
  SyntaxError error_here(std::string message) const;
  // An error whose stop byte is the last byte consumed (for values judged after reading).
  SyntaxError error_before(std::string message) const;

 private:
  std::string_view text_;
  std::uint32_t pos_ = 0;
};

// Convenience: the whole text as one document.
inline std::expected<Value, SyntaxError> parse(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace wendro::json
