/*
 * Reads and appends whole journals through the generation store: the head payload is decoded by
 * journal_from_json, and a journal is encoded by to_json before it is appended.
 */
#include "daemon/migration/journal/state.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

// One observer shared by the whole process, empty until set.
PersistObserver& observer() {
  static PersistObserver o;
  return o;
}

Result<std::optional<MigrationJournal>> head_journal(const fs::path& records) {
  auto head = read_journal_head(records);
  if (!head) return std::unexpected(std::move(head.error()));
  // No generation yet is a success with an empty value, distinct from a failed read.
  if (!*head) return std::optional<MigrationJournal>{};
  auto journal = journal_from_json((*head)->envelope.payload);
  if (!journal)
    return std::unexpected(std::move(journal.error()).context("reading the migration journal " + (*head)->path.string()));
  return std::optional<MigrationJournal>(std::move(*journal));
}

}  // namespace

fs::path records_dir(const fs::path& journal_dir) { return journal_dir / "records"; }

Result<LockedJournal> open_journal(const fs::path& journal_dir) {
  fs::path records = records_dir(journal_dir);
  // The lock comes before the read, so that another lock holder cannot append between the two.
  auto lock = acquire_journal_lock(records);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto journal = head_journal(records);
  if (!journal) return std::unexpected(std::move(journal.error()));
  return LockedJournal{std::move(*lock), std::move(records), std::move(*journal)};
}

Result<std::optional<MigrationJournal>> read_journal(const fs::path& journal_dir) {
  return head_journal(records_dir(journal_dir));
}

Result<void> persist_journal(const fs::path& records, const JournalLock& lock, const MigrationJournal& journal) {
  auto payload = to_json(journal);
  if (!payload) return std::unexpected(std::move(payload.error()).context("failed to serialize journal value"));
  auto appended = append_journal_record(records, lock, std::move(*payload));
  if (!appended) return std::unexpected(std::move(appended.error()));
  // Reached only after a successful append; the test is needed because calling an empty
  // std::function throws.
  if (observer()) observer()(journal);
  return {};
}

void set_persist_observer(PersistObserver o) { observer() = std::move(o); }

}  // namespace wendro::migration
