/*
 * Implements key lookup, structural equality and kind names for the document tree. Equality
 * recurses through the variant and compares entries in stored order, so tables with the same keys
 * in another order differ.
 */
#include "util/toml/document.hpp"

namespace wendro::toml {

// Throws std::bad_variant_access when the node is not a table. The pointer refers into the entry
// vector, so appending to that table may invalidate it.
const Node* Node::find(std::string_view key) const {
  for (const Entry& e : as_table())
    if (e.key == key) return &e.value;
  return nullptr;
}

Node* Node::find(std::string_view key) {
  for (Entry& e : as_table())
    if (e.key == key) return &e.value;
  return nullptr;
}

bool Node::operator==(const Node& other) const {
  // Date-time kinds compare by kind and fields; the variant compares only the fields.
  return kind_ == other.kind_ && v_ == other.v_;
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::string: return "string";
    case Kind::integer: return "integer";
    case Kind::floating: return "float";
    case Kind::boolean: return "boolean";
    case Kind::offset_datetime:
    case Kind::local_datetime:
    case Kind::local_date:
    case Kind::local_time: return "datetime";
    case Kind::array: return "array";
    case Kind::table: return "table";
  }
  return "value";
}

}  // namespace wendro::toml
