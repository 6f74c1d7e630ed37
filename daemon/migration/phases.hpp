#pragma once
// Moving a journal between phases outside staging, execution and rollback (the helper's
// launch recorded; a rolled-back migration reset for a newer version), and the read-only
// questions the cutover and the inspection ask of it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/core/layout.hpp"
#include "daemon/migration/journal/records.hpp"
#include "util/error.hpp"

namespace wendro::migration {

Result<MigrationJournal> record_helper_launch(const MigrationPaths& paths, const HelperReceipt& receipt);
// True when a rolled-back journal of this layout went back to prepared for `version`.
Result<bool> reset_rolled_back_migration(const MigrationPaths& paths, std::string_view version);

struct RolledBackNotice {
  std::string target_version;           // "unknown" when none was recorded
  std::optional<std::string> last_error;  // of the last action that has one
  bool operator==(const RolledBackNotice&) const = default;
};
Result<std::optional<RolledBackNotice>> rolled_back_notice(const MigrationPaths& paths);
// A verified A0 of this layout, past preparing.
Result<bool> a0_backup_ready(const MigrationPaths& paths);
// Staging, staged, helper launched or executing, for this layout.
Result<bool> migration_in_flight(const MigrationPaths& paths);

}  // namespace wendro::migration
