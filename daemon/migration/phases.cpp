#include "daemon/migration/phases.hpp"

#include "daemon/migration/durable_files.hpp"
#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/plan.hpp"
#include "util/crypto/hash.hpp"
#include "util/update/release/version.hpp"
#include "util/uuid.hpp"

namespace wendro::migration {

namespace {

// The head of this layout's verified journal, or none.
Result<std::optional<MigrationJournal>> verified_head(const MigrationPaths& paths) {
  auto journal = read_journal(paths.journal_dir);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal || !same_layout((*journal)->paths, paths)) return std::optional<MigrationJournal>{};
  if (auto r = verify_rollback_artifacts((*journal)->artifacts); !r) return std::unexpected(std::move(r.error()));
  return journal;
}

bool newer(std::string_view version, const std::optional<std::string>& target) {
  if (!target) return true;
  auto order = update::compare_release_versions(version, *target);
  return order && *order == std::strong_ordering::greater;
}

}  // namespace

Result<MigrationJournal> record_helper_launch(const MigrationPaths& paths, const HelperReceipt& receipt) {
  auto open = open_journal(paths.journal_dir);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!open->journal) return fail("migration journal is missing");
  MigrationJournal j = std::move(*open->journal);
  if (j.phase != MigrationPhase::staged && j.phase != MigrationPhase::helper_launched)
    return failf("cannot record helper launch from phase {}", phase_display(j.phase));
  j.helper = receipt;
  j.phase = MigrationPhase::helper_launched;
  if (auto r = persist_journal(open->records, open->lock, j); !r) return std::unexpected(std::move(r.error()));
  return j;
}

Result<bool> reset_rolled_back_migration(const MigrationPaths& paths, std::string_view version) {
  // Most starts find nothing to reset; those leave the disk alone (no lock file, no folder).
  auto seen = read_journal(paths.journal_dir);
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (!*seen || (*seen)->phase != MigrationPhase::rolled_back) return false;
  auto open = open_journal(paths.journal_dir);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!open->journal) return false;
  MigrationJournal j = std::move(*open->journal);
  if (j.phase != MigrationPhase::rolled_back || !same_layout(j.paths, paths) || !newer(version, j.target_version))
    return false;
  if (auto r = verify_rollback_artifacts(j.artifacts); !r) return std::unexpected(std::move(r.error()));
  for (const auto& a : j.artifacts) {
    if (a.role != ArtifactRole::a1_daemon && a.role != ArtifactRole::a1_cli) continue;
    auto bytes = read_all(a.stored_path);
    if (!bytes || crypto::sha256_hex(crypto::as_bytes(*bytes)) != a.sha256) continue;
    if (auto r = remove_path_if_exists(a.stored_path); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = remove_path_if_exists(paths.journal_dir / "wendrod.service.staged"); !r)
    return std::unexpected(std::move(r.error()));
  std::erase_if(j.artifacts, [](const ArtifactRecord& a) {
    return a.role != ArtifactRole::a0_daemon && a.role != ArtifactRole::a0_cli && a.role != ArtifactRole::old_service;
  });
  j.migration_id = Uuid::v4().to_string();
  j.target_version.reset();
  j.helper.reset();
  j.last_error.reset();
  j.moves = plan_moves(paths);
  j.actions.clear();
  j.phase = MigrationPhase::prepared;
  if (auto r = persist_journal(open->records, open->lock, j); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Result<std::optional<RolledBackNotice>> rolled_back_notice(const MigrationPaths& paths) {
  auto journal = read_journal(paths.journal_dir);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal || (*journal)->phase != MigrationPhase::rolled_back) return std::optional<RolledBackNotice>{};
  RolledBackNotice n;
  n.target_version = (*journal)->target_version.value_or("unknown");
  for (auto a = (*journal)->actions.rbegin(); a != (*journal)->actions.rend(); ++a) {
    if (a->last_error) {
      n.last_error = a->last_error;
      break;
    }
  }
  return std::optional<RolledBackNotice>(std::move(n));
}

Result<bool> a0_backup_ready(const MigrationPaths& paths) {
  auto journal = verified_head(paths);
  if (!journal) return std::unexpected(std::move(journal.error()));
  return *journal && (*journal)->phase != MigrationPhase::preparing;
}

Result<bool> migration_in_flight(const MigrationPaths& paths) {
  auto journal = verified_head(paths);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal) return false;
  switch ((*journal)->phase) {
    case MigrationPhase::staging:
    case MigrationPhase::staged:
    case MigrationPhase::helper_launched:
    case MigrationPhase::executing: return true;
    default: return false;
  }
}

}  // namespace wendro::migration
