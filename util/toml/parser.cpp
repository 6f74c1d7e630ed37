#include "util/toml/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/text/hex_digit.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"
#include "util/toml/datetime.hpp"
#include "util/toml/number.hpp"

namespace wendro::toml {

namespace detail {
struct LookupSlot {
  static std::uint32_t get(const Node& n) { return n.lookup_slot_; }
  static void set(Node& n, std::uint32_t slot) { n.lookup_slot_ = slot; }
};
}  // namespace detail

namespace {

// Tables up to this size are searched entry by entry; larger ones get a key index, so that a
// document with many keys in one table reads in linear time.
constexpr std::size_t kIndexFrom = 16;

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using KeyIndex = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

struct KeySegment {
  std::string text;
  Span span;
};
using KeyPath = std::vector<KeySegment>;

// Nesting of arrays and inline tables deeper than this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 256;
// So are keys (the segments of headers and dotted keys, and the arrays and tables around them)
// that would put a value deeper than this below the root: every reader of the tree recurses.
constexpr std::size_t kMaxKeyDepth = 256;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

std::string join(const KeyPath& key, std::size_t count, std::string_view prefix) {
  std::string out(prefix);
  for (std::size_t i = 0; i < count && i < key.size(); ++i) {
    if (!out.empty()) out += '.';
    out += key[i].text;
  }
  return out;
}

// The character a one-letter escape stands for, or 0 when `c` names no such escape.
char simple_escape(char c) {
  switch (c) {
    case 'b': return '\b';
    case 't': return '\t';
    case 'n': return '\n';
    case 'f': return '\f';
    case 'r': return '\r';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Node, ConfigReadError> run() {
    if (s_.size() >= std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(ConfigReadError("the document is too large"));
    if (std::size_t bad = text::first_invalid_utf8(s_); bad != std::string_view::npos) {
      fail("the document is not valid UTF-8", bad, bad + 1);
      return finish();
    }
    if (s_.starts_with("\xEF\xBB\xBF")) p_ = 3;  // a byte order mark
    root_.set_span({0, 0});
    current_ = &root_;
    while (!eof() && !err_) document_line();
    return finish();
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;
  std::size_t level_ = 0;  // how deep below the root the table that takes the next keys is
  std::optional<ConfigReadError> err_;
  Node root_{Table{}, TableForm::implicit};
  Node* current_ = nullptr;
  std::string current_path_;
  std::size_t arrays_passed_ = 0;  // by the last header's search for its table
  std::vector<KeyIndex> indexes_;  // slot n of a table's Node is indexes_[n - 1]

  Node* lookup(Node& table, std::string_view key) {
    Table& entries = table.as_table();
    if (const std::uint32_t slot = detail::LookupSlot::get(table)) {
      const KeyIndex& index = indexes_[slot - 1];
      auto it = index.find(key);
      return it == index.end() ? nullptr : &entries[it->second].value;
    }
    for (Entry& e : entries)
      if (e.key == key) return &e.value;
    return nullptr;
  }

  Node* append(Node& table, Entry entry) {
    Table& entries = table.as_table();
    entries.push_back(std::move(entry));
    if (const std::uint32_t slot = detail::LookupSlot::get(table)) {
      indexes_[slot - 1].emplace(entries.back().key, entries.size() - 1);
    } else if (entries.size() >= kIndexFrom) {
      KeyIndex& index = indexes_.emplace_back();
      for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
      detail::LookupSlot::set(table, static_cast<std::uint32_t>(indexes_.size()));
    }
    return &entries.back().value;
  }

  std::expected<Node, ConfigReadError> finish() {
    if (err_) {
      err_->with_source(s_);
      return std::unexpected(std::move(*err_));
    }
    return std::move(root_);
  }

  bool fail(std::string message, std::size_t begin, std::size_t end) {
    if (!err_) {
      begin = std::min(begin, s_.size());
      end = std::clamp(end, begin, s_.size());
      err_.emplace(std::move(message), Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
    }
    return false;
  }
  bool fail_here(std::string message) { return fail(std::move(message), p_, p_ + 1); }

  bool eof() const { return p_ >= s_.size(); }
  char peek(std::size_t k = 0) const { return p_ + k < s_.size() ? s_[p_ + k] : '\0'; }
  bool at(std::string_view t) const { return s_.substr(p_).starts_with(t); }
  bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  void skip_newline() { p_ += peek() == '\r' ? 2 : 1; }
  void skip_ws() {
    while (peek() == ' ' || peek() == '\t') ++p_;
  }

  // What is found at the current place, for messages.
  std::string found() const {
    if (eof()) return "the end of the document";
    if (at_newline()) return "a newline";
    const char c = peek();
    if (is_control(c)) return fmt::format("control character U+{:04X}", static_cast<unsigned char>(c));
    std::size_t len = 1;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0xF0)
      len = 4;
    else if (u >= 0xE0)
      len = 3;
    else if (u >= 0xC0)
      len = 2;
    return fmt::format("`{}`", s_.substr(p_, len));
  }

  bool skip_comment() {
    ++p_;  // '#'
    while (!eof() && !at_newline()) {
      if (is_control(peek())) return fail_here(fmt::format("{} is not allowed in a comment", found()));
      ++p_;
    }
    return true;
  }

  // The rest of a line after a key/value pair or a header: blanks, a comment, then a newline.
  bool end_of_line(std::string_view after) {
    skip_ws();
    if (peek() == '#' && !skip_comment()) return false;
    if (eof()) return true;
    if (at_newline()) {
      skip_newline();
      return true;
    }
    return fail_here(fmt::format("expected a newline after {}, found {}", after, found()));
  }

  // Blanks, comments and newlines between the elements of an array.
  bool skip_array_space() {
    for (;;) {
      skip_ws();
      if (peek() == '#') {
        if (!skip_comment()) return false;
      } else if (at_newline()) {
        skip_newline();
      } else {
        return true;
      }
    }
  }

  void document_line() {
    skip_ws();
    if (eof()) return;
    if (at_newline()) {
      skip_newline();
      return;
    }
    if (peek() == '#') {
      if (skip_comment()) end_of_line("the comment");
      return;
    }
    if (peek() == '[') {
      if (header()) end_of_line("the table header");
      return;
    }
    if (key_value(*current_, current_path_)) end_of_line("the value");
  }

  bool key_value(Node& table, std::string_view prefix) {
    KeyPath key;
    if (!parse_key(key, level_)) return false;
    if (peek() != '=') return fail_here(fmt::format("expected `=` after the key, found {}", found()));
    ++p_;
    skip_ws();
    Node value;
    const std::size_t saved = level_;
    level_ += key.size();
    const bool ok = parse_value(value);
    level_ = saved;
    if (!ok) return false;
    return insert(table, key, std::move(value), prefix);
  }

  // ---- keys ----

  // `base`: how deep the key's first segment already sits.
  bool parse_key(KeyPath& out, std::size_t base) {
    for (;;) {
      skip_ws();
      const std::size_t b = p_;
      std::string text;
      if (const char q = peek(); q == '"' || q == '\'') {
        if (peek(1) == q && peek(2) == q) return fail("a key cannot be a multi-line string", p_, p_ + 3);
        if (!line_string(q, text)) return false;
      } else {
        while (is_bare_key_char(peek())) ++p_;
        if (p_ == b) return fail_here(fmt::format("expected a key, found {}", found()));
        text = std::string(s_.substr(b, p_ - b));
      }
      out.push_back({std::move(text), {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(p_)}});
      if (base + out.size() > kMaxKeyDepth) return fail("keys are nested too deeply", b, p_);
      skip_ws();
      if (peek() != '.') return true;
      ++p_;
    }
  }

  // ---- tables ----

  bool header() {
    const std::size_t b = p_;
    const bool array = peek(1) == '[';
    p_ += array ? 2 : 1;
    KeyPath key;
    if (!parse_key(key, 0)) return false;
    if (peek() != ']' || (array && peek(1) != ']'))
      return fail_here(fmt::format("expected `{}` to close the table header, found {}", array ? "]]" : "]", found()));
    p_ += array ? 2 : 1;
    const Span hs{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(p_)};

    arrays_passed_ = 0;
    Node* t = parent_table(root_, key, "", TableForm::implicit);
    if (!t) return false;
    // The tables and the elements of arrays of tables on the way.
    const std::size_t level = key.size() + arrays_passed_ + (array ? 1 : 0);
    if (level > kMaxKeyDepth) return fail("keys are nested too deeply", hs.begin, hs.end);

    const KeySegment& last = key.back();
    const std::string path = join(key, key.size(), "");
    Node* existing = lookup(*t, last.text);
    if (array) {
      if (!existing) {
        Node arr(Array{}, ArrayForm::of_tables);
        arr.set_span(hs);
        existing = append(*t, {last.text, last.span, std::move(arr)});
      } else if (!existing->is_array_of_tables()) {
        return fail(existing->is_array()
                        ? fmt::format("array `{}` cannot be extended with `[[{}]]`", path, path)
                        : fmt::format("key `{}` is already defined and is not an array of tables", path),
                    hs.begin, hs.end);
      }
      Node element(Table{}, TableForm::header);
      element.set_span(hs);
      existing->as_array().push_back(std::move(element));
      current_ = &existing->as_array().back();
    } else if (!existing) {
      Node table(Table{}, TableForm::header);
      table.set_span(hs);
      current_ = append(*t, {last.text, last.span, std::move(table)});
    } else if (existing->is_table() && existing->table_form() == TableForm::implicit) {
      existing->set_table_form(TableForm::header);
      existing->set_span(hs);
      current_ = existing;
    } else if (existing->is_table() && existing->table_form() == TableForm::header) {
      return fail(fmt::format("table `{}` is defined twice", path), hs.begin, hs.end);
    } else if (existing->is_table() && existing->table_form() == TableForm::dotted) {
      return fail(fmt::format("table `{}` was defined by dotted keys and cannot be given a header", path), hs.begin,
                  hs.end);
    } else if (existing->is_inline_table()) {
      return fail(fmt::format("inline table `{}` cannot be extended", path), hs.begin, hs.end);
    } else if (existing->is_array_of_tables()) {
      return fail(fmt::format("key `{}` is an array of tables, not a table", path), hs.begin, hs.end);
    } else {
      return fail(fmt::format("key `{}` already holds a value that is not a table", path), hs.begin, hs.end);
    }
    current_path_ = path;
    level_ = level;
    return true;
  }

  // The table that holds the last segment of `key`, found from `base` through the segments
  // before it. Missing tables are created in `form`: implicit for the parents of a header,
  // dotted for the tables of a dotted key. A header may pass through the last element of an
  // array of tables; a dotted key may not enter a table that has a header of its own. None
  // (after fail) when a segment cannot serve as a table.
  Node* parent_table(Node& base, const KeyPath& key, std::string_view prefix, TableForm form) {
    const bool header = form == TableForm::implicit;
    Node* t = &base;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      const KeySegment& seg = key[i];
      Node* child = lookup(*t, seg.text);
      if (!child) {
        child = append(*t, {seg.text, seg.span, Node(Table{}, form)});
        child->set_span(seg.span);
      } else if (header && child->is_array_of_tables()) {
        child = &child->as_array().back();
        ++arrays_passed_;
      } else if (!child->is_table()) {
        fail(fmt::format("key `{}` already holds a value that is not a table", join(key, i + 1, prefix)),
             seg.span.begin, seg.span.end);
        return nullptr;
      } else if (child->is_inline_table()) {
        fail(fmt::format("inline table `{}` cannot be extended", join(key, i + 1, prefix)), seg.span.begin,
             seg.span.end);
        return nullptr;
      } else if (!header && child->table_form() == TableForm::header) {
        fail(fmt::format("table `{}` has a header of its own and cannot be extended by dotted keys",
                         join(key, i + 1, prefix)),
             seg.span.begin, seg.span.end);
        return nullptr;
      } else if (!header && child->table_form() == TableForm::implicit) {
        // A parent of an earlier header, now given keys: from here on it is defined, by dotted keys.
        child->set_table_form(TableForm::dotted);
      }
      t = child;
    }
    return t;
  }

  // Puts a key/value pair into `base`, creating the tables of a dotted key.
  bool insert(Node& base, KeyPath& key, Node value, std::string_view prefix) {
    Node* t = parent_table(base, key, prefix, TableForm::dotted);
    if (!t) return false;
    KeySegment& last = key.back();
    if (lookup(*t, last.text))
      return fail(fmt::format("duplicate key `{}`", join(key, key.size(), prefix)), last.span.begin, last.span.end);
    append(*t, {std::move(last.text), last.span, std::move(value)});
    return true;
  }

  // ---- values ----

  bool parse_value(Node& out) {
    const std::size_t b = p_;
    const char c = peek();
    bool ok;
    if (c == '"' || c == '\'') {
      std::string s;
      ok = peek(1) == c && peek(2) == c ? multiline_string(c, s) : line_string(c, s);
      out = Node(std::move(s));
    } else if (c == '[' || c == '{') {
      if (++depth_ > kMaxDepth) return fail_here("arrays and inline tables are nested too deeply");
      ok = c == '[' ? parse_array(out) : parse_inline_table(out);
      --depth_;
    } else {
      ok = scalar(out);
    }
    if (ok) out.set_span({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(p_)});
    return ok;
  }

  bool parse_array(Node& out) {
    ++p_;  // '['
    Array items;
    for (;;) {
      if (!skip_array_space()) return false;
      if (peek() == ']') break;
      Node v;
      ++level_;
      const bool ok = parse_value(v);
      --level_;
      if (!ok) return false;
      items.push_back(std::move(v));
      if (!skip_array_space()) return false;
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == ']') break;
      return fail_here(fmt::format("expected `,` or `]` in the array, found {}", found()));
    }
    ++p_;  // ']'
    out = Node(std::move(items));
    return true;
  }

  bool parse_inline_table(Node& out) {
    ++p_;  // '{'
    Node table(Table{}, TableForm::inline_table);
    skip_ws();
    if (peek() != '}') {
      for (;;) {
        skip_ws();
        if (at_newline()) return fail_here("a newline is not allowed in an inline table");
        if (!key_value(table, "")) return false;
        skip_ws();
        if (peek() == ',') {
          ++p_;
          skip_ws();
          if (peek() == '}') return fail_here("a trailing comma is not allowed in an inline table");
          continue;
        }
        if (peek() == '}') break;
        if (at_newline()) return fail_here("a newline is not allowed in an inline table");
        return fail_here(fmt::format("expected `,` or `}}` in the inline table, found {}", found()));
      }
    }
    ++p_;  // '}'
    out = std::move(table);
    return true;
  }

  // ---- strings ----

  bool escape(std::string& out) {
    const std::size_t b = p_;
    ++p_;  // '\'
    const char c = peek();
    if (const char e = simple_escape(c)) {
      out += e;
      ++p_;
      return true;
    }
    switch (c) {
      case 'u':
      case 'U': {
        const std::size_t n = c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t i = 1; i <= n; ++i) {
          const int d = text::hex_digit_value(peek(i));
          if (d < 0) return fail(fmt::format("invalid unicode escape `{}`", s_.substr(b, i + 1)), b, p_ + i);
          cp = cp * 16 + static_cast<std::uint32_t>(d);
        }
        p_ += n + 1;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          return fail(fmt::format("escape `{}` is not a Unicode scalar value", s_.substr(b, p_ - b)), b, p_);
        text::append_utf8(out, cp);
        return true;
      }
      default:
        if (eof() || at_newline() || is_control(c)) return fail("invalid escape sequence", b, b + 1);
        return fail(fmt::format("invalid escape sequence `\\{}`", c), b, p_ + 1);
    }
  }

  bool unterminated(std::size_t b) { return fail("unterminated string", b, p_); }

  // Appends the run of characters from here that need no attention in a string.
  void plain_run(std::string& out, char quote) {
    std::size_t e = p_;
    while (e < s_.size()) {
      const char c = s_[e];
      if (c == quote || c == '\\' || is_control(c) || c == '\t') break;
      ++e;
    }
    out.append(s_.data() + p_, e - p_);
    p_ = e;
  }

  // What a string may not hold unescaped, for messages: a basic string (`"`) has escapes, a
  // literal string (`'`) has none.
  std::string unescaped_control(char quote) const {
    return quote == '"' ? fmt::format("{} must be escaped in a string", found())
                        : fmt::format("{} is not allowed in a literal string", found());
  }

  // A one-line string closed by `quote`: basic (`"`) with escapes, or literal (`'`).
  bool line_string(char quote, std::string& out) {
    const std::size_t b = p_;
    ++p_;
    for (;;) {
      plain_run(out, quote);
      if (eof() || at_newline()) return unterminated(b);
      const char c = peek();
      if (c == quote) {
        ++p_;
        return true;
      }
      if (c == '\\' && quote == '"') {
        if (!escape(out)) return false;
        continue;
      }
      if (is_control(c)) return fail_here(unescaped_control(quote));
      out += c;
      ++p_;
    }
  }

  // Closing quotes of a multi-line string: up to two quotes may stand right before the delimiter
  // and belong to the content. Returns true when the string ended here.
  bool closing_quotes(char q, std::string& out, bool& ended) {
    std::size_t n = 0;
    while (peek(n) == q) ++n;
    if (n < 3) {
      out.append(n, q);
      p_ += n;
      ended = false;
      return true;
    }
    if (n > 5) return fail("too many quotes at the end of a multi-line string", p_, p_ + n);
    out.append(n - 3, q);
    p_ += n;
    ended = true;
    return true;
  }

  // A multi-line string closed by three of `quote`: basic (`"`) with escapes and line-ending
  // backslashes, or literal (`'`).
  bool multiline_string(char quote, std::string& out) {
    const std::size_t b = p_;
    p_ += 3;
    if (at_newline()) skip_newline();
    for (;;) {
      if (eof()) return unterminated(b);
      const char c = peek();
      if (c == quote) {
        bool ended = false;
        if (!closing_quotes(quote, out, ended)) return false;
        if (ended) return true;
        continue;
      }
      if (c == '\\' && quote == '"') {
        std::size_t j = p_ + 1;
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
        if (j < s_.size() && (s_[j] == '\n' || (s_[j] == '\r' && j + 1 < s_.size() && s_[j + 1] == '\n'))) {
          // A line-ending backslash: drop the newline and the blanks that follow it.
          p_ = j;
          while (peek() == ' ' || peek() == '\t' || at_newline()) {
            if (at_newline())
              skip_newline();
            else
              ++p_;
          }
          continue;
        }
        if (!escape(out)) return false;
        continue;
      }
      if (at_newline()) {
        out += '\n';  // a CRLF line end reads as a line feed
        skip_newline();
        continue;
      }
      if (is_control(c)) return fail_here(unescaped_control(quote));
      out += c;
      ++p_;
    }
  }

  // ---- booleans, numbers, date-times ----

  bool scalar(Node& out) {
    const std::size_t b = p_;
    auto token_char = [](char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; };
    std::size_t e = p_;
    while (e < s_.size() && token_char(s_[e])) ++e;
    // A date and a time may be separated by one space.
    if (e - b == 10 && s_[b + 4] == '-' && e + 3 < s_.size() && s_[e] == ' ' && is_digit(s_[e + 1]) &&
        is_digit(s_[e + 2]) && s_[e + 3] == ':') {
      ++e;
      while (e < s_.size() && token_char(s_[e])) ++e;
    }
    const std::string_view tok = s_.substr(b, e - b);
    if (tok.empty()) return fail_here(fmt::format("expected a value, found {}", found()));
    const auto token_error = [&](std::string message) { return fail(std::move(message), b, e); };
    p_ = e;

    if (tok == "true" || tok == "false") {
      out = Node(tok == "true");
      return true;
    }
    const bool date_like = tok.size() >= 5 && is_digit(tok[0]) && is_digit(tok[1]) && is_digit(tok[2]) &&
                           is_digit(tok[3]) && tok[4] == '-';
    const bool time_like = tok.size() >= 3 && is_digit(tok[0]) && is_digit(tok[1]) && tok[2] == ':';
    if (date_like || time_like) {
      auto dt = parse_datetime(tok);
      if (!dt) return token_error(fmt::format("invalid date-time `{}`", tok));
      out = Node(dt->kind, DateTimeValue{dt->fields, std::string(tok)});
      return true;
    }
    auto number = read_number(tok);
    if (!number) return token_error(std::move(number.error()));
    out = std::move(*number);
    return true;
  }
};

}  // namespace

std::expected<Node, ConfigReadError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace wendro::toml
