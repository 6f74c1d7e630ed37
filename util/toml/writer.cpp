/*
 * Turns a document tree into TOML text, and builds such trees either from a JSON value or from a
 * series of calls. Writer collects keys and values into a tree, from_json converts one
 * recursively, and both kinds of tree can go through write_document, where Layout arranges them
 * into blocks under headers. Writer and Layout each keep the first error they meet and report it
 * only at the end, so their steps need no checks in between. A Writer is used in order: a key
 * before each value in a table, an end call for each begin, then release or finish.
 */
#include "util/toml/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/text/utf8.hpp"
#include "util/toml/datetime.hpp"
#include "util/toml/to_json.hpp"

namespace wendro::toml {

namespace {

constexpr std::uint64_t kMaxInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// An empty key is legal in TOML but only in quotes, so it does not count as bare.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Escapes text for a double-quoted string. Every quote is escaped, so a run of three in the text
// cannot end a multi-line string early. Carriage returns are escaped even when newlines are kept,
// since a raw one could be lost as part of a line ending.
void escape_into(std::string& out, std::string_view text, bool keep_newlines) {
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += keep_newlines ? "\n" : "\\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
}

// An array of tables that the layout writes as `[[name]]` blocks.
bool is_table_blocks(const Node& v) {
  // An empty array has no block form, as there would be no header to write, and a mixed one has
  // elements that cannot stand under a header. Both are written as `key = [...]` instead.
  if (!v.is_array() || v.array_form() != ArrayForm::of_tables || v.as_array().empty()) return false;
  return std::all_of(v.as_array().begin(), v.as_array().end(), [](const Node& e) { return e.is_table(); });
}

// A value written under a header of its own rather than as `key = value`.
bool is_section(const Node& v) { return (v.is_table() && !v.is_inline_table()) || is_table_blocks(v); }

class Layout {
 public:
  explicit Layout(WriteOptions options) : options_(options) {}

  // Lays out the whole tree first and looks at the error afterwards; text produced after a fault
  // is thrown away. Each block ends with a line feed, so the one added between blocks makes a
  // blank line. An empty root gives an empty text.
  Result<std::string> run(const Node& root) {
    if (!root.is_table()) return fail("a TOML document must be a table");
    table(root, "", Place::root);
    if (error_) return std::unexpected(*error_);
    std::string out;
    for (const std::string& block : blocks_) {
      if (!out.empty()) out += '\n';
      out += block;
    }
    return out;
  }

 private:
  enum class Place { root, table, array_element };

  WriteOptions options_;
  std::vector<std::string> blocks_;
  std::optional<Error> error_;

  void fault(std::string message) {
    if (!error_) error_ = Error(std::move(message));
  }

  // Pointers to the table's entries in writing order, valid while the table is unchanged. Sorting
  // compares keys as bytes and applies to inline tables as well, because value() also takes its
  // entries from here.
  std::vector<const Entry*> ordered(const Node& t) const {
    std::vector<const Entry*> entries;
    entries.reserve(t.as_table().size());
    for (const Entry& e : t.as_table()) entries.push_back(&e);
    if (options_.sort_keys)
      std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
    return entries;
  }

  // A key as written; keys are strings too, so one that is not UTF-8 has no TOML form.
  std::string key_text(std::string_view key) {
    if (text::first_invalid_utf8(key) != std::string_view::npos)
      fault("a key is not valid UTF-8 and cannot be written as TOML");
    return format_key(key);
  }

  // Quotes each segment on its own, so a dot inside a key does not split it: path `a` and key
  // `b.c` give `a."b.c"`.
  std::string child_path(std::string_view path, std::string_view key) {
    std::string out(path);
    if (!out.empty()) out += '.';
    out += key_text(key);
    return out;
  }

  // Writes one table as a block, then its sections as blocks of their own, depth first. `path` is
  // the full dotted name for the header, with its segments already quoted where needed.
  void table(const Node& t, const std::string& path, Place place) {
    const std::vector<const Entry*> entries = ordered(t);
    bool has_plain = false;
    for (const Entry* e : entries) has_plain = has_plain || !is_section(e->value);

    std::string block;
    // An array element gets its header even when it has no plain entries: each `[[name]]` starts a
    // new element, and without it a following `[name.sub]` would belong to the element before.
    if (place == Place::array_element) {
      block = fmt::format("[[{}]]\n", path);
    } else if (place == Place::table && (has_plain || entries.empty())) {
      block = fmt::format("[{}]\n", path);
    }
    // Plain entries go first, whatever the key order: after a section's header, a `key = value`
    // line would belong to that section.
    for (const Entry* e : entries) {
      if (is_section(e->value)) continue;
      block += key_text(e->key);
      block += " = ";
      value(block, e->value, /*nested=*/false);
      block += '\n';
    }
    // Empty for a root without plain entries and for a table whose header was left out; storing it
    // would add a stray blank line.
    if (!block.empty()) blocks_.push_back(std::move(block));

    for (const Entry* e : entries) {
      if (!is_section(e->value)) continue;
      const std::string sub = child_path(path, e->key);
      if (e->value.is_table()) {
        table(e->value, sub, Place::table);
      } else {
        for (const Node& element : e->value.as_array()) table(element, sub, Place::array_element);
      }
    }
  }

