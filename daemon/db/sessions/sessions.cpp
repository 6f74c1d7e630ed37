#include "daemon/db/sessions/sessions.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/tables/readable_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/engine/tables/column_codecs.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/engine/wal_checkpointer.hpp"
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

// A stored owner in its written form, or why it does not read as a client identity.
Result<std::string> read_owner(std::string_view text) {
  auto owner = rec::read_text<ClientIdentity>(text);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return rec::to_json(*owner);
}

// The column codecs of the sessions table. A NULL in an optional value's column is the value
// left out, not damage.
struct SessionIdText {
  static void bind(Statement& st, int i, const std::string& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::string& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    v = canonical_uuid(*text);
    if (v.empty()) return damaged(Error("not a UUID: " + *text));
    return {};
  }
};

struct ModeText {
  static void bind(Statement& st, int i, SessionMode v) { st.bind(i, mode_name(v)); }
  static ColumnRead read(const Statement& st, int i, SessionMode& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto mode = parse_mode(*text);
    if (!mode) return damaged(Error("unknown session mode: " + *text));
    v = *mode;
    return {};
  }
};

struct AdoptedPid {
  static void bind(Statement& st, int i, const std::optional<std::uint32_t>& v) {
    if (v) st.bind(i, static_cast<std::int64_t>(*v));
    else st.bind_null(i);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<std::uint32_t>& v) {
    auto pid = st.opt_integer(i);
    if (!pid) return unreadable(std::move(pid.error()));
    if (*pid) v = static_cast<std::uint32_t>(**pid);
    return {};
  }
};

struct OptionalUuid {
  static void bind(Statement& st, int i, const std::optional<std::string>& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::optional<std::string>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    std::string id = canonical_uuid(**text);
    if (id.empty()) return damaged(Error("not a UUID: " + **text));
    v = std::move(id);
    return {};
  }
};

// A missing or unreadable kind is the Claude kind; "null" is a kind left out.
struct KindJson {
  static void bind(Statement& st, int i, const std::string& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::string& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v = kClaudeKind;
    if (!*text || **text == "null") return {};
    auto kind = rec::read_text<TerminalKind>(**text);
    if (!kind) return damaged(std::move(kind.error()));
    v = rec::to_json(*kind);
    return {};
  }
};

// A JSON array of texts; NULL is an empty list.
struct TextList {
  static void bind(Statement& st, int i, const std::vector<std::string>& v) { st.bind(i, strings_json(v)); }
  static ColumnRead read(const Statement& st, int i, std::vector<std::string>& v) {
    v.clear();
    if (st.is_null(i)) return {};
    auto text = st.text(i);
    if (!text) return damaged(std::move(text.error()));
    auto list = string_array(*text);
    if (!list) return damaged(Error("not a JSON array of texts: " + *text));
    v = std::move(*list);
    return {};
  }
};

// NULL is false.
struct HiddenFlag {
  static void bind(Statement& st, int i, bool v) { st.bind(i, v ? 1 : 0); }
  static ColumnRead read(const Statement& st, int i, bool& v) {
    v = false;
    if (st.is_null(i)) return {};
    auto n = st.integer(i);
    if (!n) return damaged(std::move(n.error()));
    v = *n != 0;
    return {};
  }
};

// NULL is Claude, the provider of rows written before the column.
struct ProviderName {
  static void bind(Statement& st, int i, AgentProvider v) { st.bind(i, agent_provider_name(v)); }
  static ColumnRead read(const Statement& st, int i, AgentProvider& v) {
    v = AgentProvider::Claude;
    if (st.is_null(i)) return {};
    auto text = st.text(i);
    if (!text) return damaged(std::move(text.error()));
    auto provider = parse_provider(*text);
    if (!provider) return damaged(Error("unknown agent provider: " + *text));
    v = *provider;
    return {};
  }
};

// Stored in the written form of a client identity.
struct OwnerJson {
  static void bind(Statement& st, int i, const std::optional<std::string>& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::optional<std::string>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    auto owner = read_owner(**text);
    if (!owner) return damaged(std::move(owner.error()));
    v = std::move(*owner);
    return {};
  }
};

