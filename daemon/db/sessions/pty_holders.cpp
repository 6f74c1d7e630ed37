/*
 * Keeps one row per session, keyed by `session_id`, and turns rows back into records after
 * checking each column. Both functions use the writer connection under its lock. The offset column
 * has a second writer: an output commit that knows the ring position it reached sets the offset in
 * the same transaction as the output rows, so that the two move together.
 */
#include "daemon/db/sessions/pty_holders.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/db/engine/statements.hpp"

namespace wendro::db {

Result<void> save_pty_holder(Database& db, const PtyHolderRecord& r) {
  // The conflict branch overwrites `source_offset` as well, so a caller that saves a known session
  // again must pass the offset it wants kept: the default 0 would replace what output writes
  // recorded.
  return run_locked(
      db.writer(),
      "INSERT INTO pty_holders (session_id, endpoint, holder_pid, holder_started, secret, unit, run_as_user,"
      " command, source_offset) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
      " ON CONFLICT(session_id) DO UPDATE SET endpoint = excluded.endpoint, holder_pid = excluded.holder_pid,"
      " holder_started = excluded.holder_started, secret = excluded.secret, unit = excluded.unit,"
      " run_as_user = excluded.run_as_user, command = excluded.command, source_offset = excluded.source_offset",
      "failed to save pty holder", [&](Statement& s) {
        s.bind(1, r.session_id).bind(2, r.endpoint).bind(3, static_cast<std::int64_t>(r.holder_pid));
        s.bind(4, r.holder_started).bind(5, r.secret).bind(6, r.unit).bind(7, r.run_as_user).bind(8, r.command);
        s.bind(9, static_cast<std::int64_t>(r.source_offset));
      });
}

Result<std::vector<PtyHolderRecord>> load_pty_holders(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(
      "SELECT session_id, endpoint, holder_pid, holder_started, secret, unit, run_as_user, command, source_offset"
      " FROM pty_holders");
  if (!st) return fail_with(st, "failed to prepare pty holder load");
  std::vector<PtyHolderRecord> out;
  bool first = true;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, first ? "failed to query pty holders" : "failed to read pty holder row");
    first = false;
    if (!*more) break;
    auto id = st->text(0), endpoint = st->text(1), secret = st->text(4);
    auto pid = st->integer(2), offset = st->integer(8);
    // The optional reads have two layers: the outer one holds an error when the column could not
    // be read, the inner one is empty when it is NULL. The checks below test the outer one, so a
    // NULL passes and stays unset.
    auto started = st->opt_integer(3);
    auto unit = st->opt_text(5), user = st->opt_text(6), command = st->opt_text(7);
    if (!id) return fail_with(id, "failed to read pty holder row");
    if (!endpoint) return fail_with(endpoint, "failed to read pty holder row");
    if (!pid) return fail_with(pid, "failed to read pty holder row");
    if (!started) return fail_with(started, "failed to read pty holder row");
    if (!secret) return fail_with(secret, "failed to read pty holder row");
    if (!unit) return fail_with(unit, "failed to read pty holder row");
    if (!user) return fail_with(user, "failed to read pty holder row");
    if (!command) return fail_with(command, "failed to read pty holder row");
    if (!offset) return fail_with(offset, "failed to read pty holder row");
    PtyHolderRecord r;
    auto session_id = Uuid::parse(*id);
    if (!session_id)
      return std::unexpected(
          uuid_parse_error(session_id.error()).context("pty holder row has a bad session id " + *id));
    // The parsed form is kept rather than the stored text, so that ids compare as plain strings.
    r.session_id = session_id->to_string();
    // Checked before the cast to 32 bits, which would turn 4294967296 into pid 0.
    if (*pid < 0 || *pid > 0xFFFFFFFFll) return fail("pty holder pid out of range");
    r.endpoint = std::move(*endpoint);
    r.holder_pid = static_cast<std::uint32_t>(*pid);
    r.holder_started = *started;
    r.secret = std::move(*secret);
    r.unit = std::move(*unit);
    r.run_as_user = std::move(*user);
    r.command = std::move(*command);
    // A negative offset reads as 0 instead of failing the load, unlike a pid out of range.
    r.source_offset = *offset < 0 ? 0 : static_cast<std::uint64_t>(*offset);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace wendro::db
