#include "daemon/db/sessions/sessions.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/readable_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/sessions/output_bound.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

namespace {

constexpr std::size_t kChunkLimit = 65536;
constexpr const char* kClaudeKind = "{\"type\":\"claude\"}";


const char* mode_name(SessionMode m) {
  switch (m) {
    case SessionMode::Pty: return "Pty";
    case SessionMode::Sdk: return "Sdk";
    case SessionMode::Adopted: return "Adopted";
  }
  return "Pty";
}

std::optional<SessionMode> parse_mode(std::string_view t) {
  if (t == "Pty" || t == "ClaudeCode" || t == "claude_code") return SessionMode::Pty;
  if (t == "Sdk") return SessionMode::Sdk;
  if (t == "Adopted") return SessionMode::Adopted;
  return std::nullopt;
}

std::optional<AgentProvider> parse_provider(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return agent_provider_from_name(t);
}

// A stored terminal kind in its written form, or the Claude kind when it is missing or does
// not read as one.
std::string read_kind(const std::optional<std::string>& text) {
  if (!text) return kClaudeKind;
  auto kind = rec::read_text<TerminalKind>(*text);
  return kind ? rec::to_json(*kind) : std::string(kClaudeKind);
}

// A stored owner in its written form, or why it does not read as a client identity.
Result<std::string> read_owner(std::string_view text) {
  auto owner = rec::read_text<ClientIdentity>(text);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return rec::to_json(*owner);
}

struct RawSessionRow {
  std::string id, mode, working_dir, created_at, last_active;
  std::optional<std::string> name, model, extra_args, project_id, kind, team_id, project_root, owner, layout_slot;
  std::optional<std::int64_t> adopted_pid;
  std::int64_t is_team_leader = 0;
  std::string tags = "[]";
  bool hidden = false;
  std::string provider = "claude";
};

Result<RawSessionRow> read_session_columns(const Statement& st) {
  RawSessionRow r;
  auto req = [&](int i, std::string& out) -> Result<void> {
    auto v = st.text(i);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto opt = [&](int i, std::optional<std::string>& out) -> Result<void> {
    auto v = st.opt_text(i);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  for (auto [i, out] : {std::pair{0, &r.id}, {2, &r.mode}, {3, &r.working_dir}, {6, &r.created_at}, {7, &r.last_active}})
    if (auto x = req(i, *out); !x) return std::unexpected(x.error());
  for (auto [i, out] : {std::pair{1, &r.name}, {4, &r.model}, {5, &r.extra_args}, {9, &r.project_id}, {10, &r.kind},
                        {11, &r.team_id}, {13, &r.project_root}, {17, &r.owner}, {18, &r.layout_slot}})
    if (auto x = opt(i, *out); !x) return std::unexpected(x.error());
  auto pid = st.opt_integer(8);
  if (!pid) return std::unexpected(pid.error());
  r.adopted_pid = *pid;
  auto leader = st.integer(12);
  if (!leader) return std::unexpected(leader.error());
  r.is_team_leader = *leader;
  if (auto tags = st.text(14)) r.tags = std::move(*tags);
  if (auto hidden = st.integer(15)) r.hidden = *hidden != 0;
  if (auto provider = st.text(16)) r.provider = std::move(*provider);
  return r;
}

std::optional<std::string> uuid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string c = canonical_uuid(*text);
  if (c.empty()) return std::nullopt;
  return c;
}

Result<std::vector<std::string>> query_session_output(Connection& c, std::string_view id, std::int64_t limit) {
  auto st = c.prepare("SELECT line FROM session_output WHERE session_id = ?1 ORDER BY id DESC LIMIT ?2");
  if (!st) return fail_with(st, "failed to prepare output query");
  st->bind(1, id).bind(2, limit);
  std::vector<std::string> lines;
  bool first = true;
  for (;;) {
    auto more = st->step();
    if (!more) {
      if (first) return fail_with(more, "failed to query output");
      return std::unexpected(more.error());
    }
    first = false;
    if (!*more) break;
    auto line = st->text(0);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// The unsaved entries (the newest `limit` at most) and the buffer's write generation.
struct Unsaved {
  std::vector<std::string> entries;
  std::uint64_t last_seq = 0;
  std::uint64_t generation = 0;
};

Unsaved copy_unsaved(SharedPendingOutput& output, std::optional<std::size_t> limit) {
  std::lock_guard lock(output.mutex);
  const PendingOutput& p = output.buffer;
  std::size_t from = std::min(p.persisted, p.entries.size());
  std::size_t count = p.entries.size() - from;
  std::size_t take = limit ? std::min(*limit, count) : count;
  Unsaved u;
  u.entries.assign(p.entries.end() - static_cast<std::ptrdiff_t>(take), p.entries.end());
  u.last_seq = p.last_seq;
  u.generation = p.write_generation;
  return u;
}

std::uint64_t write_generation(SharedPendingOutput& output) {
  std::lock_guard lock(output.mutex);
  return output.buffer.write_generation;
}

Result<SessionOutput> join_output(Connection& c, std::string_view id, Unsaved unsaved, std::optional<std::size_t> limit) {
  SessionOutput result;
  result.last_seq = unsaved.last_seq;
  if (!limit || unsaved.entries.size() < *limit) {
    std::int64_t want = limit ? static_cast<std::int64_t>(*limit - unsaved.entries.size()) : -1;
    auto stored = query_session_output(c, id, want);
    if (!stored) return std::unexpected(stored.error());
    result.lines = std::move(*stored);
  }
  result.lines.insert(result.lines.end(), std::make_move_iterator(unsaved.entries.begin()),
                      std::make_move_iterator(unsaved.entries.end()));
  return result;
}

// Stored and unsaved lines as one sequence. Read on the read-only connection, so that a writer
// that holds the store (or cannot write, with the disk full) does not hold the reader up; the
// read counts when no write of the session's entries began or ended meanwhile (else a line
// could be read twice or not at all). Only when writes keep crossing it does the read take
// the writer, under which no write of these entries can run.
Result<SessionOutput> load_output_with_unsaved(Database& db, std::string_view id, SharedPendingOutput& output,
                                               std::optional<std::size_t> limit) {
  if (db.has_reader()) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto unsaved = copy_unsaved(output, limit);
      if (unsaved.generation % 2 != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a commit is under way
        continue;
      }
      const auto generation = unsaved.generation;
      std::optional<Result<SessionOutput>> read;
      {
        auto guard = lock_db(db.reader());
        if (!guard) return std::unexpected(guard.error());
        read = join_output(guard->conn(), id, std::move(unsaved), limit);
      }
      if (!*read || write_generation(output) == generation) return std::move(*read);
    }
  }
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  return join_output(guard->conn(), id, copy_unsaved(output, limit), limit);
}

}  // namespace

Result<void> save_session(Database& db, const SessionRow& row, const std::vector<std::string>& extra_args) {
  auto log = logger(kSessionsTarget);
  log.debug("saving session to database", {daemon::kv("session_id", row.id)});
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  std::optional<std::string> owner;
  if (row.owner_json) {
    auto written = read_owner(*row.owner_json);
    if (!written) return fail_with(written, "failed to encode session owner");
    owner = std::move(*written);
  }
  // An upsert, not a replace: replacing would delete the row and, through the cascades,
  // the session's stored output and its holder row.
  auto st = guard->conn().prepare(
      "INSERT INTO sessions (id, name, mode, working_dir, model, extra_args, created_at, last_active, adopted_pid,"
      " project_id, kind, team_id, is_team_leader, project_root, tags, hidden, provider, owner, layout_slot)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)"
      " ON CONFLICT(id) DO UPDATE SET name = excluded.name, mode = excluded.mode,"
      " working_dir = excluded.working_dir, model = excluded.model, extra_args = excluded.extra_args,"
      " created_at = excluded.created_at, last_active = excluded.last_active, adopted_pid = excluded.adopted_pid,"
      " project_id = excluded.project_id, kind = excluded.kind, team_id = excluded.team_id,"
      " is_team_leader = excluded.is_team_leader, project_root = excluded.project_root, tags = excluded.tags,"
      " hidden = excluded.hidden, provider = excluded.provider, owner = excluded.owner,"
      " layout_slot = excluded.layout_slot, resume_id = NULL");
  if (!st) return fail_with(st, "failed to save session");
  st->bind(1, row.id).bind(2, row.name).bind(3, mode_name(row.mode)).bind(4, row.working_dir).bind(5, row.model);
  st->bind(6, strings_json(extra_args)).bind(7, format_time_offset(row.created_at));
  st->bind(8, format_time_offset(row.last_active));
  if (row.adopted_pid) st->bind(9, static_cast<std::int64_t>(*row.adopted_pid));
  else st->bind_null(9);
  st->bind(10, row.project_id).bind(11, row.kind_json).bind(12, row.team_id);
  st->bind(13, row.is_team_leader ? 1 : 0).bind(14, row.project_root).bind(15, strings_json(row.tags));
  st->bind(16, row.hidden ? 1 : 0).bind(17, agent_provider_name(row.provider)).bind(18, owner).bind(19, row.layout_slot);
  if (auto r = st->run(); !r) return fail_with(r, "failed to save session");
  return {};
}

Result<std::vector<SessionRow>> load_sessions(Database& db) {
  auto log = logger(kSessionsTarget);
  log.debug("loading all sessions from database");
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(
      "SELECT id, name, mode, working_dir, model, extra_args, created_at, last_active, adopted_pid, project_id,"
      " kind, team_id, is_team_leader, project_root, tags, hidden, provider, owner, layout_slot FROM sessions");
  if (!st) return fail_with(st, "failed to prepare session load");
  std::vector<SessionRow> out;
  auto keep = [&](RawSessionRow raw) {
    SessionRow row;
    row.id = canonical_uuid(raw.id);
    if (row.id.empty()) return;
    auto mode = parse_mode(raw.mode);
    if (!mode) {
      log.warn("unknown session mode, skipping", {daemon::kv("mode", raw.mode), daemon::kv("session_id", row.id)});
      return;
    }
    row.mode = *mode;
    auto provider = parse_provider(raw.provider);
    if (!provider) log.warn("unknown agent provider, defaulting to claude", {daemon::kv("provider", raw.provider), daemon::kv("session_id", row.id)});
    row.provider = provider.value_or(AgentProvider::Claude);
    row.created_at = parse_time(raw.created_at).value_or(utc_now());
    row.last_active = parse_time(raw.last_active).value_or(utc_now());
    row.project_id = uuid_or_none(raw.project_id);
    row.kind_json = read_kind(raw.kind);
    row.team_id = uuid_or_none(raw.team_id);
    row.tags = string_array(raw.tags).value_or(std::vector<std::string>{});
    if (raw.owner) {
      if (auto owner = read_owner(*raw.owner)) {
        row.owner_json = std::move(*owner);
      } else {
        log.warn("unreadable session owner, dropping it", {daemon::kv("session_id", row.id), daemon::kv("error", owner.error().message())});
      }
    }
    if (raw.layout_slot) {
      if (auto slot = Uuid::parse(*raw.layout_slot)) {
        row.layout_slot = slot->to_string();
      } else {
        log.warn("unreadable session layout slot, dropping it", {daemon::kv("session_id", row.id), daemon::kv("error", uuid_parse_error(slot.error()).message())});
      }
    }
    if (raw.adopted_pid) row.adopted_pid = static_cast<std::uint32_t>(*raw.adopted_pid);
    row.name = std::move(raw.name);
    row.model = std::move(raw.model);
    row.working_dir = std::move(raw.working_dir);
    row.project_root = std::move(raw.project_root);
    row.is_team_leader = raw.is_team_leader != 0;
    row.hidden = raw.hidden;
    out.push_back(std::move(row));
  };
  if (auto r = load_readable_rows(*st, log, "session", "failed to query sessions", read_session_columns, keep); !r)
    return pass_error(r);
  log.debug("loaded sessions from database", {daemon::kv("count", out.size())});
  return out;
}

namespace {

// What one session's batch takes from its buffer (under the buffer's mutex only for the copy).
struct OutputBatch {
  std::size_t entry_count = 0;
  std::vector<std::string> rows;
  std::uint64_t held_offset = 0;
  std::uint64_t stored_limit = 0;
  std::optional<std::uint64_t> stored_bytes;  // before the batch; after it once written
};

OutputBatch take_output_batch(SharedPendingOutput& output) {
  std::vector<std::string> snapshot;
  OutputBatch batch;
  bool coalesce = false;
  {
    std::lock_guard lock(output.mutex);
    std::tie(snapshot, batch.held_offset) = snapshot_pending_output(output.buffer);
    coalesce = output.buffer.coalesce;
    batch.stored_limit = output.buffer.stored_limit;
    batch.stored_bytes = output.buffer.stored_bytes;
  }
  batch.entry_count = snapshot.size();
  batch.rows = coalesce ? coalesce_output_chunks(snapshot, kChunkLimit) : std::move(snapshot);
  return batch;
}

// Writes one session's batch inside the caller's transaction. False: the session has no row,
// and nothing was written.
Result<bool> write_output_batch(Connection& c, std::string_view session_id, OutputBatch& batch) {
  auto check = c.prepare_cached("SELECT 1 FROM sessions WHERE id = ?1");
  if (!check) return fail_with(check, "failed to check session existence for output append");
  check->reset();
  auto exists = check->bind(1, session_id).step();
  if (!exists) return fail_with(exists, "failed to check session existence for output append");
  const bool found = *exists;
  check->reset();
  if (!found) return false;
  auto insert = c.prepare_cached("INSERT INTO session_output (session_id, line, recorded_at) VALUES (?1, ?2, ?3)");
  if (!insert) return fail_with(insert, "failed to prepare output insert");
  std::uint64_t written = 0;
  for (const std::string& line : batch.rows) {
    if (line.empty()) continue;
    insert->reset();
    insert->bind(1, session_id).bind(2, line).bind(3, format_time_offset(utc_now()));
    if (auto r = insert->run(); !r) return fail_with(r, "failed to append output");
    written += line.size();
  }
  if (batch.stored_limit != 0) {
    if (batch.stored_bytes) *batch.stored_bytes += written;
    auto bounded = bound_stored_output(c, session_id, batch.stored_limit, batch.stored_bytes);
    if (!bounded) return pass_error(bounded);
    batch.stored_bytes = *bounded;
  }
  if (batch.held_offset != 0) {
    auto st = c.prepare_cached("UPDATE pty_holders SET source_offset = ?2 WHERE session_id = ?1");
    if (!st) return fail_with(st, "failed to record held output offset");
    st->reset();
    st->bind(1, session_id).bind(2, static_cast<std::int64_t>(batch.held_offset));
    if (auto r = st->run(); !r) return fail_with(r, "failed to record held output offset");
  }
  return true;
}

}  // namespace

Result<void> append_session_output(Database& db, std::string_view session_id, SharedPendingOutput& output) {
  SessionOutputBatch one{.session_id = session_id, .output = &output};
  return append_sessions_output(db, std::span(&one, 1));
}

Result<void> append_sessions_output(Database& db, std::span<const SessionOutputBatch> sessions) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  std::vector<OutputBatch> batches;
  batches.reserve(sessions.size());
  bool any = false;
  for (const auto& s : sessions) {
    batches.push_back(take_output_batch(*s.output));
    any = any || batches.back().entry_count != 0;
  }
  if (!any) return {};

  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to begin output transaction");
  std::vector<bool> written(sessions.size(), false);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (batches[i].entry_count == 0) continue;
    auto w = write_output_batch(c, sessions[i].session_id, batches[i]);
    if (!w) return std::unexpected(std::move(w.error()));
    written[i] = *w;  // a session whose row is gone keeps its entries pending
  }
  // Readers on the read-only connection see the commit before the mark moves: the odd
  // generation tells them a write is on its way.
  auto bump = [&] {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (!written[i]) continue;
      std::lock_guard lock(sessions[i].output->mutex);
      ++sessions[i].output->buffer.write_generation;
    }
  };
  bump();
  if (auto r = tx.commit(); !r) {
    bump();
    return fail_with(r, "failed to commit output transaction");
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!written[i]) continue;
    std::lock_guard lock(sessions[i].output->mutex);
    mark_output_persisted(sessions[i].output->buffer, batches[i].entry_count);
    sessions[i].output->buffer.stored_bytes = batches[i].stored_bytes;
    ++sessions[i].output->buffer.write_generation;
  }
  // A steady stream of writes with readers about can keep the log from being reset: it is
  // copied back here once it is large. A failure is only reported; the commit stands.
  if (auto r = checkpoint_wal_if_large(c, db.path() + "-wal", kWalCheckpointBytes); !r)
    logger(kSessionsTarget).warn("WAL checkpoint after output write failed", {daemon::kv("error", r.error().to_string())});
  return {};
}

