/*
 * Deletes sessions in two stages. The first removes session and holder rows in one transaction
 * with the cascade off and leaves the output rows behind; the second, `remove_orphaned_output`,
 * deletes those in batches, one per call. They meet in `db.output_removals()`: a single delete
 * queues its id, while the bulk deletes clear `scanned`, which makes the next batch call search
 * the store for output without a session. The writer is locked first and the removal list's mutex
 * second, an order that must hold to avoid a deadlock.
 */
#include "daemon/db/sessions/session_removal.hpp"

#include <algorithm>

#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/wal_checkpointer.hpp"
#include "daemon/db/sessions/pty_holders.hpp"

namespace wendro::db {

namespace {

// Runs `body` with foreign keys off, so that deleting a session row does not delete its
// output rows through the cascade in the same statement; they are turned on again whatever
// `body` did. (The pragma takes effect only outside a transaction, which the writer is here.)
template <class Body>
auto without_cascade(Connection& c, Body body) -> decltype(body()) {
  if (auto r = c.exec("PRAGMA foreign_keys = OFF;"); !r) return fail_with(r, "failed to suspend foreign keys");
  auto result = body();
  if (auto r = c.exec("PRAGMA foreign_keys = ON;"); !r) return fail_with(r, "failed to restore foreign keys");
  return result;
}

// A holder row that cannot be deleted (its table unreadable) does not keep the session rows:
// a holder row without its session is ended at the next start.
void keep_going(const Result<void>& r) {
  if (!r) logger(kSessionsTarget).warn("holder rows not deleted", {daemon::kv("error", r.error().to_string())});
}

// With an id, deletes that session; without one, all of them. The holder rows need a statement of
// their own because the cascade that would remove them is off.
Result<std::int64_t> delete_rows(Connection& c, std::optional<std::string_view> id) {
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to begin session delete");
  std::int64_t deleted = 0;
  if (id) {
    keep_going(run_statement(c, "DELETE FROM pty_holders WHERE session_id = ?1", "failed to delete holder row",
                             [&](Statement& s) { s.bind(1, *id); }));
    if (auto r = run_statement(c, "DELETE FROM sessions WHERE id = ?1", "failed to delete session",
                               [&](Statement& s) { s.bind(1, *id); });
        !r)
      return pass_error(r);
    deleted = c.changes();
  } else {
    keep_going(run_statement(c, "DELETE FROM pty_holders", "failed to delete holder rows", no_params));
    if (auto r = run_statement(c, "DELETE FROM sessions", "failed to delete all sessions on startup", no_params); !r)
      return pass_error(r);
    deleted = c.changes();
  }
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit session delete");
  return deleted;
}

// The ids of sessions with output but no row.
Result<std::vector<std::string>> orphaned_output_sessions(Connection& c) {
  auto st = c.prepare(
      "SELECT DISTINCT session_id FROM session_output WHERE session_id NOT IN (SELECT id FROM sessions)");
  if (!st) return fail_with(st, "failed to prepare the orphaned output query");
  std::vector<std::string> ids;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to query orphaned output");
    if (!*more) return ids;
    // An id that does not read as text is passed over, so that one bad row does not stop the
    // removal of the rest.
    if (auto id = st->text(0)) ids.push_back(std::move(*id));
  }
}

}  // namespace