struct LayoutSlot {
  static void bind(Statement& st, int i, const std::optional<std::string>& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::optional<std::string>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    auto slot = Uuid::parse(**text);
    if (!slot) return damaged(uuid_parse_error(slot.error()));
    v = slot->to_string();
    return {};
  }
};

// The JSON array of the program's extra arguments; written on save, read only to check it.
struct ExtraArgs {
  static void bind(Statement& st, int i, const std::vector<std::string>& v) { st.bind(i, strings_json(v)); }
  static ColumnRead read(const Statement& st, int i, std::vector<std::string>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.clear();
    if (!*text) return {};
    auto list = string_array(**text);
    if (!list) return damaged(Error("not a JSON array of texts: " + **text));
    v = std::move(*list);
    return {};
  }
};

// A session as its row stores it: the record and the program's extra arguments.
struct StoredSession : SessionRow {
  std::vector<std::string> extra_args;
};

constexpr auto kSessionTable = table<StoredSession>(
    "sessions", col<&SessionRow::id, SessionIdText>("id").row_left_out(), col<&SessionRow::name>("name"),
    col<&SessionRow::mode, ModeText>("mode").row_left_out().warns_as("unknown session mode, skipping"),
    col<&SessionRow::working_dir>("working_dir"), col<&SessionRow::model>("model"),
    col<&StoredSession::extra_args, ExtraArgs>("extra_args"), col<&SessionRow::created_at, OffsetTime>("created_at"),
    col<&SessionRow::last_active, OffsetTime>("last_active"), col<&SessionRow::adopted_pid, AdoptedPid>("adopted_pid"),
    col<&SessionRow::project_id, OptionalUuid>("project_id"), col<&SessionRow::kind_json, KindJson>("kind"),
    col<&SessionRow::team_id, OptionalUuid>("team_id"), col<&SessionRow::is_team_leader>("is_team_leader"),
    col<&SessionRow::project_root>("project_root"), col<&SessionRow::tags, TextList>("tags"),
    col<&SessionRow::hidden, HiddenFlag>("hidden"),
    col<&SessionRow::provider, ProviderName>("provider").warns_as("unknown agent provider, defaulting to claude"),
    col<&SessionRow::owner_json, OwnerJson>("owner").warns_as("unreadable session owner, dropping it"),
    col<&SessionRow::layout_slot, LayoutSlot>("layout_slot").warns_as("unreadable session layout slot, dropping it"));
using SessionSql = TableSql<kSessionTable>;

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
      sql_join<SessionSql::insert, " ON CONFLICT(id) DO UPDATE SET ", SessionSql::update_set, ", resume_id = NULL">);
  if (!st) return fail_with(st, "failed to save session");
  StoredSession stored{row, extra_args};
  stored.owner_json = std::move(owner);
  bind_row(*st, kSessionTable, stored);
  if (auto r = st->run(); !r) return fail_with(r, "failed to save session");
  return {};
}

Result<std::vector<SessionRow>> load_sessions(Database& db) {
  auto log = logger(kSessionsTarget);
  log.debug("loading all sessions from database");
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(sql_join<"SELECT ", SessionSql::columns, " FROM sessions">);
  if (!st) return fail_with(st, "failed to prepare session load");
  std::vector<SessionRow> out;
  auto read = [&](const Statement& s) { return read_reported_row(s, kSessionTable, log); };
  auto keep = [&](std::optional<StoredSession> stored) {
    if (stored) out.push_back(std::move(static_cast<SessionRow&>(*stored)));
  };
  if (auto r = load_readable_rows(*st, log, "session", "failed to query sessions", read, keep); !r)
    return pass_error(r);
  log.debug("loaded sessions from database", {daemon::kv("count", out.size())});
  return out;
}

