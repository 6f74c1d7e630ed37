// The JSON text reader.
//
// One recursive-descent reader over raw pointers does all the work; Parser's public members
// wrap it. Errors are recorded as a fixed text and a stop offset and only become a
// SyntaxError (with its std::string) at the public boundary, so the hot path carries no
// strings.

#include "util/json/parser.hpp"

#include "util/json/byte_scan.hpp"
#include "util/text/hex_digit.hpp"
#include "util/text/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace wendro::json {
namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListSep = "expected `,` or `]`";
constexpr const char* kExpectedObjectSep = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedQuote = "expected `\"`";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Capacity hints for the next container opened at each depth: the largest entry count of
// the containers closed there lately (capped, and decaying by one per container). Messages
// of a few shapes repeat, so most containers get their size in one allocation; a wrong guess
// only costs a regrowth or a few spare slots.
constexpr std::uint8_t kMaxHint = 16;
struct SizeHints {
  std::uint8_t members[kMaxDepth + 1] = {};
  std::uint8_t elements[kMaxDepth + 1] = {};
};
thread_local SizeHints t_hints;

inline void update_hint(std::uint8_t& hint, std::size_t count) {
  const std::size_t decayed = hint > 0 ? hint - 1u : 0u;
  hint = static_cast<std::uint8_t>(std::min<std::size_t>(std::max(count, decayed), kMaxHint));
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline const char* scan_plain(const char* p, const char* end) { return detail::scan_string_run<true>(p, end); }

// Every value is read into a slot that holds null, which owns nothing: the new value is
// constructed over it without a destructor call or a variant assignment first.
template <class Arg>
inline void set_over_null(Value& slot, Arg&& arg) {
  std::construct_at(&slot, std::forward<Arg>(arg));
}

// Saturating decimal exponent arithmetic for classifying numbers beyond the double range.
constexpr long kExponentCap = 1'000'000'000;

class Reader {
 public:
  Reader(std::string_view text, std::uint32_t pos)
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

  // One value, white space skipped first; `depth` containers are open around it.
  bool value(Value& out, unsigned depth) {
    skip_ws();
    if (p_ == end_) return fail_at(end_, kEofValue);
    switch (*p_) {
      case '"': {
        set_over_null(out, std::string());
        if (!string(out.as_string())) return false;
        break;
      }
      case '{':
        if (!object(out, depth)) return false;
        break;
      case '[':
        if (!array(out, depth)) return false;
        break;
      case 't':
        if (!literal("true", 4)) return false;
        set_over_null(out, true);
        break;
      case 'f':
        if (!literal("false", 5)) return false;
        set_over_null(out, false);
        break;
      case 'n':
        if (!literal("null", 4)) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!number(out)) return false;
        break;
      default:
        return fail_at(p_, kExpectedValue);
    }
    out.set_end(pos());
    return true;
  }

  // A string whose opening quote is at p_; escapes decoded into `out` (appended).
  bool string(std::string& out) {
    ++p_;
    const char* run = p_;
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

  // A string whose opening quote is at p_, as a view of the text when it holds no escape,
  // otherwise decoded into `scratch` (cleared first).
  bool string_view(std::string& scratch, std::string_view& out) {
    const char* start = p_ + 1;
    const char* stop = scan_plain(start, end_);
    if (stop != end_ && *stop == '"') {
      out = std::string_view(start, static_cast<std::size_t>(stop - start));
      p_ = stop + 1;
      return true;
    }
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

 private:
  // Entries are read straight into their final place: nothing read below touches the
  // container being filled, so references to its last entry stay valid.
  bool object(Value& out, unsigned depth) {
    if (depth >= kMaxDepth) return fail_at(p_, kRecursionLimit);
    ++p_;
    Object members;
    for (bool first = true;; first = false) {
      const int head = member_start(first);
      if (head < 0) return false;
      if (head == 0) break;
      if (first) members.reserve(std::max<std::size_t>(t_hints.members[depth], 1));
      // Constructed from arguments: a value-initialised Member would be zero-filled first.
      Member& m = members.emplace_back(std::string(), nullptr, kNoOffset);
      if (!member_key(m.key, m.key_end) || !value(m.value, depth + 1)) return false;
    }
    update_hint(t_hints.members[depth], members.size());
    set_over_null(out, std::move(members));
    return true;
  }

  bool array(Value& out, unsigned depth) {
    if (depth >= kMaxDepth) return fail_at(p_, kRecursionLimit);
    ++p_;
    Array elements;
    for (bool first = true;; first = false) {
      const int head = element_head(first);
      if (head < 0) return false;
      if (head == 0) break;
      if (first) elements.reserve(std::max<std::size_t>(t_hints.elements[depth], 1));
      if (!value(elements.emplace_back(nullptr), depth + 1)) return false;
    }
    update_hint(t_hints.elements[depth], elements.size());
    set_over_null(out, std::move(elements));
    return true;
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

  bool number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail_at(end_, kEofValue);
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail_at(p_, kInvalidNumber);
    } else if (is_digit(*p_)) {
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
        magnitude = magnitude * 10 + d;
      }
    } else {
      return fail_at(p_, kInvalidNumber);
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if (integral && !overflow) {
      if (!negative) {
        set_over_null(out, magnitude);
        return true;
      }
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        set_over_null(out, static_cast<std::int64_t>(std::uint64_t{0} - magnitude));
        return true;
      }
      // "-0" and integers beyond both ranges fall through to the float reading.
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(start, p_)) return fail_before(kNumberOutOfRange);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
      return fail_before(kInvalidNumber);
    }
    set_over_null(out, d);
    return true;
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

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* message_ = "";
  std::uint32_t error_offset_ = 0;
};