Result<void> set_session_kind(Database& db, std::string_view id, std::string_view kind_json) {
  return run_locked(db.writer(), "UPDATE sessions SET kind = ?1 WHERE id = ?2", "failed to update session kind",
                    [&](Statement& s) { s.bind(1, kind_json).bind(2, id); });
}

Result<void> set_session_name(Database& db, std::string_view id, const std::optional<std::string>& name,
                              Timestamp now) {
  return run_locked(db.writer(), "UPDATE sessions SET name = ?1, last_active = ?2 WHERE id = ?3",
                    "failed to update session name",
                    [&](Statement& s) { s.bind(1, name).bind(2, format_time_offset(now)).bind(3, id); });
}

Result<void> set_session_tags(Database& db, std::string_view id, const std::vector<std::string>& tags) {
  return run_locked(db.writer(), "UPDATE sessions SET tags = ?1 WHERE id = ?2", "failed to update session tags",
                    [&](Statement& s) { s.bind(1, strings_json(tags)).bind(2, id); });
}

Result<void> set_session_resume_id(Database& db, std::string_view id, std::string_view resume_id) {
  return run_locked(db.writer(), "UPDATE sessions SET resume_id = ?1 WHERE id = ?2",
                    "failed to update session resume id", [&](Statement& s) { s.bind(1, resume_id).bind(2, id); });
}

