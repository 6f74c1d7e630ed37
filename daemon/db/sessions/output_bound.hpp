#pragma once
// The bound on a terminal session's stored output: its rows are kept to about a number of
// bytes, the newest part, so a program that prints without end cannot fill the disk. Resize
// markers stay (they are small, and the replay needs them to size the screen).

#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/db/engine/sql.hpp"
#include "daemon/db/sessions/pending_output.hpp"

namespace wendro::db {

// What the bound removed since the process started, across sessions (for "/metrics"): rows
// and their bytes, counted once their transaction committed.
struct TrimmedOutput {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};
TrimmedOutput trimmed_output_totals();
// Adds a committed trim to the totals.
void count_trimmed_output(TrimmedOutput trimmed);

// Rows removed by one call at most, so that one commit stays short.
inline constexpr std::int64_t kMaxTrimmedRowsPerCall = 1024;

// Inside the caller's transaction: the session's stored rows, oldest first (every row is read
// once: for a session whose rows are not known yet).
Result<StoredRows> load_stored_rows(Connection& c, std::string_view session_id);

// Inside the caller's transaction: removes the session's oldest rows (resize markers kept) while
// `rows` hold more than `limit` bytes, at most kMaxTrimmedRowsPerCall of them, so that what the
// store holds of the session stays within its bound once the transaction commits (a later call
// goes on where one stopped). The rows go by their ids: none is read. `rows` and `stored` (their
// bytes) follow; what was removed is added to `trimmed` (the caller counts it once it
// committed). Rows that were no longer stored fail the call, so that the caller reads them anew.
Result<void> bound_stored_rows(Connection& c, std::string_view session_id, std::uint64_t limit, StoredRows& rows,
                               std::uint64_t& stored, TrimmedOutput& trimmed);

}  // namespace wendro::db
