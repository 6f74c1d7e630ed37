#pragma once
// Carrying out a staged migration, and undoing it. The run walks the journal's actions in
// order, recording each before and after it runs, so a run stopped at any point continues from
// the journal; a failed action is recorded and answered by the rollback at once. The rollback
// undoes the service and alias steps, moves every moved piece back, puts the A0 executables
// back and restores the former service, in a fixed order; an object in its way is a collision,
// which with force is moved into "recovery-conflicts" instead of being deleted.

#include <filesystem>
#include <string_view>

#include "daemon/core/layout.hpp"
#include "daemon/migration/executor.hpp"
#include "daemon/migration/journal/journal.hpp"
#include "daemon/migration/journal/records.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// Only `journal_dir` of `paths` is used; everything else comes from the journal.
Result<void> execute_migration(const MigrationPaths& paths, MigrationExecutor& executor);
// "<new data_dir>/migration/completed-journal.json".
Result<void> write_completed_journal(const MigrationJournal& journal);

Result<void> rollback_migration(const std::filesystem::path& records, const JournalLock& lock,
                                MigrationJournal journal, MigrationExecutor& executor, bool force);
// Under the journal lock of `paths.journal_dir`.
Result<void> run_rollback(const MigrationPaths& paths, MigrationExecutor& executor, bool force);

// `moved` back to `home`; `name` is its name in the quarantine.
Result<void> restore_moved_path(const std::filesystem::path& home, const std::filesystem::path& moved,
                                std::string_view name, const MigrationJournal& journal, bool force);
Result<void> restore_rollback_executables(const MigrationJournal& journal, bool force);

}  // namespace wendro::migration