  // A value after `key = `. Nested values (inside arrays and inline tables) stay on one line.
  void value(std::string& out, const Node& v, bool nested) {
    switch (v.kind()) {
      case Kind::string:
        if (text::first_invalid_utf8(v.as_string()) != std::string_view::npos) {
          fault("a string is not valid UTF-8 and cannot be written as TOML");
          return;
        }
        // The multi-line form is allowed only directly after `key = `, as nested values must stay
        // on one line.
        out += quote_string(v.as_string(), !nested);
        return;
      case Kind::integer: out += fmt::format("{}", v.as_integer()); return;
      case Kind::floating: out += format_float(v.as_float()); return;
      case Kind::boolean: out += v.as_bool() ? "true" : "false"; return;
      case Kind::offset_datetime:
      case Kind::local_datetime:
      case Kind::local_date:
      case Kind::local_time:
        // Existing text wins over the fields, so a date-time that was read keeps its spelling.
        out += v.as_datetime().text.empty() ? format_datetime(v.kind(), v.as_datetime().fields) : v.as_datetime().text;
        return;
      case Kind::array: {
        const Array& items = v.as_array();
        // Two or more items go one to a line with a trailing comma, which TOML permits in arrays.
        // With `nested` set, the items themselves stay on their lines: [[1, 2], [3]] gives the
        // lines `[1, 2],` and `[3],`.
        if (items.size() >= 2 && !nested) {
          out += "[\n";
          for (const Node& item : items) {
            out += "    ";
            value(out, item, true);
            out += ",\n";
          }
          out += ']';
          return;
        }
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i) out += ", ";
          value(out, items[i], true);
        }
        out += ']';
        return;
      }
      case Kind::table: {
        // Everything below an inline table is written inline too, whatever form its tables and
        // arrays carry, since no header can appear inside braces.
        const std::vector<const Entry*> entries = ordered(v);
        if (entries.empty()) {
          out += "{}";
          return;
        }
        out += "{ ";
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (i) out += ", ";
          out += key_text(entries[i]->key);
          out += " = ";
          value(out, entries[i]->value, true);
        }
        out += " }";
        return;
      }
    }
  }

  std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
};

}  // namespace

std::string quote_string(std::string_view text, bool multiline) {
  std::string out;
  out.reserve(text.size() + 8);
  // A text without a line feed stays in the one-line form even when `multiline` is set.
  if (multiline && text.find('\n') != std::string_view::npos) {
    // The newline after the opening quotes is not part of the string.
    out += "\"\"\"\n";
    escape_into(out, text, true);
    out += "\"\"\"";
    return out;
  }
  out += '"';
  escape_into(out, text, false);
  out += '"';
  return out;
}

std::string format_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : quote_string(key); }

// TOML spells the special values `nan` and `inf`, so they are handled before fmt. A finite value
// needs a point or an exponent to be read back as a float: 5 becomes `5.0`, while `1e+30` stays as
// it is.
std::string format_float(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = fmt::format("{}", value);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

Result<std::string> write_document(const Node& root, WriteOptions options) { return Layout(options).run(root); }

// ---- from_json ----

namespace {

// Converts recursively and stops at the first failure. A null fails at the top level and inside an
// array, where dropping it would shift the later elements; as an object member it is skipped.
Result<Node> node_from_json(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return fail("null has no TOML form");
    case json::Kind::boolean: return Node(v.as_bool());
    case json::Kind::unsigned_int:
      // Checked before the cast, which would turn 9223372036854775808 into a negative number.
      if (v.as_unsigned() > kMaxInteger)
        return failf("integer `{}` is larger than the largest TOML integer, {}", v.as_unsigned(), kMaxInteger);
      return Node(static_cast<std::int64_t>(v.as_unsigned()));
    case json::Kind::signed_int: return Node(v.as_signed());
    case json::Kind::floating: return Node(v.as_float());
    case json::Kind::string: return Node(v.as_string());
    case json::Kind::array: {
      Array items;
      // Only a non-empty array made up entirely of tables gets the form that Layout writes as
      // `[[name]]` blocks.
      bool all_tables = !v.as_array().empty();
      for (const json::Value& e : v.as_array()) {
        Result<Node> n = node_from_json(e);
        if (!n) return n;
        all_tables = all_tables && n->is_table();
        items.push_back(std::move(*n));
      }
      return Node(std::move(items), all_tables ? ArrayForm::of_tables : ArrayForm::inline_array);
    }
    case json::Kind::object: {
      const json::Object& members = v.as_object();
      // The marker table of a date-time that was read becomes that date-time again. A table
      // that merely has the marker as its only key, with text that is no date-time, is an
      // ordinary table and is written as one.
      if (members.size() == 1 && members[0].key == kDateTimeMarker && members[0].value.is_string()) {
        const std::string& text = members[0].value.as_string();
        if (auto dt = parse_datetime(text)) return Node(dt->kind, DateTimeValue{dt->fields, text});
      }
      Table t;
      for (const json::Member& m : members) {
        if (m.value.is_null()) continue;  // an unset optional is never written
        Result<Node> n = node_from_json(m.value);
        // Each enclosing object adds its key as context while the error travels outwards, so the
        // report shows the path to the value.
        if (!n) return std::unexpected(std::move(n.error()).context(fmt::format("writing `{}`", m.key)));
        t.push_back({m.key, {}, std::move(*n)});
      }
      return Node(std::move(t));
    }
  }
  return fail("unknown JSON value");
}

}  // namespace

