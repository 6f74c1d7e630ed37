// Writing a declared type as TOML. The engine's writer gives the record's members in
// declaration order with its omission rules; the tree conversion then leaves out every null
// (an absent optional is never written in TOML), turns lists of records into arrays of tables
// and refuses an unsigned value above the largest TOML integer.

#include "protocol/rec/rec.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/json/parser.hpp"
#include "util/text/utf8.hpp"
#include "util/toml/writer.hpp"

namespace wendro::rec {

Result<toml::Node> to_toml_erased(const Ops& ops, const void* src) {
  const std::string json_text = to_json_erased(ops, src);
  auto value = json::parse(json_text);
  if (!value) {
    // The record's strings pass through unchecked; TOML, like JSON, holds only UTF-8.
    if (text::first_invalid_utf8(json_text) != std::string_view::npos)
      return fail("a string is not valid UTF-8 and cannot be written as TOML");
    return fail("the record has no JSON form to write as TOML");
  }
  return toml::from_json(*value);
}

Result<std::string> write_toml_erased(const Ops& ops, const void* src) {
  auto root = to_toml_erased(ops, src);
  if (!root) return std::unexpected(std::move(root.error()));
  return toml::write_document(*root);
}

}  // namespace wendro::rec
