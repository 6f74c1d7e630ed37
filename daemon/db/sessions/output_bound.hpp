#pragma once
// The bound on a terminal session's stored output: its rows are kept to about a number of
// bytes, the newest part, so a program that prints without end cannot fill the disk. Resize
// markers stay (they are small, and the replay needs them to size the screen).

#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/db/engine/sql.hpp"

namespace wendro::db {

// Rows removed by one call at most, so that one commit stays short.
inline constexpr std::int64_t kMaxTrimmedRowsPerCall = 1024;

// Inside the caller's transaction: removes the session's oldest rows while it stores more
// than `limit` bytes (with `limit / 8` of slack, so the trim runs once per few MiB written).
// `stored`: the bytes stored now when known (the rows are measured newest first otherwise).
// Returns the bytes stored afterwards, or none when more is left to remove than one call
// takes.
Result<std::optional<std::uint64_t>> bound_stored_output(Connection& c, std::string_view session_id,
                                                         std::uint64_t limit, std::optional<std::uint64_t> stored);

}  // namespace wendro::db
