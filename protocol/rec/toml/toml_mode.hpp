#pragma once
// The record engine's TOML mode: the same declarations read from and written to TOML.
//
//   rec::read_toml<T>(node, text)   a value of a parsed document (the root table, or any node
//                                   of it); refusals are ConfigReadErrors with the span and key
//                                   path of the failing value and the document text attached
//   rec::read_toml_text<T>(text)    parses the text first; a syntax error is the parser's own
//   rec::to_toml(x)                 the record as a document tree, declaration order
//   rec::write_toml(x)              the record as document text (the fixed layout of
//                                   toml::write_document)
//
// What differs from JSON: TOML has no null (an optional key is absent or holds a value);
// integers are signed 64-bit, so unsigned kinds end at 9223372036854775807 and a larger value
// fails the write; floats are never taken for integers; an unquoted date-time reads as the
// table {"$__toml_private_datetime": text}; identifiers are also taken as an array of 16
// integers; a choice is also a one-entry table whose value is empty; a record written as an
// array ignores surplus elements; absent optional values are never written.

#include <expected>
#include <string>
#include <string_view>

#include "protocol/rec/ops.hpp"
#include "util/error.hpp"
#include "util/toml/document.hpp"
#include "util/toml/read_error.hpp"

namespace wendro::rec {

struct TomlReadOptions {
  // Every record refuses keys it does not declare ("unknown field"), as the rule files do.
  // Records declared with REC_RECORD_STRICT refuse them in any case.
  bool deny_unknown = false;
};

template <class T>
using TomlResult = std::expected<T, toml::ConfigReadError>;

TomlResult<void> read_toml_erased(const Ops& ops, const toml::Node& node, std::string_view text, void* dst,
                                  TomlReadOptions options = {});
Result<toml::Node> to_toml_erased(const Ops& ops, const void* src);
Result<std::string> write_toml_erased(const Ops& ops, const void* src);

template <class T>
TomlResult<T> read_toml(const toml::Node& node, std::string_view text, TomlReadOptions options = {}) {
  T out{};
  if (auto r = read_toml_erased(ops_of<T>(), node, text, &out, options); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Parses `text` and reads its root table.
TomlResult<toml::Node> parse_toml(std::string_view text);

template <class T>
TomlResult<T> read_toml_text(std::string_view text, TomlReadOptions options = {}) {
  auto doc = parse_toml(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_toml<T>(*doc, text, options);
}

template <class T>
Result<toml::Node> to_toml(const T& x) {
  return to_toml_erased(ops_of<T>(), &x);
}
template <class T>
Result<std::string> write_toml(const T& x) {
  return write_toml_erased(ops_of<T>(), &x);
}

// Whether `v` is the form an unquoted date-time takes in the converted tree.
bool is_datetime_marker(const json::Value& v);

}  // namespace wendro::rec
