#pragma once
// The digest that chains the records of the layout-migration journal: SHA-256 of a value's
// canonical JSON text (object members in ascending byte order of their keys at every depth,
// compact), so equal values give the same digest on every run and every node.

#include <string>

#include "util/json/value.hpp"

namespace wendro::migration {

// 64 lower-case hexadecimal characters.
std::string journal_value_digest(const json::Value& value);

}  // namespace wendro::migration