Result<void> clear_session_resume_id(Database& db, std::string_view id) {
  return run_locked(db.writer(), "UPDATE sessions SET resume_id = NULL WHERE id = ?1",
                    "failed to clear session resume id", [&](Statement& s) { s.bind(1, id); });
}

Result<void> set_session_layout_slot(Database& db, std::string_view id, const std::optional<std::string>& slot) {
  return run_locked(db.writer(), "UPDATE sessions SET layout_slot = ?1 WHERE id = ?2",
                    "failed to update session layout slot", [&](Statement& s) { s.bind(1, slot).bind(2, id); });
}

Result<std::map<std::string, std::string>> load_session_resume_ids(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare("SELECT id, resume_id FROM sessions WHERE resume_id IS NOT NULL");
  if (!st) return fail_with(st, "failed to prepare resume id load");
  std::map<std::string, std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to query session resume ids");
    if (!*more) break;
    auto id = st->text(0), resume = st->text(1);
    if (!id || !resume) continue;
    std::string canonical = canonical_uuid(*id);
    if (canonical.empty()) continue;
    out.emplace(std::move(canonical), std::move(*resume));
  }
  return out;
}

Result<std::vector<std::string>> load_session_output(Database& db, std::string_view id, std::int64_t limit) {
  auto guard = lock_db(db.reader());
  if (!guard) return std::unexpected(guard.error());
  return query_session_output(guard->conn(), id, limit);
}

