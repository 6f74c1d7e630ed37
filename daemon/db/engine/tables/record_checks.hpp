#pragma once
// Records the store keeps as JSON values, checked against their declarations: a value is
// stored, and handed back from a row, only when it reads as its record, so that one bad record
// can neither be saved nor reach the code that loads it.

#include <string_view>

#include "daemon/db/engine/sql.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

// Success when `value` reads as a T; otherwise the reader's error under `message`.
template <class T>
Result<void> check_record_value(const json::Value& value, std::string_view message) {
  auto read = rec::read<T>(value);
  if (!read) return fail_with(read.error(), message);
  return {};
}

}  // namespace wendro::db
