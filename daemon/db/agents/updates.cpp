/*
 * Writes single columns or groups of columns of an agent's row, and keeps the table of deleted
 * agents. The setters that return a row go through update_and_reload, which runs one UPDATE and
 * hands back the agent as loaded afterwards. The conversation id, the read mark and the tombstones
 * instead carry a time from the caller, and a write with an older time leaves the stored one in
 * place, so late or repeated events do no harm. Work on a Database takes the writer lock first,
 * for reads too; advance_agent_read_mark works on a connection its caller already holds.
 */
#include "daemon/db/agents/updates.hpp"

#include "daemon/db/agents/columns.hpp"
#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::db {

namespace {

// One UPDATE of the agent's row under the lock, then a reload in a lock hold of its own.
// `bind` gets the statement and the current time in the stored form.
template <class Bind>
Result<std::optional<AgentInfoRow>> update_and_reload(Database& db, std::string_view id, Sql sql, const char* context,
                                                      Bind bind, bool skip_reload_when_unchanged = false) {
  {
    // The inner block ends this lock hold before load_agent runs. Another writer can get in
    // between, so the returned row may already contain a later change.
    auto guard = lock_db(db.writer());
    if (!guard) return pass_error(guard);
    auto st = guard->conn().prepare(sql);
    if (!st) return fail_with(st, context);
    // The time is taken once the lock is held, so waiting for the lock does not make the stamp
    // older than the write.
    bind(*st, format_time_nanos(utc_now()));
    if (auto r = st->run(); !r) return fail_with(r, context);
    // No changed row means that no agent has this id; the caller then gets an empty result without
    // a reload.
    if (skip_reload_when_unchanged && guard->conn().changes() == 0) return std::optional<AgentInfoRow>();
  }
  return load_agent(db, id);
}

}  // namespace

// Parameter ?1 is used twice in the statement, so updated_at and metadata_updated_at get the
// identical stamp. The other setters that stamp metadata do the same.
Result<std::optional<AgentInfoRow>> rename_agent(Database& db, std::string_view id, std::string_view title) {
  return update_and_reload(
      db, id, "UPDATE agents SET title = ?2, updated_at = ?1, metadata_updated_at = ?1 WHERE id = ?3",
      "failed to rename agent", [&](Statement& s, const std::string& now) { s.bind(1, now).bind(2, title).bind(3, id); });
}

Result<std::optional<AgentInfoRow>> set_agent_project(Database& db, std::string_view id, std::string_view project_id) {
  return update_and_reload(
      db, id, "UPDATE agents SET project_id = ?2, updated_at = ?1, metadata_updated_at = ?1 WHERE id = ?3",
      "failed to set agent project",
      [&](Statement& s, const std::string& now) { s.bind(1, now).bind(2, project_id).bind(3, id); });
}

// Overwrites the whole group of settings, so the caller has to pass the unchanged ones as well: a
// field left empty in `a` replaces the stored value.
Result<std::optional<AgentInfoRow>> update_agent_settings(Database& db, std::string_view id, const AgentSettingsRow& a) {
  std::optional<std::string> mcp;
  // Without a list `mcp` stays empty, while an empty list is still encoded as JSON, so "not set"
  // and "set to no servers" remain distinct in the column.
  if (a.mcp_servers) mcp = strings_json(*a.mcp_servers);
  return update_and_reload(
      db, id,
      "UPDATE agents SET model = ?2, permission_mode = ?3, mcp_servers = ?4, effort = ?5, pinned_node_id = ?6,"
      " run_as_user = ?7, accept_agent_messages = ?8, updated_at = ?1, metadata_updated_at = ?1 WHERE id = ?9",
      "failed to update agent settings", [&](Statement& s, const std::string& now) {
        s.bind(1, now).bind(2, a.model).bind(3, a.permission_mode).bind(4, mcp).bind(5, a.effort);
        s.bind(6, a.pinned_node_id).bind(7, a.run_as_user).bind(8, a.accept_agent_messages ? 1 : 0).bind(9, id);
      });
}

Result<std::optional<AgentInfoRow>> set_agent_report_tags(Database& db, std::string_view id,
                                                          const std::vector<std::string>& tags, bool auto_deliver) {
  std::string encoded = strings_json(tags);
  return update_and_reload(
      db, id,
      "UPDATE agents SET report_tags = ?2, report_auto_deliver = ?3, updated_at = ?1, metadata_updated_at = ?1"
      " WHERE id = ?4",
      "failed to set agent report tags", [&](Statement& s, const std::string& now) {
        s.bind(1, now).bind(2, encoded).bind(3, auto_deliver ? 1 : 0).bind(4, id);
      });
}

Result<std::optional<AgentInfoRow>> set_agent_layout_slot(Database& db, std::string_view id,
                                                          const std::optional<std::string>& slot) {
  return update_and_reload(
      db, id, "UPDATE agents SET layout_slot = ?2, updated_at = ?1, metadata_updated_at = ?1 WHERE id = ?3",
      "failed to record the agent's layout slot",
      [&](Statement& s, const std::string& now) { s.bind(1, now).bind(2, slot).bind(3, id); });
}