Result<void> delete_session(Database& db, std::string_view id) {
  logger(kSessionsTarget).debug("deleting session from database", {daemon::kv("session_id", id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto deleted = without_cascade(guard->conn(), [&] { return delete_rows(guard->conn(), id); });
  if (!deleted) return pass_error(deleted);
  // Queued only after the commit, with the writer still locked, so that no batch call runs in
  // between. An id that matched no session row is queued too; at worst its batch removes nothing
  // and drops it.
  auto& removals = db.output_removals();
  std::lock_guard lock(removals.mutex);
  removals.session_ids.emplace_back(id);
  return {};
}

Result<std::int64_t> delete_all_sessions(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto deleted = without_cascade(guard->conn(), [&] { return delete_rows(guard->conn(), std::nullopt); });
  if (!deleted) return deleted;
  auto& removals = db.output_removals();
  std::lock_guard lock(removals.mutex);
  // The deleted ids are not known one by one here, so the next batch call has to look them up in
  // the store.
  removals.scanned = false;
  return deleted;
}

Result<std::int64_t> cleanup_previous_run_sessions(Database& db, const std::vector<std::string>& keep) {
  if (keep.empty()) return delete_all_sessions(db);
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  auto deleted = without_cascade(c, [&]() -> Result<std::int64_t> {
    Transaction tx(c);
    if (auto r = tx.begin(); !r) return fail_with(r, "failed to begin startup session cleanup");
    // The temporary table lives as long as the connection, so it is emptied before use as well as
    // at the end: ids left from an earlier call would spare sessions that should go.
    if (auto r = c.exec("CREATE TEMP TABLE IF NOT EXISTS keep_sessions (id TEXT PRIMARY KEY); DELETE FROM keep_sessions;");
        !r)
      return fail_with(r, "failed to prepare kept session list");
    {
      // `keep` may name an id twice; OR IGNORE lets the second pass instead of failing on the
      // primary key.
      auto ins = c.prepare("INSERT OR IGNORE INTO keep_sessions (id) VALUES (?1)");
      if (!ins) return fail_with(ins, "failed to record kept session");
      for (const std::string& id : keep) {
        ins->reset();
        if (auto r = ins->bind(1, id).run(); !r) return fail_with(r, "failed to record kept session");
      }
    }
    keep_going(with_context(c.exec("DELETE FROM pty_holders WHERE session_id NOT IN (SELECT id FROM keep_sessions);"),
                            "failed to delete previous-run holder rows"));
    std::int64_t count = 0;
    {
      auto del = c.prepare("DELETE FROM sessions WHERE id NOT IN (SELECT id FROM keep_sessions)");
      if (!del) return fail_with(del, "failed to delete previous-run sessions");
      if (auto r = del->run(); !r) return fail_with(r, "failed to delete previous-run sessions");
      count = c.changes();
    }
    if (auto r = c.exec("DELETE FROM keep_sessions;"); !r) return fail_with(r, "failed to clear kept session list");
    if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit startup session cleanup");
    return count;
  });
  if (!deleted) return deleted;
  auto& removals = db.output_removals();
  std::lock_guard lock(removals.mutex);
  removals.scanned = false;
  return deleted;
}

Result<std::int64_t> remove_previous_run_sessions(Database& db, const std::vector<std::string>& ids) {
  // An empty list deletes nothing here, the reverse of `cleanup_previous_run_sessions`, where it
  // deletes every session.
  if (ids.empty()) return std::int64_t{0};
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto deleted = without_cascade(c, [&]() -> Result<std::int64_t> {
    Transaction tx(c);
    if (auto r = tx.begin(); !r) return fail_with(r, "failed to begin startup session cleanup");
    auto holders = c.prepare("DELETE FROM pty_holders WHERE session_id = ?1");
    // Without this statement the loop leaves out the holder rows and still deletes the sessions,
    // whose own statement is required.
    if (!holders) keep_going(fail_with(holders, "failed to delete previous-run holder rows"));
    auto sessions = c.prepare("DELETE FROM sessions WHERE id = ?1");
    if (!sessions) return fail_with(sessions, "failed to delete previous-run sessions");
    std::int64_t count = 0;
    for (const std::string& id : ids) {
      if (holders) {
        holders->reset();
        keep_going(with_context(holders->bind(1, id).run(), "failed to delete previous-run holder rows"));
      }
      sessions->reset();
      if (auto r = sessions->bind(1, id).run(); !r) return fail_with(r, "failed to delete previous-run sessions");
      // Summed per id, so ids already gone or listed twice add nothing: three ids with one missing
      // give 2.
      count += c.changes();
    }
    if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit startup session cleanup");
    return count;
  });
  if (!deleted) return deleted;
  auto& removals = db.output_removals();
  std::lock_guard lock(removals.mutex);
  removals.scanned = false;
  return deleted;
}

Result<std::int64_t> remove_orphaned_output(Database& db, std::int64_t max_rows) {
  // A removed session's output is as large as it was, and deleting it writes as much to the
  // log: paced like the output itself (see `WalCheckpointer`).
  pace_store_writer(db.path());
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto& removals = db.output_removals();
  {
    std::unique_lock lock(removals.mutex);
    if (!removals.scanned) {
      // The mutex is not held through the query, which may have to read much of the output table.
      // The deletes above cannot clear `scanned` meanwhile, since they need the writer, which this
      // call holds.
      lock.unlock();
      auto found = orphaned_output_sessions(c);
      if (!found) return pass_error(found);
      lock.lock();
      // Set only after the query worked, so that a failed one is repeated on the next call.
      removals.scanned = true;
      for (auto& f : *found)
        if (std::find(removals.session_ids.begin(), removals.session_ids.end(), f) == removals.session_ids.end())
          removals.session_ids.push_back(std::move(f));
    }
  }
  // A session id is never given out again, but the row is checked so that nothing of a live
  // session is ever removed here.
  auto st = c.prepare_cached(
      "DELETE FROM session_output WHERE id IN (SELECT id FROM session_output WHERE session_id = ?1"
      " AND NOT EXISTS (SELECT 1 FROM sessions WHERE id = ?1) ORDER BY id LIMIT ?2)");
  if (!st) return fail_with(st, "failed to prepare the output removal");
  // One call removes rows of one session at most. With 150 stored rows and batches of 64, three
  // calls remove 64, 64 and 22, and the short third batch drops the id. With 128 rows the third
  // finds 0, drops the id and goes on to the next session in the same call. `max_rows` must be
  // positive, since only a batch below it takes an id off the list.
  for (;;) {
    std::string id;
    {
      std::lock_guard lock(removals.mutex);
      if (removals.session_ids.empty()) return 0;
      id = removals.session_ids.front();
    }
    st->reset();
    st->bind(1, id).bind(2, max_rows);
    if (auto r = st->run(); !r) return fail_with(r, "failed to remove stored output");
    const auto removed = c.changes();
    if (removed < max_rows) {
      std::lock_guard lock(removals.mutex);
      std::erase(removals.session_ids, id);
    }
    if (removed > 0) return removed;
  }
}

}  // namespace wendro::db
