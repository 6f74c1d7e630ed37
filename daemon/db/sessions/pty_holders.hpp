#pragma once
// db/pty_holders: how to reach the terminal holder of each held session again after a
// restart, and the start-up removal of the previous run's sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"

namespace wendro::db {

struct PtyHolderRecord {
  std::string session_id;  // lower-case hyphenated UUID
  std::string endpoint;
  std::uint32_t holder_pid = 0;
  std::optional<std::int64_t> holder_started;
  std::string secret;
  std::optional<std::string> unit;
  std::optional<std::string> run_as_user;
  std::optional<std::string> command;
  std::uint64_t source_offset = 0;

  bool operator==(const PtyHolderRecord&) const = default;
};

// Inserts the row or replaces every other column of the session's row.
Result<void> save_pty_holder(Database& db, const PtyHolderRecord& record);
// Every row, all or nothing.
Result<std::vector<PtyHolderRecord>> load_pty_holders(Database& db);
// Deletes every session row not in `keep` (all of them when it is empty); rows deleted.
Result<std::int64_t> cleanup_previous_run_sessions(Database& db, const std::vector<std::string>& keep);
// Deletes exactly the session rows and holder rows of `ids` (the previous run's, found at
// start-up, that were not re-attached), so that a session started meanwhile keeps its rows;
// session rows deleted.
Result<std::int64_t> remove_previous_run_sessions(Database& db, const std::vector<std::string>& ids);

}  // namespace wendro::db
