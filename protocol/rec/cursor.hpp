#pragma once
// The one-pass readers' position over a parser's text.
//
// The forms that make up nearly every message (white space, separators, strings without an
// escape, the literals, short unsigned integers) are stepped over here, inline; anything else
// is read by the parser itself, whose position the cursor hands over and takes back. No step
// keeps an error: a step that meets anything unexpected says so and the one-pass reader gives
// up, so that the buffered reader reads the text again and reports what it always reported.
// On every form a step accepts it ends where the parser would, with the same result.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/json/byte_scan.hpp"
#include "util/json/parser.hpp"

namespace wendro::rec {

class Cursor {
 public:
  explicit Cursor(json::Parser& parser)
      : parser_(parser), begin_(parser.text().data()), p_(begin_ + parser.offset()),
        end_(begin_ + parser.text().size()) {}

  // The parser, moved to the cursor's position; call resume() after using it.
  json::Parser& parser() {
    parser_.seek(offset());
    return parser_;
  }
  // Takes back the position the parser reached.
  void resume() { p_ = begin_ + parser_.offset(); }

  std::uint32_t offset() const { return static_cast<std::uint32_t>(p_ - begin_); }
  void rewind(std::uint32_t offset) { p_ = begin_ + offset; }

  // The first byte after white space (the position stays at it), or -1 at the end.
  int peek_value() {
    skip_ws();
    return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
  }
  void advance() { ++p_; }
  // Whether only white space remains (where json::Parser::finish succeeds).
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }

  // The next element of an array whose '[' is consumed: 1 with the position at the element,
  // 0 once ']' is consumed, -1 on anything else.
  int next_element(bool first) { return next_item(first, ']'); }

  // The next member of an object whose '{' is consumed: 1 with `key` read (a view of the text,
  // or of `scratch` when it holds escapes) and the position after its ':', 0 once '}' is
  // consumed, -1 on anything else.
  int next_member(bool first, std::string_view& key) {
    const int step = member_start(first);
    return step == 1 && !member_key(key) ? -1 : step;
  }
  // The same in two steps, for a reader that first tries the keys it expects (key_is):
  // member_start leaves the position at the key's opening quote.
  int member_start(bool first) {
    const int step = next_item(first, '}');
    return step == 1 && *p_ != '"' ? -1 : step;
  }
  bool member_key(std::string_view& key) { return string_view(key) && colon(); }
  // Whether the key at the position is `key` written plainly (no escape), and then steps over
  // it and its ':'; false (with nothing consumed) when it is some other key or any other form.
  // `key` holds no quote, backslash or control byte.
  bool key_is(std::string_view key) {
    const std::size_t n = key.size();
    if (static_cast<std::size_t>(end_ - p_) < n + 2 || p_[n + 1] != '"' || std::memcmp(p_ + 1, key.data(), n) != 0)
      return false;
    p_ += n + 2;
    return colon();
  }

  // The string at the position (which must hold its opening quote) as in
  // json::Parser::parse_string_view, decoded into the cursor's scratch when it has escapes.
  bool string_view(std::string_view& out) {
    const char* start = p_ + 1;
    const char* stop = json::detail::scan_string_run<true>(start, end_);
    if (stop != end_ && *stop == '"') {
      out = std::string_view(start, static_cast<std::size_t>(stop - start));
      p_ = stop + 1;
      return true;
    }
    auto decoded = parser().parse_string_view(scratch_);
    resume();
    if (!decoded) return false;
    out = *decoded;
    return true;
  }

  // `word` (its first byte already seen at the position): stepped over when all of it follows.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // An unsigned integer of at most 19 digits at the position (a digit), with no fraction or
  // exponent: its value, the position after it. False, with nothing consumed, for any other
  // form (which the parser then reads).
  bool short_unsigned(std::uint64_t& out) {
    constexpr int kMaxDigits = 19;  // any 19 digits fit in 64 bits
    const char* q = p_;
    std::uint64_t value = 0;
    int n = 0;
    for (; q < end_ && n <= kMaxDigits && digit(*q); ++q, ++n) value = value * 10 + static_cast<unsigned>(*q - '0');
    if (n > kMaxDigits || (n > 1 && *p_ == '0')) return false;
    if (q < end_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
    out = value;
    p_ = q;
    return true;
  }

 private:
  static bool digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool colon() {
    skip_ws();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  int next_item(bool first, char close) {
    skip_ws();
    if (p_ == end_) return -1;
    if (*p_ == close) {
      ++p_;
      return 0;
    }
    if (!first) {
      if (*p_ != ',') return -1;
      ++p_;
      skip_ws();
      if (p_ == end_ || *p_ == close) return -1;
    }
    return 1;
  }

  json::Parser& parser_;
  const char* begin_;
  const char* p_;
  const char* end_;
  std::string scratch_;  // a key or string with escapes, decoded
};

}  // namespace wendro::rec
