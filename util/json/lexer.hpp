#pragma once
// The scanning half of the JSON readers, shared by the tree reader (parser.cpp) and the
// document reader (document.cpp): white space, separators, literals, numbers, strings and
// their escapes, and the error each of them records. Both readers build their values over
// these steps in the same order, so they fail with the same text at the same offset.
//
// Errors are recorded as a fixed text and a stop offset and only become a SyntaxError (with
// its std::string) at the public boundary, so the hot path carries no strings.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "util/json/byte_scan.hpp"
#include "util/json/parser.hpp"
#include "util/json/value.hpp"
#include "util/text/hex_digit.hpp"
#include "util/text/unicode.hpp"

namespace wendro::json::detail {
// Internal to each reader's file, as the code was when it was one file: the compiler then
// inlines these steps into the reader's loops as it sees fit.
namespace {

inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListSep = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectSep = "expected `,` or `}`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kExpectedQuote = "expected `\"`";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidCodePoint = "invalid unicode code point";
inline constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline const char* scan_plain(const char* p, const char* end) { return scan_string_run<true>(p, end); }

// Saturating decimal exponent arithmetic for classifying numbers beyond the double range.
inline constexpr long kExponentCap = 1'000'000'000;

// A number as read: its class (unsigned_int, signed_int or floating) and its value.
struct NumberToken {
  Kind kind;
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
};

class Lexer {
 public:
  Lexer(std::string_view text, std::uint32_t pos)
      : begin_(text.data()), p_(text.data() + std::min<std::size_t>(pos, text.size())), end_(text.data() + text.size()) {}

  std::uint32_t pos() const { return static_cast<std::uint32_t>(p_ - begin_); }
  SyntaxError error() const { return SyntaxError{message_, error_offset_}; }

