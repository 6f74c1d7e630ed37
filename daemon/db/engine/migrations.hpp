#pragma once
// The ordered schema steps and their runner. Step N takes the store from version N-1 to N.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daemon/db/engine/sql.hpp"
#include "util/error.hpp"

namespace wendro::db {

// The number of schema steps, and the version this build records.
inline constexpr std::uint32_t SCHEMA_VERSION = 103;

using MigrationStep = Result<void> (*)(Connection&);

// Entry i is the step of version i + 1.
std::span<const MigrationStep> schema_steps();

// Runs steps start+1 .. last in one deferred transaction and records the schema version
// "102" in it; on any failure everything is rolled back. A fresh store (start 0) with the
// build's own steps is made from their result's script instead (schema/fresh_schema.hpp).
Result<void> run_migrations(Connection& c, std::uint32_t start, std::span<const MigrationStep> steps = schema_steps());

// The stored "schema_version" text, or none when the row is missing.
Result<std::optional<std::string>> read_schema_version(Connection& c);
// A decimal number of at most ten digits that fits in 32 bits, with an optional leading "+".
Result<std::uint32_t> parse_schema_version(std::string_view text);

// The rank key that sorts after the given one among base-36 keys ("i" for none).
Result<std::string> rank_after(const std::optional<std::string>& previous);

// Steps that move data in code (defined beside the SQL steps).
Result<void> run_migration_v10(Connection& c);
Result<void> run_migration_v36(Connection& c);
Result<void> run_migration_v39(Connection& c);
Result<void> run_migration_v49(Connection& c);
Result<void> run_migration_v57(Connection& c);
Result<void> run_migration_v70(Connection& c);
Result<void> run_migration_v71(Connection& c);
Result<void> run_migration_v74(Connection& c);
Result<void> run_migration_v75(Connection& c);
Result<void> run_migration_v76(Connection& c);
Result<void> run_migration_v78(Connection& c);
Result<void> run_migration_v96(Connection& c);
Result<void> run_migration_v99(Connection& c);

}  // namespace wendro::db