namespace {

// What one session's batch takes from its buffer (under the buffer's mutex only for the copy).
struct OutputBatch {
  std::size_t entry_count = 0;
  std::uint64_t dropped_at_take = 0;  // the buffer's `dropped_unsaved` when the entries were taken
  std::vector<std::string> rows;
  std::uint64_t held_offset = 0;
  std::uint64_t stored_limit = 0;
  std::optional<std::uint64_t> stored_bytes;  // before the batch; after it once written
  std::optional<StoredRows> stored_rows;      // taken from the buffer, given back once committed
  TrimmedOutput trimmed;                      // the older rows the bound removed
};

OutputBatch take_output_batch(SharedPendingOutput& output) {
  std::vector<std::string> snapshot;
  OutputBatch batch;
  bool coalesce = false;
  {
    std::lock_guard lock(output.mutex);
    std::tie(snapshot, batch.held_offset) = snapshot_pending_output(output.buffer);
    coalesce = output.buffer.coalesce;
    batch.dropped_at_take = output.buffer.dropped_unsaved;
    batch.stored_limit = output.buffer.stored_limit;
    batch.stored_bytes = output.buffer.stored_bytes;
    batch.stored_rows = std::exchange(output.buffer.stored_rows, std::nullopt);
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
  auto insert = c.prepare_cached(
      "INSERT INTO session_output (session_id, line, recorded_at) VALUES (?1, ?2, ?3) RETURNING id");
  if (!insert) return fail_with(insert, "failed to prepare output insert");
  // A bounded session's rows are followed as they go in, unless they are not known yet: then
  // they are read once below, these among them.
  const bool follow = batch.stored_limit != 0 && batch.stored_rows && batch.stored_bytes;
  std::uint64_t written = 0;
  for (const std::string& line : batch.rows) {
    if (line.empty()) continue;
    insert->reset();
    insert->bind(1, session_id).bind(2, line).bind(3, format_time_offset(utc_now()));
    auto row = insert->step();
    if (!row) return fail_with(row, "failed to append output");
    if (!*row) return fail("failed to append output: the insert named no row");
    auto id = insert->integer(0);
    if (!id) return fail_with(id, "failed to append output");
    insert->reset();
    if (follow) batch.stored_rows->push_back({*id, line.size(), line.starts_with(kResizeMarker)});
    written += line.size();
  }
  if (batch.stored_limit != 0) {
    std::uint64_t stored = 0;
    if (follow) {
      stored = *batch.stored_bytes + written;
    } else {
      auto loaded = load_stored_rows(c, session_id);
      if (!loaded) return pass_error(loaded);
      for (const auto& row : *loaded) stored += row.bytes;
      batch.stored_rows = std::move(*loaded);
    }
    if (auto bounded = bound_stored_rows(c, session_id, batch.stored_limit, *batch.stored_rows, stored, batch.trimmed);
        !bounded)
      return pass_error(bounded);
    batch.stored_bytes = stored;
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

// After a commit (or when nothing was to be written): the rows as the bound knows them go back
// to their buffers (a session that wrote nothing gets them back as they were). A write that
// failed does not call this: its rows are unknown until they are read anew.
void give_back_stored_rows(std::span<const SessionOutputBatch> sessions, std::vector<OutputBatch>& batches) {
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!batches[i].stored_rows) continue;
    std::lock_guard lock(sessions[i].output->mutex);
    sessions[i].output->buffer.stored_rows = std::move(batches[i].stored_rows);
  }
}

}  // namespace

Result<void> append_session_output(Database& db, std::string_view session_id, SharedPendingOutput& output) {
  SessionOutputBatch one{.session_id = session_id, .output = &output};
  return append_sessions_output(db, std::span(&one, 1));
}

Result<void> append_sessions_output(Database& db, std::span<const SessionOutputBatch> sessions) {
  // Output is the store's bulk: past the log's bound it waits for the log to be copied back,
  // outside the writer's lock, rather than have a restart hold every writer (see the pacing in
  // `WalCheckpointer`). Its producers wait meanwhile as for any slow write.
  pace_store_writer(db.path());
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
  if (!any) {
    give_back_stored_rows(sessions, batches);
    return {};
  }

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
    mark_output_persisted(sessions[i].output->buffer, batches[i].entry_count, batches[i].dropped_at_take);
    sessions[i].output->buffer.stored_bytes = batches[i].stored_bytes;
    ++sessions[i].output->buffer.write_generation;
  }
  give_back_stored_rows(sessions, batches);
  for (const auto& batch : batches) count_trimmed_output(batch.trimmed);
  // The checkpoint thread keeps the log short; without it, or when readers keep the thread from
  // cutting it, the log is cut here once it is far larger. A failure is only reported; the
  // commit stands.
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
