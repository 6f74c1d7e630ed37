#pragma once
// Removing sessions without waiting for their stored output: the session's row and holder row
// go at once, and its output rows are removed afterwards in small batches, so that neither a
// kill nor a stop waits for a large output to be deleted.

#include <cstdint>
#include <string_view>

#include "daemon/db/engine/database.hpp"

namespace wendro::db {

// Output rows removed by one batch at most (about 4 MiB of terminal output), so that one
// batch holds the store for a few milliseconds.
inline constexpr std::int64_t kOutputRemovalBatchRows = 64;

// Deletes the session's row and its holder row; its output is left to remove_orphaned_output.
Result<void> delete_session(Database& db, std::string_view id);
// Deletes every session row and holder row the same way; the rows deleted.
Result<std::int64_t> delete_all_sessions(Database& db);

// (cleanup_previous_run_sessions, declared with the holder rows, deletes the same way.)

// Removes up to `max_rows` stored output rows of sessions that have no row any more (those
// removed above, and those an earlier run left); the rows removed, 0 once none is left.
Result<std::int64_t> remove_orphaned_output(Database& db, std::int64_t max_rows = kOutputRemovalBatchRows);

}  // namespace wendro::db