// Clears workspace_renamed_from, because a previous folder name recorded by
// rename_agent_workspace_row would not belong to the new folder.
Result<std::optional<AgentInfoRow>> move_agent_workspace_row(Database& db, std::string_view id,
                                                             AgentWorkspaceKind kind, std::string_view folder) {
  return update_and_reload(
      db, id,
      "UPDATE agents SET workspace_kind = ?2, workspace_dir = ?3, workspace_renamed_from = NULL, updated_at = ?1,"
      " metadata_updated_at = ?1 WHERE id = ?4",
      "failed to move agent workspace", [&](Statement& s, const std::string& now) {
        s.bind(1, now).bind(2, rec::enum_name(kind)).bind(3, folder).bind(4, id);
      });
}

Result<std::optional<AgentInfoRow>> rename_agent_workspace_row(Database& db, std::string_view id,
                                                               std::string_view folder, std::string_view previous) {
  return update_and_reload(
      db, id,
      "UPDATE agents SET workspace_dir = ?2, workspace_renamed_from = ?3, updated_at = ?1, metadata_updated_at = ?1"
      " WHERE id = ?4",
      "failed to rename agent workspace", [&](Statement& s, const std::string& now) {
        s.bind(1, now).bind(2, folder).bind(3, previous).bind(4, id);
      });
}

// Stamps attachments_updated_at in place of metadata_updated_at, so a change of attachments does
// not look like a change of metadata. The JSON is checked before the lock is taken, and text that
// fails the check leaves the row untouched.
Result<std::optional<AgentInfoRow>> set_agent_attachments(Database& db, std::string_view id,
                                                          std::string_view attachments_json) {
  if (auto r = check_attachments_json(attachments_json, "failed to encode agent attachments"); !r) return pass_error(r);
  return update_and_reload(
      db, id, "UPDATE agents SET attachments = ?2, updated_at = ?1, attachments_updated_at = ?1 WHERE id = ?3",
      "failed to save agent attachments",
      [&](Statement& s, const std::string& now) { s.bind(1, now).bind(2, attachments_json).bind(3, id); }, true);
}

// Leaves every timestamp alone, as do the session, team and factory setters below, so these writes
// do not make the agent look edited. Their lambdas ignore the time, and ?1 is the new value here.
Result<std::optional<AgentInfoRow>> set_agent_workspace_dir(Database& db, std::string_view id, std::string_view folder) {
  return update_and_reload(db, id, "UPDATE agents SET workspace_dir = ?1 WHERE id = ?2",
                           "failed to update agent workspace directory",
                           [&](Statement& s, const std::string&) { s.bind(1, folder).bind(2, id); });
}

Result<std::optional<AgentInfoRow>> set_agent_session(Database& db, std::string_view id,
                                                      const std::optional<std::string>& session_id) {
  return update_and_reload(db, id, "UPDATE agents SET session_id = ?1 WHERE id = ?2", "failed to update agent session",
                           [&](Statement& s, const std::string&) { s.bind(1, session_id).bind(2, id); });
}

Result<std::optional<AgentInfoRow>> set_agent_team(Database& db, std::string_view id,
                                                   const std::optional<std::string>& team_json) {
  // Only a present link is checked; an absent one goes straight to the UPDATE and removes the
  // stored link.
  if (team_json) {
    if (auto r = check_team_link_json(*team_json, "failed to encode agent team link"); !r) return pass_error(r);
  }
  return update_and_reload(db, id, "UPDATE agents SET team = ?1 WHERE id = ?2", "failed to link agent to its team",
                           [&](Statement& s, const std::string&) { s.bind(1, team_json).bind(2, id); });
}

Result<std::optional<AgentInfoRow>> set_agent_factory_link(Database& db, std::string_view id,
                                                           const std::optional<std::string>& factory_json) {
  if (factory_json) {
    if (auto r = check_factory_link_json(*factory_json, "failed to encode agent factory link"); !r)
      return pass_error(r);
  }
  return update_and_reload(db, id, "UPDATE agents SET factory = ?1 WHERE id = ?2",
                           "failed to link agent to its factory item",
                           [&](Statement& s, const std::string&) { s.bind(1, factory_json).bind(2, id); });
}

namespace {

// The conversation section's write: skipped when `at` is older than the stored time.
Result<void> write_conversation(Database& db, std::string_view id, const std::optional<std::string>& conversation_id,
                                Timestamp at, const char* context) {
  // One guard covers both the read and the UPDATE, so no other holder of the writer lock can store
  // a newer time between the comparison and the write.
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto read = c.prepare("SELECT conversation_updated_at FROM agents WHERE id = ?1");
  if (!read) return fail_with(read, context);
  auto row = read->bind(1, id).step();
  if (!row) return fail_with(row, context);
  // No row is the store's own no-rows error, as for the other single-row reads.
  if (!*row) return fail("Query returned no rows");
  auto text = read->text(0);
  if (!text) return fail_with(text, context);
  auto stored = parse_agent_timestamp(*text, "conversation_updated_at");
  if (!stored) return pass_error(stored);
  // A late event is dropped and still reported as success. With 10:00:05 stored, a write for
  // 10:00:04 changes nothing, while one for 10:00:05 or later goes through; on equal times the
  // last call wins.
  if (at < *stored) return {};
  auto st = c.prepare("UPDATE agents SET conversation_id = ?1, conversation_updated_at = ?2 WHERE id = ?3");
  if (!st) return fail_with(st, context);
  if (auto r = st->bind(1, conversation_id).bind(2, format_time_nanos(at)).bind(3, id).run(); !r)
    return fail_with(r, context);
  return {};
}

}  // namespace

