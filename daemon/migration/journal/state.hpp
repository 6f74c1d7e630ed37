#pragma once
// The migration journal as the migration code uses it: the head generation read as a
// `MigrationJournal`, under the journal lock or without it, and every change persisted as a
// new generation in "<journal_dir>/records".

#include <filesystem>
#include <functional>
#include <optional>

#include "daemon/migration/journal/journal.hpp"
#include "daemon/migration/journal/records.hpp"
#include "util/error.hpp"

namespace wendro::migration {

std::filesystem::path records_dir(const std::filesystem::path& journal_dir);

struct LockedJournal {
  JournalLock lock;
  std::filesystem::path records;
  std::optional<MigrationJournal> journal;  // none: no generation yet
};

// Takes the lock, then reads the head.
Result<LockedJournal> open_journal(const std::filesystem::path& journal_dir);
// The head without the lock (readers only ever see complete generations).
Result<std::optional<MigrationJournal>> read_journal(const std::filesystem::path& journal_dir);

Result<void> persist_journal(const std::filesystem::path& records, const JournalLock& lock,
                             const MigrationJournal& journal);

// Called after every persisted generation; a test stops a process here to stand for a crash.
using PersistObserver = std::function<void(const MigrationJournal&)>;
void set_persist_observer(PersistObserver observer);

}  // namespace wendro::migration