// Runs `body` on a Reader positioned at the parser's offset and stores the new offset back.
template <class Body>
auto with_reader(std::string_view text, std::uint32_t& pos, Body&& body) {
  Reader reader(text, pos);
  auto result = body(reader);
  pos = reader.pos();
  return result;
}

}  // namespace

Position position_of(std::string_view text, std::uint32_t offset) {
  const std::string_view before = text.substr(0, std::min<std::size_t>(offset, text.size()));
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (const char* p = before.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(
                                           before.data() + before.size() - p)))) != nullptr;) {
    ++line;
    ++p;
    line_start = static_cast<std::size_t>(p - before.data());
  }
  return Position{line, static_cast<std::uint32_t>(before.size() - line_start)};
}

std::string position_suffix(std::string_view text, std::uint32_t offset) {
  const Position p = position_of(text, offset);
  return fmt::format(" at line {} column {}", p.line, p.column);
}

std::string describe(std::string_view text, const SyntaxError& error) {
  return error.message + position_suffix(text, error.offset);
}

std::expected<Value, SyntaxError> Parser::parse_document() {
  return with_reader(text_, pos_, [](Reader& r) -> std::expected<Value, SyntaxError> {
    Value v;
    if (!r.value(v, 0) || !r.finish()) return std::unexpected(r.error());
    return v;
  });
}

std::expected<Value, SyntaxError> Parser::parse_value(unsigned depth) {
  return with_reader(text_, pos_, [depth](Reader& r) -> std::expected<Value, SyntaxError> {
    Value v;
    if (!r.value(v, depth)) return std::unexpected(r.error());
    return v;
  });
}

std::expected<std::string, SyntaxError> Parser::parse_string() {
  std::string s;
  if (auto r = parse_string_into(s); !r) return std::unexpected(std::move(r.error()));
  return s;
}

namespace {
// Runs `read` on a Reader at the opening quote of a string (white space skipped first), or
// fails as a string reader at this position does.
template <class Read>
std::expected<void, SyntaxError> read_string_at(std::string_view text, std::uint32_t& pos, Read&& read) {
  Reader r(text, pos);
  r.skip_ws();
  bool ok = false;
  if (r.pos() == text.size())
    r.fail_at(text.data() + text.size(), kEofValue);
  else if (text[r.pos()] != '"')
    r.fail_at(text.data() + r.pos(), kExpectedQuote);
  else
    ok = read(r);
  pos = r.pos();
  if (!ok) return std::unexpected(r.error());
  return {};
}
}  // namespace

std::expected<void, SyntaxError> Parser::parse_string_into(std::string& out) {
  out.clear();
  return read_string_at(text_, pos_, [&out](Reader& r) { return r.string(out); });
}

std::expected<std::string_view, SyntaxError> Parser::parse_string_view(std::string& scratch) {
  std::string_view out;
  auto read = read_string_at(text_, pos_, [&](Reader& r) { return r.string_view(scratch, out); });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<bool, SyntaxError> Parser::next_member(bool first, std::string& key, std::uint32_t& key_end) {
  Reader r(text_, pos_);
  key.clear();
  const int head = r.member_start(first);
  const bool ok = head >= 0 && (head == 0 || r.member_key(key, key_end));
  pos_ = r.pos();
  if (!ok) return std::unexpected(r.error());
  return head == 1;
}

std::expected<bool, SyntaxError> Parser::next_member_view(bool first, std::string& scratch, std::string_view& key,
                                                          std::uint32_t& key_end) {
  Reader r(text_, pos_);
  key = {};
  const int head = r.member_start(first);
  const bool ok = head >= 0 && (head == 0 || r.member_key_view(scratch, key, key_end));
  pos_ = r.pos();
  if (!ok) return std::unexpected(r.error());
  return head == 1;
}

std::expected<bool, SyntaxError> Parser::next_element(bool first) {
  Reader r(text_, pos_);
  const int head = r.element_head(first);
  pos_ = r.pos();
  if (head < 0) return std::unexpected(r.error());
  return head == 1;
}

std::expected<void, SyntaxError> Parser::finish() {
  Reader r(text_, pos_);
  const bool ok = r.finish();
  pos_ = r.pos();
  if (!ok) return std::unexpected(r.error());
  return {};
}

SyntaxError Parser::error_here(std::string message) const {
  const auto size = static_cast<std::uint32_t>(text_.size());
  return SyntaxError{std::move(message), pos_ < size ? pos_ + 1 : size};
}

SyntaxError Parser::error_before(std::string message) const { return SyntaxError{std::move(message), pos_}; }

}  // namespace wendro::json