Result<void> set_agent_conversation_id(Database& db, std::string_view id, std::string_view conversation_id, Timestamp at) {
  return write_conversation(db, id, std::string(conversation_id), at, "failed to update agent conversation id");
}

// Clearing stores its time as well, so a delayed set_agent_conversation_id from before the
// clearing cannot bring the old id back.
Result<void> clear_agent_conversation_id(Database& db, std::string_view id, Timestamp at) {
  return write_conversation(db, id, std::nullopt, at, "failed to clear agent conversation id");
}

// The UPDATE has no WHERE clause, so it would also wipe sessions that are still in use; call it
// only when none of the stored ones can be live. The count is of rows updated, not of sessions
// that were set.
Result<std::uint64_t> clear_stale_agent_sessions(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  if (auto r = guard->conn().exec("UPDATE agents SET session_id = NULL"); !r)
    return fail_with(r, "failed to clear stale agent sessions");
  return static_cast<std::uint64_t>(guard->conn().changes());
}

Result<void> add_deleted_agent_tombstone(Database& db, std::string_view id, Timestamp removed_at) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // Keeps one row per agent with the latest removal time: a second removal at an earlier or equal
  // time changes nothing, a later one replaces it. The times are compared in their stored text
  // form, so that form has to sort in time order.
  auto st = guard->conn().prepare(
      "INSERT INTO deleted_agents (agent_id, removed_at) VALUES (?1, ?2) ON CONFLICT(agent_id) DO UPDATE SET"
      " removed_at = excluded.removed_at WHERE excluded.removed_at > deleted_agents.removed_at");
  if (!st) return fail_with(st, "failed to persist deleted agent tombstone");
  if (auto r = st->bind(1, id).bind(2, format_time_nanos(removed_at)).run(); !r)
    return fail_with(r, "failed to persist deleted agent tombstone");
  return {};
}

Result<bool> is_agent_deleted(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT 1 FROM deleted_agents WHERE agent_id = ?1");
  if (!st) return pass_error(st);
  // The row's content does not matter: step gives true when a row was found, and that is the
  // answer.
  return st->bind(1, id).step();
}

Result<std::map<std::string, Timestamp>> load_deleted_agents(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT agent_id, removed_at FROM deleted_agents");
  if (!st) return pass_error(st);
  std::map<std::string, Timestamp> out;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    auto id = st->text(0), at = st->text(1);
    if (!id) return pass_error(id);
    if (!at) return pass_error(at);
    // The map is keyed by the canonical form of the id, so look agents up by that form. One
    // unreadable id or time fails the whole load, so the caller does not get a partial list that
    // would make a deleted agent seem present.
    auto canonical = stored_uuid(*id, "invalid deleted agent id");
    if (!canonical) return pass_error(canonical);
    auto t = parse_agent_timestamp(*at, "removed_at");
    if (!t) return pass_error(t);
    out[*canonical] = *t;
  }
  return out;
}

// Moves the read mark forward only. The result is true when a new mark was written, and false both
// for an unknown agent and for a mark that is already as late. It takes no lock, so the caller
// must hold the writer lock across the call, as mark_agent_read does; otherwise the mark could
// change between the read and the write.
Result<bool> advance_agent_read_mark(Connection& c, std::string_view id, Timestamp at) {
  auto st = c.prepare("SELECT read_at FROM agents WHERE id = ?1");
  if (!st) return pass_error(st);
  auto row = st->bind(1, id).step();
  if (!row) return pass_error(row);
  if (!*row) return false;
  auto stored = st->opt_text(0);
  if (!stored) return pass_error(stored);
  // A null read_at means no mark yet, so any time is accepted. With a mark at 12:00, a call for
  // 11:59 or 12:00 returns false and one for 12:01 is written.
  if (*stored) {
    auto current = parse_agent_timestamp(**stored, "read_at");
    if (!current) return pass_error(current);
    if (*current >= at) return false;
  }
  auto upd = c.prepare("UPDATE agents SET read_at = ?1 WHERE id = ?2");
  if (!upd) return fail_with(upd, "failed to mark agent read");
  if (auto r = upd->bind(1, format_time_nanos(at)).bind(2, id).run(); !r) return fail_with(r, "failed to mark agent read");
  return true;
}

Result<bool> mark_agent_read(Database& db, std::string_view id, Timestamp at) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return advance_agent_read_mark(guard->conn(), id, at);
}

}  // namespace wendro::db