Result<Node> from_json(const json::Value& value) { return node_from_json(value); }

// ---- Writer ----

Writer::Writer() : root_(Table{}, TableForm::implicit) { open_.push_back(&root_); }

void Writer::fault(std::string message) {
  if (!error_) error_ = Error(std::move(message));
}

// Puts a value into the innermost open container and, with `open` set, makes it the new innermost
// one. In a table it uses up the pending key; in an array a pending key is an error. After a fault
// it does nothing, so the tree stops growing.
void Writer::add(Node value, bool open) {
  if (error_) return;
  Node& top = *open_.back();
  if (top.is_table()) {
    if (!key_) return fault("a value in a table needs a key");
    if (top.find(*key_)) return fault(fmt::format("key `{}` is written twice", *key_));
    top.as_table().push_back({std::move(*key_), {}, std::move(value)});
    // Moving the string out leaves the optional engaged, so it must be reset or the next value
    // would seem to have a key.
    key_.reset();
    if (open) open_.push_back(&top.as_table().back().value);
  } else {
    if (key_) return fault(fmt::format("key `{}` given inside an array", *key_));
    top.as_array().push_back(std::move(value));
    if (open) open_.push_back(&top.as_array().back());
  }
}

Writer& Writer::key(std::string_view key) {
  if (key_) fault(fmt::format("key `{}` has no value", *key_));
  key_ = std::string(key);
  return *this;
}
Writer& Writer::string(std::string_view value) {
  add(Node(std::string(value)), false);
  return *this;
}
Writer& Writer::integer(std::int64_t value) {
  add(Node(value), false);
  return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t value) {
  // The fault makes the add() below do nothing, so the wrapped number never enters the tree.
  if (value > kMaxInteger)
    fault(fmt::format("integer `{}` is larger than the largest TOML integer, {}", value, kMaxInteger));
  add(Node(static_cast<std::int64_t>(value)), false);
  return *this;
}
Writer& Writer::floating(double value) {
  add(Node(value), false);
  return *this;
}
Writer& Writer::boolean(bool value) {
  add(Node(value), false);
  return *this;
}
Writer& Writer::datetime(Kind kind, const DateTime& value) {
  // Relies on Kind listing the four date-time kinds in one run, from offset_datetime to
  // local_time.
  if (kind < Kind::offset_datetime || kind > Kind::local_time) {
    fault("not a date-time kind");
    return *this;
  }
  add(Node(kind, DateTimeValue{value, format_datetime(kind, value)}), false);
  return *this;
}
Writer& Writer::node(Node value) {
  add(std::move(value), false);
  return *this;
}
Writer& Writer::begin_table(TableForm form) {
  // Any form but the inline one becomes a header table.
  add(Node(Table{}, form == TableForm::inline_table ? form : TableForm::header), true);
  return *this;
}
Writer& Writer::end_table() {
  // The size check keeps the root from being closed; the type check catches an end call that does
  // not match its begin.
  if (open_.size() < 2 || !open_.back()->is_table())
    fault("end_table without an open table");
  else if (key_)
    fault(fmt::format("key `{}` has no value", *key_));
  else
    open_.pop_back();
  return *this;
}
Writer& Writer::begin_array(ArrayForm form) {
  add(Node(Array{}, form), true);
  return *this;
}
Writer& Writer::end_array() {
  if (open_.size() < 2 || !open_.back()->is_array())
    fault("end_array without an open array");
  else
    open_.pop_back();
  return *this;
}

// Checks that no key waits for a value and that only the root is open, then moves the tree out, so
// this belongs at the end of the writer's use. finish() goes through here and has the same effect.
Result<Node> Writer::release() {
  if (!error_ && key_) fault(fmt::format("key `{}` has no value", *key_));
  if (!error_ && open_.size() != 1) fault("a table or array is still open");
  if (error_) return std::unexpected(*error_);
  return std::move(root_);
}

Result<std::string> Writer::finish(WriteOptions options) {
  Result<Node> tree = release();
  if (!tree) return std::unexpected(std::move(tree.error()));
  return write_document(*tree, options);
}

}  // namespace wendro::toml
