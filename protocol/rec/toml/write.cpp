// Writing a declared type as TOML. The engine's writer gives the record's members in
// declaration order with its omission rules; the tree conversion then leaves out every null
// (an absent optional is never written in TOML), turns lists of records into arrays of tables
// and refuses an unsigned value above the largest TOML integer.

#include "protocol/rec/rec.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/json/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::rec {

Result<toml::Node> to_toml_erased(const Ops& ops, const void* src) {
  const std::string text = to_json_erased(ops, src);
  auto value = json::parse(text);
  if (!value) return fail("the record has no JSON form to write as TOML");
  return toml::from_json(*value);
}

Result<std::string> write_toml_erased(const Ops& ops, const void* src) {
  auto root = to_toml_erased(ops, src);
  if (!root) return std::unexpected(std::move(root.error()));
  return toml::write_document(*root);
}

}  // namespace wendro::rec
