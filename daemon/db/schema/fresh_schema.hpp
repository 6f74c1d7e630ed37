#pragma once
// The schema the steps build, as one script of CREATE statements: a fresh store is made from it
// in one go instead of by replaying every step, whose renames of tables and columns each
// re-read and rewrite the whole schema (most of a fresh start's time). A test checks that the
// script makes exactly what the steps make; when a step is added it fails and prints the new
// script for fresh_schema_script.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/db/engine/sql.hpp"
#include "util/error.hpp"

namespace wendro::db {

// The script, and the schema version it stands for.
std::string_view fresh_schema_script();
inline constexpr std::uint32_t kFreshSchemaVersion = 103;

// The schema of `c` as such a script: its tables and indexes in the order they were made,
// without SQLite's own.
Result<std::string> schema_script(Connection& c);

}  // namespace wendro::db
