#pragma once
// Files of the former product that a completed layout migration left in the former
// configuration folder. A completed migration leaves a copy of its journal at
// "migration/completed-journal.json" in the current data folder; without it there is nothing
// to look at.

#include <filesystem>
#include <optional>

#include "util/error.hpp"

namespace wendro::migration {

struct CompletedMigrationDirs {
  std::filesystem::path old_config_dir;
  std::filesystem::path new_config_dir;
  std::filesystem::path old_data_dir;
  std::filesystem::path new_data_dir;
  std::optional<std::filesystem::path> old_program_dir;
};

// The folders of the completed migration recorded under `data_dir`; none when the record is
// missing, unreadable or not a migration journal. Never fails.
std::optional<CompletedMigrationDirs> read_completed_migration(const std::filesystem::path& data_dir);

// Moves every entry of the former configuration folder into the current one (into
// "zaph-leftovers" there for "profiles.json" or a name already taken; left in place when that
// is taken too), never replacing anything, then removes the emptied former folders. Succeeds
// without touching anything when the former configuration folder cannot be the former
// product's own (same folder as the current one, no "zaph" component, or holding the program,
// the current configuration or the current data).
Result<void> move_former_config_leftovers(const CompletedMigrationDirs& dirs);

// Removes `dir` when it is an empty folder, then each parent named "zaph" (any ASCII case)
// while it is empty; the first failure ends it, silently.
void remove_empty_former_product_dirs(const std::filesystem::path& dir);

// Both steps, as the configuration loader runs them: nothing at all without a completed
// migration.
Result<void> tidy_former_config_leftovers(const std::filesystem::path& data_dir);

}  // namespace wendro::migration
