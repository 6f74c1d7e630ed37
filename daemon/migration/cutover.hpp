#pragma once
// What the daemon does about the layout at start. A node moves to the current layout only when
// the daemon runs under the former daemon's name and a verified rollback backup sits in the
// migration journal; this build never writes that journal, so the cutover never hands over and
// says why.

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/core/layout.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// True when `records_dir` holds a file named like a journal record
// ("record-<20-digit generation>-<uuid>.json"); a missing folder holds none.
Result<bool> journal_exists(const std::filesystem::path& records_dir);

// Whether a verified rollback backup for these paths is in the journal. Without a journal the
// answer is false; a journal that is there cannot be verified by this build, which is an error.
Result<bool> a0_backup_ready(const MigrationPaths& paths);

// Why an automatic cutover may not run, or none.
std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths);
std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths,
                                                     const std::optional<std::filesystem::path>& exe);

// True would mean a helper took over and the daemon must not start; false means start normally.
// Running as "wendrod" it returns false at once, without touching the disk.
Result<bool> layout_cutover();
Result<bool> layout_cutover(const std::optional<std::filesystem::path>& exe);

// Succeeds unless the daemon runs under the former daemon's name, where staging the rollback
// backup is needed and not available here.
Result<void> stage_rollback_backup_at_start();
Result<void> stage_rollback_backup_at_start(const std::optional<std::filesystem::path>& exe);

struct AutomaticCutoverStatus {
  enum class Kind { not_applicable, ready, blocked };
  Kind kind = Kind::not_applicable;
  std::string reason;  // for blocked
  bool operator==(const AutomaticCutoverStatus&) const = default;
};
AutomaticCutoverStatus automatic_cutover_status();
AutomaticCutoverStatus automatic_cutover_status(const std::optional<std::filesystem::path>& exe);

}  // namespace wendro::migration