Result<SessionOutput> load_recent_session_output(Database& db, std::string_view id, SharedPendingOutput& output,
                                                 std::size_t limit) {
  return load_output_with_unsaved(db, id, output, limit);
}

Result<SessionOutput> load_all_session_output(Database& db, std::string_view id, SharedPendingOutput& output) {
  return load_output_with_unsaved(db, id, output, std::nullopt);
}

Result<std::int64_t> prune_session_output(Database& db, std::uint64_t keep_rows, std::uint32_t max_age_days) {
  logger(kSessionsTarget).debug("pruning session output", {daemon::kv("keep_rows", keep_rows), daemon::kv("max_age_days", max_age_days)});
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  // A cut-off before the year 0 would not compare correctly as text; nothing is that old.
  Timestamp now = utc_now();
  std::int64_t back = static_cast<std::int64_t>(max_age_days) * 86400;
  constexpr std::int64_t kYearZero = -62167219200;
  std::int64_t deleted = 0;
  if (now.seconds() - back >= kYearZero) {
    Timestamp cutoff(now.seconds() - back, now.nanos());
    auto st = c.prepare(
        "DELETE FROM session_output WHERE recorded_at < ?1 AND substr(line, 1, length(?2)) <> ?2"
        " AND session_id NOT IN (SELECT id FROM sessions WHERE mode = 'Pty')");
    if (!st) return fail_with(st, "failed to prune old session_output rows by age");
    st->bind(1, format_time_offset(cutoff)).bind(2, kResizeMarker);
    if (auto r = st->run(); !r) return fail_with(r, "failed to prune old session_output rows by age");
    deleted += c.changes();
  }
  auto st = c.prepare(
      "DELETE FROM session_output WHERE id IN (SELECT id FROM (SELECT id, line, ROW_NUMBER() OVER"
      " (PARTITION BY session_id ORDER BY id DESC) AS n FROM session_output"
      " WHERE session_id NOT IN (SELECT id FROM sessions WHERE mode = 'Pty'))"
      " WHERE n > ?1 AND substr(line, 1, length(?2)) <> ?2)");
  if (!st) return fail_with(st, "failed to prune session_output rows by count");
  std::int64_t keep = keep_rows > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(keep_rows);
  st->bind(1, keep).bind(2, kResizeMarker);
  if (auto r = st->run(); !r) return fail_with(r, "failed to prune session_output rows by count");
  deleted += c.changes();
  return deleted;
}

}  // namespace wendro::db
