/*
 * Keeps two per-agent lists in SQLite: the workspace manifest, and the pending files, each with
 * the hash it should have and an optional local hash. Both lists are replaced by deleting the
 * agent's rows and inserting the new ones, so a caller passes the complete list rather than a
 * change to it. Functions that take a Database lock the writer connection themselves, even to
 * read, while those that take a Connection leave locking to the caller. Sizes go through one pair
 * of converters, and pending rows are decoded in one shared reader.
 */
#include "daemon/db/agents/workspace_files.hpp"

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// SQLite integers are signed 64-bit, so a larger size is capped instead of wrapping to a negative:
// 2^63 is stored as 9223372036854775807. Sizes up to that limit come back unchanged through
// read_size.
std::int64_t stored_size(std::uint64_t size) {
  return size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
}
// A negative stored value reads as 0; a plain cast would turn -1 into 18446744073709551615.
std::uint64_t read_size(std::int64_t stored) { return stored < 0 ? 0 : static_cast<std::uint64_t>(stored); }

// Columns are read by position, so a SELECT passed here must list path, size, hash, executable,
// local_hash in that order. The first failing step or column ends the read with its error, and the
// rows gathered so far are dropped.
Result<std::vector<PendingWorkspaceFile>> read_pending(Statement& st) {
  std::vector<PendingWorkspaceFile> out;
  for (;;) {
    auto more = st.step();
    if (!more) return pass_error(more);
    if (!*more) break;
    auto path = st.text(0), hash = st.text(2);
    auto size = st.integer(1), exec = st.integer(3);
    auto local = st.opt_text(4);
    if (!path) return pass_error(path);
    if (!size) return pass_error(size);
    if (!hash) return pass_error(hash);
    if (!exec) return pass_error(exec);
    if (!local) return pass_error(local);
    // The folder flag is fixed to false because the pending table has no column for it.
    out.push_back({{std::move(*path), false, read_size(*size), std::move(*hash), *exec != 0}, std::move(*local)});
  }
  return out;
}

}  // namespace

// Several statements run here without a transaction of their own. Outside the caller's
// transaction, a failed insert would leave the old manifest deleted and the new one half written.
Result<void> write_agent_workspace_entries(Connection& c, std::string_view agent_id,
                                           const std::vector<AgentWorkspaceEntry>& entries, Timestamp stamp) {
  auto del = c.prepare("DELETE FROM agent_workspace_entries WHERE agent_id = ?1");
  if (!del) return pass_error(del);
  if (auto r = del->bind(1, agent_id).run(); !r) return r;
  auto ins = c.prepare(
      "INSERT INTO agent_workspace_entries (agent_id, path, is_dir, size, hash, executable) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!ins) return pass_error(ins);
  for (const auto& e : entries) {
    // SQLite refuses new bindings on a statement that has been stepped, so it is reset before each
    // row's values are bound.
    ins->reset();
    ins->bind(1, agent_id).bind(2, e.path).bind(3, e.is_dir ? 1 : 0).bind(4, stored_size(e.size)).bind(5, e.hash);
    ins->bind(6, e.executable ? 1 : 0);
    if (auto r = ins->run(); !r) return r;
  }
  // Runs for an empty list too: clearing the manifest still counts as a workspace change at this
  // stamp.
  auto upd = c.prepare("UPDATE agents SET workspace_updated_at = ?1 WHERE id = ?2");
  if (!upd) return pass_error(upd);
  if (auto r = upd->bind(1, format_time_nanos(stamp)).bind(2, agent_id).run(); !r) return r;
  return touch_agent_updated_at(c, agent_id, stamp);
}

Result<void> replace_agent_workspace_entries(Database& db, std::string_view agent_id,
                                             const std::vector<AgentWorkspaceEntry>& entries, Timestamp stamp) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // Declared after the guard, so it is destroyed first, while the writer lock is still held.
  Transaction tx(guard->conn());
  if (auto r = tx.begin(); !r) return r;
  if (auto r = write_agent_workspace_entries(guard->conn(), agent_id, entries, stamp); !r) return r;
  return tx.commit();
}