  void skip_ws() {
    while (p_ < end_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }

  // A string whose opening quote is at p_; escapes decoded into `out` (appended). With
  // `size_first` (a new string, not a reused buffer) the string's room is reserved once.
  bool string(std::string& out, bool size_first = false) {
    ++p_;
    const char* run = p_;
    bool reserved = !size_first;
    for (;;) {
      p_ = scan_plain(p_, end_);
      if (p_ == end_) return fail_at(end_, kEofString);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        // No escape decodes to more bytes than it takes, so the rest of the string fits in
        // what its text spans: one allocation instead of a regrowth per doubling.
        if (!reserved) {
          out.reserve(out.size() + static_cast<std::size_t>(raw_end(p_) - run));
          reserved = true;
        }
        out.append(run, p_);
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return fail_at(p_, kControlInString);
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  // The string whose opening quote is at p_ when it is plain ASCII with no escape: its bytes
  // (p_ then stands after the closing quote); otherwise false with nothing consumed, and the
  // caller reads it with string().
  bool plain_string(std::string_view& out) {
    const char* start = p_ + 1;
    const char* stop = scan_plain(start, end_);
    if (stop == end_ || *stop != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(stop - start));
    p_ = stop + 1;
    return true;
  }

  // A string whose opening quote is at p_, as a view of the text when it holds no escape,
  // otherwise decoded into `scratch` (cleared first).
  bool string_view(std::string& scratch, std::string_view& out) {
    if (plain_string(out)) return true;
    scratch.clear();
    if (!string(scratch)) return false;
    out = scratch;
    return true;
  }

  // Steps to the next item of an object or array whose opening bracket is consumed: -1 on
  // error, 0 once `close` is consumed, 1 with p_ at the item.
  int next_item(bool first, char close, const char* eof_message, const char* separator_message) {
    skip_ws();
    if (p_ == end_) return head_error(end_, eof_message);
    if (*p_ == close) {
      ++p_;
      return 0;
    }
    if (!first) {
      if (*p_ != ',') return head_error(p_, separator_message);
      ++p_;
      skip_ws();
      if (p_ == end_) return head_error(end_, kEofValue);
      if (*p_ == close) return head_error(p_, kTrailingComma);
    }
    return 1;
  }

  // The next object member, '{' already consumed: as next_item, with p_ at the opening quote
  // of the key.
  int member_start(bool first) {
    const int step = next_item(first, '}', kEofObject, kExpectedObjectSep);
    if (step == 1 && *p_ != '"') return head_error(p_, kExpectedQuote);
    return step;
  }

  // The key at p_ (an opening quote) and the ':' after it.
  bool member_key(std::string& key, std::uint32_t& key_end) { return string(key) && member_colon(key_end); }
  bool member_key_view(std::string& scratch, std::string_view& key, std::uint32_t& key_end) {
    return string_view(scratch, key) && member_colon(key_end);
  }
  // The ':' after a key just read.
  bool member_colon(std::uint32_t& key_end) {
    key_end = pos();
    skip_ws();
    if (p_ == end_) return fail_at(end_, kEofObject);
    if (*p_ != ':') return fail_at(p_, kExpectedColon);
    ++p_;
    return true;
  }

  // The next array element, '[' already consumed: as next_item.
  int element_head(bool first) { return next_item(first, ']', kEofList, kExpectedListSep); }

  bool finish() {
    skip_ws();
    return p_ == end_ || fail_at(p_, kTrailingCharacters);
  }

  // Records an error whose stop byte is `where` (the last byte when `where` is the end).
  // Always returns false.
  bool fail_at(const char* where, const char* message) {
    message_ = message;
    const auto size = static_cast<std::uint32_t>(end_ - begin_);
    error_offset_ = where >= end_ ? size : static_cast<std::uint32_t>(where - begin_ + 1);
    return false;
  }
  int head_error(const char* where, const char* message) {
    fail_at(where, message);
    return -1;
  }
  // An error judged after the last consumed byte (its stop byte).
  bool fail_before(const char* message) {
    message_ = message;
    error_offset_ = pos();
    return false;
  }

  // `word` starts at p_ (its first byte already matched by the caller's switch).
  bool literal(const char* word, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
      if (p_ + i >= end_) return fail_at(end_, kEofValue);
      if (p_[i] != word[i]) return fail_at(p_ + i, kExpectedIdent);
    }
    p_ += n;
    return true;
  }

  // A number whose first byte ('-' or a digit) is at p_.
  bool number(NumberToken& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail_at(end_, kEofValue);
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail_at(p_, kInvalidNumber);
    } else if (is_digit(*p_)) {
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        overflow |= __builtin_mul_overflow(magnitude, 10, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, d, &magnitude);
      }
    } else {
      return fail_at(p_, kInvalidNumber);
    }
    const auto int_digits = static_cast<std::size_t>(p_ - int_start);
    bool integral = true;
    const char* fraction = p_;
    const char* fraction_end = p_;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      fraction = p_;
      if (!digits()) return false;
      fraction_end = p_;
    }
    const char* exponent = p_;
    bool negative_exponent = false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
      exponent = p_;
      if (!digits()) return false;
    }
    if (integral && !overflow) {
      if (!negative) {
        out.kind = Kind::unsigned_int;
        out.u = magnitude;
        return true;
      }
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        out.kind = Kind::signed_int;
        out.i = static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
        return true;
      }
      // "-0" and integers beyond both ranges fall through to the float reading.
    }
    if (exact_double(magnitude, int_digits, fraction, fraction_end, exponent, p_, negative_exponent, out.f)) {
      if (negative) out.f = -out.f;
      out.kind = Kind::floating;
      return true;
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(start, p_)) return fail_before(kNumberOutOfRange);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
      return fail_before(kInvalidNumber);
    }
    out.kind = Kind::floating;
    out.f = d;
    return true;
  }

 protected:
  const char* begin_;
  const char* p_;
  const char* end_;

 private:
  // Decimals that need no general conversion: when the digits (at most 19) form an integer
  // m <= 2^53 and the power of ten p is within 22, both m and 10^p are exact doubles and one
  // division or multiplication rounds the exact value correctly, so this is the double
  // std::from_chars gives. False for any other number (read by std::from_chars).
  static bool exact_double(std::uint64_t int_value, std::size_t int_digits, const char* fraction,
                           const char* fraction_end, const char* exponent, const char* exponent_end,
                           bool negative_exponent, double& out) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto fraction_digits = static_cast<std::size_t>(fraction_end - fraction);
    if (int_digits + fraction_digits > 19 || exponent_end - exponent > 4) return false;
    std::uint64_t m = int_value;
    for (const char* q = fraction; q < fraction_end; ++q) m = m * 10 + static_cast<std::uint64_t>(*q - '0');
    if (m > std::uint64_t{1} << 53) return false;
    long power = 0;
    for (const char* q = exponent; q < exponent_end; ++q) power = power * 10 + (*q - '0');
    if (negative_exponent) power = -power;
    power -= static_cast<long>(fraction_digits);
    if (power < -22 || power > 22) return false;
    const auto d = static_cast<double>(m);
    out = power < 0 ? d / kPowers[-power] : d * kPowers[power];
    return true;
  }

  // The closing quote of the string whose body continues at `q` (escapes stepped over), or
  // the end of the text.
  const char* raw_end(const char* q) const {
    for (;;) {
      q = scan_string_run<false>(q, end_);
      if (q == end_ || *q == '"') return q;
      q += *q == '\\' ? 2 : 1;
      if (q >= end_) return end_;
    }
  }

  // One or more digits at p_ (after '.', 'e' or an exponent sign).
  bool digits() {
    if (p_ == end_) return fail_at(end_, kEofValue);
    if (!is_digit(*p_)) return fail_at(p_, kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
    return true;
  }

  // For a number outside the double range: true when it is too large, false when it is too
  // small (it then reads as zero). Decided by the decimal exponent of its first non-zero
  // digit, computed with saturation so that any exponent length is safe.
  static bool overflows(const char* p, const char* end) {
    if (*p == '-') ++p;
    long position = 0;  // decimal exponent of the first non-zero digit, plus one
    bool seen_point = false;
    bool found = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        seen_point = true;
        continue;
      }
      if (!found && *p == '0') {
        if (seen_point) --position;
        continue;
      }
      if (!found) found = true;
      if (!seen_point && position < kExponentCap) ++position;
    }
    if (!found) return false;
    long exponent = 0;
    if (p < end) {
      ++p;
      bool negative_exponent = false;
      if (*p == '+' || *p == '-') negative_exponent = *p++ == '-';
      for (; p < end; ++p) exponent = std::min(kExponentCap, exponent * 10 + (*p - '0'));
      if (negative_exponent) exponent = -exponent;
    }
    return position + exponent > 0;
  }

  // A backslash escape at p_, decoded into `out`.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return fail_at(end_, kEofString);
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail_before(kInvalidEscape);
    }
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_before(kLoneSurrogate);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed at once by the escape of a low one.
      for (const char expected : {'\\', 'u'}) {
        if (p_ == end_) return fail_at(end_, kEofString);
        if (*p_ != expected) return fail_at(p_, kEndOfHexEscape);
        ++p_;
      }
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_before(kLoneSurrogate);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, unit);
    return true;
  }

  bool hex4(std::uint32_t& unit) {
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_at(end_, kEofString);
      const int d = text::hex_digit_value(*p_);
      if (d < 0) return fail_at(p_, kInvalidEscape);
      unit = unit << 4 | static_cast<std::uint32_t>(d);
      ++p_;
    }
    return true;
  }

  // Checks one UTF-8 sequence whose lead byte (>= 0x80) is at p_ and steps over it.
  bool utf8_sequence() {
    const auto lead = static_cast<unsigned char>(*p_);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return fail_at(p_, kInvalidCodePoint);
    }
    for (int i = 1; i < length; ++i) {
      if (p_ + i >= end_) return fail_at(end_, kEofString);
      const auto c = static_cast<unsigned char>(p_[i]);
      if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return fail_at(p_ + i, kInvalidCodePoint);
    }
    p_ += length;
    return true;
  }

  const char* message_ = "";
  std::uint32_t error_offset_ = 0;
};

}  // namespace
}  // namespace wendro::json::detail
