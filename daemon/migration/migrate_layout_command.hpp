#pragma once
// `wendrod migrate-layout`: the dry-run report of the layout inspection (text or JSON), the
// rollback of a recorded migration, and the detached helper's run.

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "util/error.hpp"

namespace wendro::migration {

struct MigrateLayoutOptions {
  bool json = false;
  bool helper = false;
  bool rollback = false;
  bool force_recovery = false;
  std::optional<std::string> config_path;
  std::optional<std::string> journal_dir;
};

// nullopt when no argument is "migrate-layout"; otherwise the options or the first refusal.
std::optional<Result<MigrateLayoutOptions>> parse_migrate_layout_args(std::span<const std::string> args);

// Runs one mode, writing the command's own output to `out`.
Result<void> run_migrate_layout(const MigrateLayoutOptions& options, std::ostream& out);

// False when the arguments (after the program name) do not name the command; true once it ran.
Result<bool> migrate_layout_command(std::span<const std::string> args, std::ostream& out);

}  // namespace wendro::migration
