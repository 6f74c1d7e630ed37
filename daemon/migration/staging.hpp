#pragma once
// Staging a migration before anything of the former installation is touched. A0: copies of the
// running daemon and the former client, the former service's snapshot and both layouts, kept
// in the rollback backup folder and recorded in a new journal (phases preparing -> prepared).
// A1: the new daemon and client at the current layout's paths and the new service definition,
// with the final move plan and the cutover steps (prepared -> staging -> staged). Every step is
// recorded as soon as it is safe on disk, so a staging that stopped half-way continues.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/layout.hpp"
#include "daemon/migration/journal/records.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// `snapshot` is the former service's ServiceBackup JSON; needed until an old_service artifact
// is recorded. `exe` stands for the running executable.
Result<MigrationJournal> stage_a0_backup(const MigrationPaths& paths, const std::optional<std::string>& snapshot,
                                         std::string_view version);
Result<MigrationJournal> stage_a0_backup(const MigrationPaths& paths, const std::optional<std::string>& snapshot,
                                         std::string_view version, const std::optional<std::filesystem::path>& exe);

// The former configuration's top-level `display_name`, else this computer's host name.
std::optional<std::string> read_expected_node_name(const std::filesystem::path& config_path);

// `definition` is the new service's ServiceBackup JSON; needed until a new_service artifact is
// recorded.
Result<MigrationJournal> stage_a1(const MigrationPaths& paths, const std::optional<std::string>& definition,
                                  std::string_view target_version);
Result<MigrationJournal> stage_a1(const MigrationPaths& paths, const std::optional<std::string>& definition,
                                  std::string_view target_version, const std::optional<std::filesystem::path>& exe);

}  // namespace wendro::migration
