#pragma once
// What the daemon does about the layout at start. A node moves to the current layout when the
// new build runs under the former daemon's name: it stages the rollback backup (A0) once it is
// up, and at a later start, with nothing blocking, stages the new executables and service (A1),
// records and launches the detached helper that carries out the migration, and stops so the
// helper can replace the former service. Every reason that blocks an automatic cutover is
// computed in `automatic_cutover_blocker`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/layout.hpp"
#include "daemon/migration/journal/records.hpp"
#include "daemon/migration/service/layer.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// What the cutover takes from outside this folder; the defaults are this process's.
struct CutoverEnvironment {
  std::optional<std::filesystem::path> exe;  // the running executable
  std::string version;                       // this build's release version
  ServiceLayer services;
  // Puts the staged client beside the daemon; none skips it.
  std::function<Result<void>()> install_cli;
  std::function<std::optional<std::filesystem::path>()> find_cli;
  std::function<std::optional<std::string>(const std::filesystem::path&)> cli_version;
  // Both layouts; none resolves them from the former service's configuration.
  std::function<Result<MigrationPaths>()> resolve;
};
CutoverEnvironment default_cutover_environment();
CutoverEnvironment default_cutover_environment(const std::optional<std::filesystem::path>& exe);

// The oldest client a cutover starts with.
inline constexpr std::string_view kMinimumCutoverCli = "1.14.5";

// True when `records_dir` holds a file named like a journal record
// ("record-<20-digit generation>-<uuid>.json"); a missing folder holds none.
Result<bool> journal_exists(const std::filesystem::path& records_dir);

std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths);
std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths, const CutoverEnvironment& env);
std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths,
                                                     const std::optional<std::filesystem::path>& exe);

// True: a helper took over and the daemon must not start; false: start normally.
Result<bool> layout_cutover();
Result<bool> layout_cutover(const CutoverEnvironment& env);
Result<bool> layout_cutover(const std::optional<std::filesystem::path>& exe);

// Stages A0 when the daemon runs under the former daemon's name; succeeds otherwise.
Result<void> stage_rollback_backup_at_start();
Result<void> stage_rollback_backup_at_start(const CutoverEnvironment& env);
Result<void> stage_rollback_backup_at_start(const std::optional<std::filesystem::path>& exe);

struct AutomaticCutoverStatus {
  enum class Kind { not_applicable, ready, blocked };
  Kind kind = Kind::not_applicable;
  std::string reason;  // for blocked
  bool operator==(const AutomaticCutoverStatus&) const = default;
};
AutomaticCutoverStatus automatic_cutover_status();
AutomaticCutoverStatus automatic_cutover_status(const CutoverEnvironment& env);
AutomaticCutoverStatus automatic_cutover_status(const std::optional<std::filesystem::path>& exe);

// Stages A0 and clears stale binaries; true when nothing blocks the cutover afterwards.
Result<bool> prepare_automatic_cutover(const CutoverEnvironment& env);

// Current-layout executables beside a still-present former install, left by an earlier
// attempt, renamed to "<path>.stale-<UTC stamp>"; the renamed paths.
Result<std::vector<std::filesystem::path>> move_stale_binaries_aside(const MigrationPaths& paths,
                                                                     const CutoverEnvironment& env);
// The journal of this layout holds a managed (not standalone) former service snapshot.
bool rollback_backup_is_managed(const MigrationPaths& paths);
// The new service's definition from the former one's snapshot, as ServiceBackup JSON.
Result<std::string> build_new_service_definition(const MigrationPaths& paths, std::string_view snapshot);
Result<HelperReceipt> new_helper_receipt(LayoutPlatform platform);
Result<bool> new_service_exists(const MigrationPaths& paths, const ServiceLayer& services);

}  // namespace wendro::migration