// Takes no lock, so the caller must already hold the connection. An agent without entries gives an
// empty list, not an error.
Result<std::vector<AgentWorkspaceEntry>> query_agent_workspace_entries(Connection& c, std::string_view agent_id) {
  auto st = c.prepare_cached(
      "SELECT path, is_dir, size, hash, executable FROM agent_workspace_entries WHERE agent_id = ?1 ORDER BY path");
  if (!st) return pass_error(st);
  st->bind(1, agent_id);
  std::vector<AgentWorkspaceEntry> out;
  for (;;) {
    auto more = st->step();
    if (!more) return pass_error(more);
    if (!*more) break;
    auto path = st->text(0), hash = st->text(3);
    auto dir = st->integer(1), size = st->integer(2), exec = st->integer(4);
    if (!path) return pass_error(path);
    if (!dir) return pass_error(dir);
    if (!size) return pass_error(size);
    if (!hash) return pass_error(hash);
    if (!exec) return pass_error(exec);
    out.push_back({std::move(*path), *dir != 0, read_size(*size), std::move(*hash), *exec != 0});
  }
  return out;
}

Result<bool> agent_has_pending_workspace_files(Database& db, std::string_view agent_id,
                                               const std::optional<std::string>& path) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // A null path turns the path test off, so one pending row of the agent is enough; with a path,
  // only that exact path counts.
  auto st = guard->conn().prepare(
      "SELECT 1 FROM agent_workspace_pending WHERE agent_id = ?1 AND (?2 IS NULL OR path = ?2) LIMIT 1");
  if (!st) return pass_error(st);
  return st->bind(1, agent_id).bind(2, path).step();
}

Result<void> replace_agent_workspace_pending(Database& db, std::string_view agent_id,
                                             const std::vector<PendingWorkspaceFile>& files) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return r;
  // The delete and the inserts share one transaction, and an early return skips the commit. An
  // empty list leaves the agent with nothing pending.
  auto del = c.prepare("DELETE FROM agent_workspace_pending WHERE agent_id = ?1");
  if (!del) return pass_error(del);
  if (auto r = del->bind(1, agent_id).run(); !r) return r;
  auto ins = c.prepare(
      "INSERT INTO agent_workspace_pending (agent_id, path, size, hash, executable, local_hash)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!ins) return pass_error(ins);
  for (const auto& f : files) {
    ins->reset();
    ins->bind(1, agent_id).bind(2, f.entry.path).bind(3, stored_size(f.entry.size)).bind(4, f.entry.hash);
    ins->bind(5, f.entry.executable ? 1 : 0).bind(6, f.local_hash);
    if (auto r = ins->run(); !r) return r;
  }
  return tx.commit();
}

Result<std::vector<PendingWorkspaceFile>> load_agent_workspace_pending(Database& db, std::string_view agent_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // The column order here is the one read_pending expects.
  auto st = guard->conn().prepare(
      "SELECT path, size, hash, executable, local_hash FROM agent_workspace_pending WHERE agent_id = ?1 ORDER BY path");
  if (!st) return fail_with(st, "failed to load pending workspace files");
  st->bind(1, agent_id);
  auto files = read_pending(*st);
  if (!files) return fail_with(files, "failed to load pending workspace files");
  return files;
}

Result<std::optional<PendingWorkspaceFile>> load_agent_workspace_pending_file(Database& db, std::string_view agent_id,
                                                                              std::string_view path) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT path, size, hash, executable, local_hash FROM agent_workspace_pending WHERE agent_id = ?1 AND path = ?2");
  if (!st) return fail_with(st, "failed to load a pending workspace file");
  st->bind(1, agent_id).bind(2, path);
  auto files = read_pending(*st);
  if (!files) return fail_with(files, "failed to load a pending workspace file");
  // No matching row is a normal answer, returned as an empty optional; errors have already
  // returned above.
  if (files->empty()) return std::optional<PendingWorkspaceFile>();
  return std::optional<PendingWorkspaceFile>(std::move(files->front()));
}

Result<void> delete_agent_workspace_pending_file(Database& db, std::string_view agent_id, std::string_view path,
                                                 const std::optional<std::string>& hash) {
  // If the row was replaced and now lists hash B, a call made with hash A leaves it in place.
  // Without a hash, the path alone decides.
  return run_locked(
      db.writer(),
      "DELETE FROM agent_workspace_pending WHERE agent_id = ?1 AND path = ?2 AND (?3 IS NULL OR hash = ?3)", nullptr,
      [&](Statement& s) { s.bind(1, agent_id).bind(2, path).bind(3, hash); });
}

Result<std::vector<std::string>> agents_with_pending_workspace_files(Database& db) {
  // DISTINCT gives an agent with three pending files one row here, not three.
  auto texts =
      query_rows(db.writer(), "SELECT DISTINCT agent_id FROM agent_workspace_pending", {}, no_params, first_text);
  if (!texts) return pass_error(texts);
  return parse_pending_agent_ids(*texts);
}

}  // namespace wendro::db
