#pragma once
// The bound on a terminal session's stored output: its rows are kept to about a number of
// bytes, the newest part, so a program that prints without end cannot fill the disk. Resize
// markers stay (they are small, and the replay needs them to size the screen).

#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/db/engine/sql.hpp"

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

// Inside the caller's transaction: removes the session's oldest rows while it stores more
// than `limit` bytes, so that what the store holds of it never passes its bound once the
// transaction commits. `stored`: the bytes stored now when known (the rows are measured
// newest first otherwise).
// Returns the bytes stored afterwards, or none when more is left to remove than one call
// takes; what it removed is added to `trimmed` (the caller counts it once it committed).
Result<std::optional<std::uint64_t>> bound_stored_output(Connection& c, std::string_view session_id,
                                                         std::uint64_t limit, std::optional<std::uint64_t> stored,
                                                         TrimmedOutput& trimmed);

}  // namespace wendro::db
