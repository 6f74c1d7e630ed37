// The JSON text reader.
//
// One recursive-descent reader over raw pointers does all the work; Parser's public members
// wrap it. The scanning steps and their errors are the lexer's (lexer.hpp), shared with the
// document reader; this file builds the tree of Values over them.

#include "util/json/parser.hpp"

#include "util/json/lexer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace wendro::json {
namespace {

using namespace detail;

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

// A member's key as an emplace argument: converted in place, so the key string is built once
// in the member (a std::string argument would be moved in by an out-of-line call). Constructed
// from arguments: a value-initialised Member would be zero-filled first.
struct KeyText {
  std::string_view text;
  operator std::string() const {
    std::string key;
    append_bytes(key, text);
    return key;
  }
};

// Every value is read into a slot that holds null, which owns nothing: the new value is
// constructed over it without a destructor call or a variant assignment first.
template <class Arg>
inline void set_over_null(Value& slot, Arg&& arg) {
  std::construct_at(&slot, std::forward<Arg>(arg));
}

class Reader : public Lexer {
 public:
  using Lexer::Lexer;

  // One value, white space skipped first; `depth` containers are open around it.
  bool value(Value& out, unsigned depth) {
    skip_ws();
    if (p_ == end_) return fail_at(end_, kEofValue);
    switch (*p_) {
      case '"': {
        // A plain string is built once from its bytes; one with escapes or other than ASCII
        // is read (and checked) step by step.
        std::string_view plain;
        if (plain_string(plain)) {
          set_over_null(out, plain);
        } else {
          set_over_null(out, std::string_view());
          if (!string(out.as_string(), true)) return false;
        }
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
      case '9': {
        NumberToken n;
        if (!number(n)) return false;
        if (n.kind == Kind::unsigned_int)
          set_over_null(out, n.u);
        else if (n.kind == Kind::signed_int)
          set_over_null(out, n.i);
        else
          set_over_null(out, n.f);
        break;
      }
      default:
        return fail_at(p_, kExpectedValue);
    }
    out.set_end(pos());
    return true;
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
      // A plain key (the common case) is built in the member from its bytes; one with escapes
      // or other than ASCII is read step by step.
      std::string_view plain;
      const bool is_plain = plain_string(plain);
      Member& m = members.emplace_back(KeyText{plain}, nullptr, kNoOffset);
      if ((!is_plain && !string(m.key, true)) || !member_colon(m.key_end) || !value(m.value, depth + 1)) return false;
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
  // An empty view may have no data at all, which memchr must not be given.
  if (before.empty()) return Position{1, 0};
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

std::expected<void, SyntaxError> Parser::parse_value_into(Value& out, unsigned depth) {
  return with_reader(text_, pos_, [&out, depth](Reader& r) -> std::expected<void, SyntaxError> {
    if (!r.value(out, depth)) return std::unexpected(r.error());
    return {};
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
