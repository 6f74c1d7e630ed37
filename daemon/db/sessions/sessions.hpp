#pragma once
// db/sessions: one row per local session, and the session's stored output lines.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemon/db/agents/provider.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pending_output.hpp"
#include "daemon/db/sessions/session_removal.hpp"
#include "protocol/session/info.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

// The stored form of a session record. JSON-valued fields hold the record's own JSON text.
struct SessionRow {
  std::string id;  // lower-case hyphenated UUID
  std::optional<std::string> name;
  SessionMode mode = SessionMode::Pty;
  std::string working_dir;
  std::optional<std::string> model;
  Timestamp created_at;
  Timestamp last_active;
  std::optional<std::uint32_t> adopted_pid;
  std::optional<std::string> project_id;
  std::string kind_json = "{\"type\":\"claude\"}";  // TerminalKind
  std::optional<std::string> team_id;
  bool is_team_leader = false;
  std::optional<std::string> project_root;
  std::vector<std::string> tags;
  bool hidden = false;
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> owner_json;  // ClientIdentity
  std::optional<std::string> layout_slot;

  bool operator==(const SessionRow&) const = default;
};

// Inserts the row, or rewrites every saved column of an existing one and clears its resume
// id. An existing row is updated in place, so its stored output and holder row stay.
Result<void> save_session(Database& db, const SessionRow& row, const std::vector<std::string>& extra_args);
// Every readable row, in the store's order; damaged optional values fall back (see the .cpp).
Result<std::vector<SessionRow>> load_sessions(Database& db);

// Stores what is pending in the buffer in one transaction and then marks it persisted.
// A session without a row stores nothing and keeps its entries pending.
Result<void> append_session_output(Database& db, std::string_view session_id, SharedPendingOutput& output);
// The same for several sessions in one transaction (one commit for all). Any failure rolls the
// whole transaction back and marks nothing persisted.
struct SessionOutputBatch {
  std::string_view session_id;
  SharedPendingOutput* output;
};
Result<void> append_sessions_output(Database& db, std::span<const SessionOutputBatch> sessions);

// Single-column updates; an unknown id changes nothing.
Result<void> set_session_kind(Database& db, std::string_view id, std::string_view kind_json);
Result<void> set_session_name(Database& db, std::string_view id, const std::optional<std::string>& name,
                              Timestamp now);
Result<void> set_session_tags(Database& db, std::string_view id, const std::vector<std::string>& tags);
Result<void> set_session_resume_id(Database& db, std::string_view id, std::string_view resume_id);
Result<void> clear_session_resume_id(Database& db, std::string_view id);
Result<void> set_session_layout_slot(Database& db, std::string_view id, const std::optional<std::string>& slot);

Result<std::map<std::string, std::string>> load_session_resume_ids(Database& db);

// Stored lines, oldest first; a negative limit means all.
Result<std::vector<std::string>> load_session_output(Database& db, std::string_view id, std::int64_t limit);

struct SessionOutput {
  std::vector<std::string> lines;  // stored lines, then unsaved ones
  std::uint64_t last_seq = 0;
};
// Up to `limit` newest lines, stored and unsaved together.
Result<SessionOutput> load_recent_session_output(Database& db, std::string_view id, SharedPendingOutput& output,
                                                 std::size_t limit);
Result<SessionOutput> load_all_session_output(Database& db, std::string_view id, SharedPendingOutput& output);

// Deletes output of sessions that are not terminal sessions: rows older than the age and
// rows beyond the newest `keep_rows` per session; resize markers stay. Rows deleted.
Result<std::int64_t> prune_session_output(Database& db, std::uint64_t keep_rows, std::uint32_t max_age_days);

}  // namespace wendro::db
