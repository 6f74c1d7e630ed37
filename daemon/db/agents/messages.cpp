/*
 * Stores messages addressed to agents, and the watches that agents place on one another. Loading
 * an inbox leaves its messages in place, and each stays until it is deleted by id. Watches work
 * the other way: taking them also removes them.
 */
#include "daemon/db/agents/messages.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

Result<void> store_agent_message(Database& db, const WaitingAgentMessage& m) {
  return run_locked(
      db.writer(),
      "INSERT INTO agent_messages (id, to_agent_id, from_agent_id, from_title, hops, text, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      "failed to store agent message", [&](Statement& s) {
        s.bind(1, m.id).bind(2, m.to_agent_id).bind(3, m.from_agent_id).bind(4, m.from_title);
        s.bind(5, static_cast<std::int64_t>(m.hops)).bind(6, m.text).bind(7, format_time_nanos(m.created_at));
      });
}

// The id settles the order of messages with equal times, so repeated loads list them alike.
Result<std::vector<WaitingAgentMessage>> load_agent_inbox(Database& db, std::string_view agent_id) {
  return query_rows(
      db.writer(),
      "SELECT id, to_agent_id, from_agent_id, from_title, hops, text, created_at FROM agent_messages"
      " WHERE to_agent_id = ?1 ORDER BY created_at, id",
      {}, [&](Statement& s) { s.bind(1, agent_id); }, read_agent_message_row);
}

Result<bool> delete_agent_message(Database& db, std::string_view message_id) {
  auto n = run_locked_counting(db.writer(), "DELETE FROM agent_messages WHERE id = ?1", nullptr,
                               [&](Statement& s) { s.bind(1, message_id); });
  if (!n) return pass_error(n);
  // Deleting an id that is not stored is no error: no row is counted and the answer is false.
  return *n > 0;
}

Result<std::vector<std::string>> agents_with_waiting_messages(Database& db) {
  return query_rows(db.writer(), "SELECT DISTINCT to_agent_id FROM agent_messages", {}, no_params,
                    read_message_target_row);
}

// Each call makes a new id, and take_agent_idle_watchers removes no duplicates, so a watcher
// stored twice for one agent is returned twice.
Result<std::string> add_agent_idle_watch(Database& db, std::string_view agent_id, std::string_view watcher_id) {
  std::string id = Uuid::v4().to_string();
  auto stored = run_locked(
      db.writer(),
      "INSERT INTO agent_idle_watches (id, agent_id, watcher_agent_id, created_at) VALUES (?1, ?2, ?3, ?4)",
      "failed to store agent idle watch",
      [&](Statement& s) { s.bind(1, id).bind(2, agent_id).bind(3, watcher_id).bind(4, format_time_nanos(utc_now())); });
  if (!stored) return pass_error(stored);
  return id;
}

Result<std::vector<std::string>> take_agent_idle_watchers(Database& db, std::string_view agent_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // Reading and deleting happen in one transaction under the writer's lock, so a watch added
  // through add_agent_idle_watch cannot slip in between and be deleted unread. The list is
  // returned only once the commit has succeeded.
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return pass_error(r);
  std::vector<std::string> watchers;
  {
    // The block ends the select statement before the delete is prepared, so the ids are moved out
    // to the vector declared above it.
    auto st = c.prepare("SELECT watcher_agent_id FROM agent_idle_watches WHERE agent_id = ?1 ORDER BY created_at, id");
    if (!st) return pass_error(st);
    st->bind(1, agent_id);
    auto rows = read_all_rows(*st, read_idle_watcher_row);
    if (!rows) return pass_error(rows);
    watchers = std::move(*rows);
  }
  auto del = c.prepare("DELETE FROM agent_idle_watches WHERE agent_id = ?1");
  if (!del) return pass_error(del);
  if (auto r = del->bind(1, agent_id).run(); !r) return pass_error(r);
  if (auto r = tx.commit(); !r) return pass_error(r);
  return watchers;
}

}  // namespace wendro::db
