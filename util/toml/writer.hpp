#pragma once
// Writing TOML: a document tree laid out as text, and a builder for records to drive.
//
// The layout is fixed, so a document written from the same tree is always the same text:
// - plain values of a table (everything but tables and arrays of tables) come first, in entry
//   order (or in key byte order when sorting), then its tables and arrays of tables, each
//   nested table directly after its parent;
// - a table that holds only tables gets no header of its own; an empty table keeps its header;
// - a blank line separates tables;
// - an array of two or more elements is written one element per line, indented four spaces,
//   each line ending with a comma, the closing bracket on its own line; shorter arrays, and
//   arrays inside other values, stay on one line;
// - an array of tables is one `[[name]]` block per element; empty, it is written `name = []`;
// - inline tables (TableForm::inline_table) stay inline: `{ a = 1, b = 2 }`.
// Strings are quoted so that they read back unchanged; a string with line feeds becomes a
// multi-line string where TOML allows one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/toml/document.hpp"

namespace wendro::toml {

struct WriteOptions {
  bool sort_keys = false;  // keys of every table in ascending byte order instead of entry order
};

// The document text of a root table. Fails on a string that is not valid UTF-8 (TOML cannot
// hold it) and on a non-table root.
Result<std::string> write_document(const Node& root, WriteOptions options = {});

// write_document with keys in byte order at every level.
inline Result<std::string> write_sorted(const Node& root) { return write_document(root, {.sort_keys = true}); }

// A TOML string literal that reads back as `text`. `multiline` allows a """ string for text
// with line feeds (not inside inline tables, where TOML 1.0 forbids newlines).
std::string quote_string(std::string_view text, bool multiline = false);
// A key as written: bare when it can be, else quoted.
std::string format_key(std::string_view key);
// A float that reads back as the same double ("1.0", "1e+300", "inf", "nan").
std::string format_float(double value);

// A tree from a json::Value (the record engine writes records as JSON values in declaration
// order): null members are left out, non-empty arrays of objects become arrays of tables, the
// date-time marker table becomes a date-time (when its text is one; else it stays a table).
// Fails on an unsigned integer above the largest TOML integer and on a null inside an array.
Result<Node> from_json(const json::Value& value);

// Builds a document in the order of the calls, then lays it out:
//
//   Writer w;
//   w.key("port").integer(9178);
//   w.key("knowledge").begin_table().key("enabled").boolean(true).end_table();
//   w.key("commands").begin_array(ArrayForm::of_tables).begin_table()...end_table().end_array();
//   Result<std::string> text = w.finish();
//
// Inside a table every value needs a key first; inside an array values take none. The first
// fault (an unsigned value above the largest TOML integer, a key written twice, a call out of
// place) is kept and returned by finish().
class Writer {
 public:
  Writer();
  Writer(const Writer&) = delete;  // holds pointers into its own tree
  Writer& operator=(const Writer&) = delete;

  Writer& key(std::string_view key);
  Writer& string(std::string_view value);
  Writer& integer(std::int64_t value);
  Writer& unsigned_integer(std::uint64_t value);
  Writer& floating(double value);
  Writer& boolean(bool value);
  Writer& datetime(Kind kind, const DateTime& value);
  Writer& node(Node value);  // a prebuilt value or subtree
  Writer& begin_table(TableForm form = TableForm::header);
  Writer& end_table();
  Writer& begin_array(ArrayForm form = ArrayForm::inline_array);
  Writer& end_array();

  // The laid-out text; fails with the first fault or when a table or array is still open.
  Result<std::string> finish(WriteOptions options = {});
  // The tree itself, for callers that merge or inspect before writing.
  Result<Node> release();

 private:
  void add(Node value, bool open);
  void fault(std::string message);

  Node root_;
  std::vector<Node*> open_;  // the containers being filled, innermost last
  std::optional<std::string> key_;
  std::optional<Error> error_;
};

}  // namespace wendro::toml
