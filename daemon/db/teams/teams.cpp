/*
 * Stores teams, their numbered outboxes and their message log, and turns rows back into records.
 * Writing a team replaces unusable JSON with defaults but refuses a malformed origin; loading
 * teams repairs damaged values with a warning and leaves out a team only when its own id or its
 * leader's cannot be read. The outbox and message loaders are stricter: one damaged row fails the
 * whole load. Each operation, reads included, runs under the writer's lock, and deleting a team
 * clears its three tables in one transaction, optionally leaving a removal mark in the metadata
 * table.
 */
#include "daemon/db/teams/teams.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/tables/readable_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/teams/team_table.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// A removal mark's key in the metadata table: the prefix, then the team id.
constexpr std::string_view kTeamRemovalKeyPrefix = "team_removed:";

// A null column is not of the kind, so callers needn't test for null before asking.
bool json_of_kind(const std::optional<std::string>& text, json::Kind kind) { return text && is_json_of(*text, kind); }

// Used on the save side, where a wrong value is replaced without a warning: "[1]" or broken JSON
// becomes the fallback, while a valid object is kept byte for byte.
std::string valid_object_or(std::string_view text, const char* fallback) {
  return is_json_of(text, json::Kind::object) ? std::string(text) : std::string(fallback);
}

std::string valid_array_or(std::string_view text) {
  return is_json_of(text, json::Kind::array) ? std::string(text) : std::string("[]");
}

// Only these two texts are written. load_teams also takes "completed" and "disbanded" as inactive,
// so saving such a team again stores "inactive".
const char* status_text(TeamStatus s) { return s == TeamStatus::Inactive ? "inactive" : "active"; }

const char* mode_text(TeamPermissionMode m) {
  switch (m) {
    case TeamPermissionMode::Bypass: return "bypass";
    case TeamPermissionMode::AcceptEdits: return "accept_edits";
    case TeamPermissionMode::Plan: return "plan";
  }
  // Reached only by a value outside the enumerators.
  return "bypass";
}

// A null column reads as Bypass. AcceptEdits is accepted in three spellings, though mode_text
// writes only "accept_edits".
TeamPermissionMode read_mode(const std::optional<std::string>& t) {
  if (!t) return TeamPermissionMode::Bypass;
  if (*t == "plan") return TeamPermissionMode::Plan;
  if (*t == "accept_edits" || *t == "acceptEdits" || *t == "accept-edits") return TeamPermissionMode::AcceptEdits;
  return TeamPermissionMode::Bypass;
}

// All or nothing: one entry that is not a string holding a UUID empties the whole list, so a list
// of two good ids and the number 5 gives no ids at all. The caller therefore has to tell a damaged
// list from an empty one.
std::vector<std::string> read_session_ids(std::string_view text) {
  std::vector<std::string> out;
  auto v = json::parse(text);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array()) {
    std::string c = e.is_string() ? canonical_uuid(e.as_string()) : std::string();
    if (c.empty()) return {};
    out.push_back(std::move(c));
  }
  return out;
}

// An origin reads when it is tagged "agent" with an agent id or "session" with a session id.
bool origin_reads(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return false;
  const json::Value* kind = v->find("kind");
  if (!kind || !kind->is_string()) return false;
  // Another kind leaves id_key null, which leaves id null, so the final test rejects it without a
  // separate branch.
  const char* id_key = kind->as_string() == "agent" ? "agent_id" : kind->as_string() == "session" ? "session_id" : nullptr;
  const json::Value* id = id_key ? v->find(id_key) : nullptr;
  return id && id->is_string() && !canonical_uuid(id->as_string()).empty();
}

}  // namespace

Result<void> save_team(Database& db, const TeamRecordRow& t) {
  logger(kTeamsTarget).debug("saving team to database", {daemon::kv("team_id", t.id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // Checked before anything is written, so a refused team leaves its stored row as it was. A team
  // without an origin passes.
  if (t.origin_json && !origin_reads(*t.origin_json))
    return fail_with(Error("expected value"), "failed to encode team origin");
  json::Array workers;
  for (const auto& w : t.worker_session_ids) workers.emplace_back(w);
  // A replace: nothing refers to a team's row.
  auto st = guard->conn().prepare(sql_join<TeamSql::replace>);
  if (!st) return fail_with(st, "failed to save team");
  // Designated initializers have to follow the declaration order of TeamRow. The JSON fallbacks
  // here match those load_teams uses, so a replaced value reads back without a warning.
  const TeamRow row{.id = t.id,
                    .name = t.name,
                    .leader_session_id = t.leader_session_id,
                    .worker_session_ids = json::to_compact(json::Value(std::move(workers))),
                    .status = status_text(t.status),
                    .created_at = format_time_offset(t.created_at),
                    .last_active = format_time_offset(t.last_active),
                    .project_id = t.project_id,
                    .worker_results = valid_object_or(t.worker_results_json, "{}"),
                    .final_result = t.final_result,
                    .leader_agent = valid_object_or(t.leader_agent_json, "{\"kind\":\"claude\"}"),
                    .worker_agents = valid_object_or(t.worker_agents_json, "{}"),
                    .headless = t.headless ? 1 : 0,
                    .root_dir = t.root_dir,
                    .updated_at = format_time_offset(t.updated_at),
                    .permission_mode = mode_text(t.permission_mode),
                    .worker_roles = valid_object_or(t.worker_roles_json, "{}"),
                    .leader_instructions = t.leader_instructions,
                    .worker_instructions = t.worker_instructions,
                    .worker_meta = valid_object_or(t.worker_meta_json, "{}"),
                    .queued_assignments = valid_array_or(t.queued_assignments_json),
                    .origin = t.origin_json};
  // Binding goes through the same table that produced the SQL, which keeps values and placeholders
  // in step.
  bind_row(*st, kTeamTable, row);
  if (auto r = st->run(); !r) return fail_with(r, "failed to save team");
  return {};
}

Result<std::vector<TeamRecordRow>> load_teams(Database& db) {
  auto log = logger(kTeamsTarget);
  log.debug("loading all teams from database");
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(sql_join<"SELECT ", TeamSql::columns, " FROM teams">);
  if (!st) return fail_with(st, "failed to prepare team load");
  std::vector<TeamRecordRow> out;
  // Runs for a row that could be read and appends to out; returning early leaves the team out.
  // Members are moved from raw as they are used, but raw.id is only read, because damaged names
  // the row by it.
  auto keep = [&](TeamRow raw) {
    auto damaged = [&](const char* column, std::string why, bool left_out = false) {
      report_damaged_value(kTeamTable.name, raw.id, column, Error(std::move(why)), left_out);
    };
    // An unreadable time is reported and replaced by the caller's fallback, so it never costs the
    // team its place in the result.
    auto time_of = [&](const char* column, const std::string& text, Timestamp fallback) {
      auto time = parse_time(text);
      if (!time) damaged(column, "not a time: " + text);
      return time.value_or(fallback);
    };
    // A JSON column that must hold an object (or an array); another value falls back.
    auto json_or = [&](const char* column, const std::optional<std::string>& text, json::Kind kind,
                       const char* fallback) {
      // A null column takes the fallback silently; only text that is present and of the wrong kind
      // is reported.
      if (json_of_kind(text, kind)) return *text;
      if (text) damaged(column, json_kind_fault(*text, kind).value_or("not JSON of its kind"));
      return std::string(fallback);
    };
    TeamRecordRow t;
    t.id = canonical_uuid(raw.id);
    t.leader_session_id = canonical_uuid(raw.leader_session_id);
    // The two ids are the only values with no possible fallback, so the row is dropped here and
    // reported as left out. When both are bad, the id is the one named.
    if (t.id.empty() || t.leader_session_id.empty()) {
      damaged(t.id.empty() ? "id" : "leader_session_id", "not a UUID", true);
      return;
    }
    t.name = std::move(raw.name);
    t.worker_session_ids = read_session_ids(raw.worker_session_ids);
    // An empty result is damage unless the stored text is exactly "[]", since read_session_ids
    // returns an empty list in both cases.
    if (t.worker_session_ids.empty() && raw.worker_session_ids != "[]")
      damaged("worker_session_ids", "not a JSON array of session ids: " + raw.worker_session_ids);
    t.status = raw.status == "inactive" || raw.status == "completed" || raw.status == "disbanded"
                   ? TeamStatus::Inactive
                   : TeamStatus::Active;
    t.created_at = time_of("created_at", raw.created_at, utc_now());
    t.last_active = time_of("last_active", raw.last_active, utc_now());
    if (raw.project_id) {
      std::string p = canonical_uuid(*raw.project_id);
      if (!p.empty()) t.project_id = p;
      else damaged("project_id", "not a UUID: " + *raw.project_id);
    }
    t.worker_results_json = json_or("worker_results", raw.worker_results, json::Kind::object, "{}");
    t.final_result = std::move(raw.final_result);
    t.leader_agent_json = json_or("leader_agent", raw.leader_agent, json::Kind::object, "{\"kind\":\"claude\"}");
    t.worker_agents_json = json_or("worker_agents", raw.worker_agents, json::Kind::object, "{}");
    // Null reads as false and any non-zero integer as true.
    t.headless = raw.headless && *raw.headless != 0;
    t.root_dir = std::move(raw.root_dir);
    // Must come after created_at, which is its fallback. A null column takes created_at without a
    // warning; unreadable text takes it with one.
    t.updated_at = raw.updated_at ? time_of("updated_at", *raw.updated_at, t.created_at) : t.created_at;
    t.permission_mode = read_mode(raw.permission_mode);
    t.worker_roles_json = json_or("worker_roles", raw.worker_roles, json::Kind::object, "{}");
    t.leader_instructions = std::move(raw.leader_instructions);
    t.worker_instructions = std::move(raw.worker_instructions);
    t.worker_meta_json = json_or("worker_meta", raw.worker_meta, json::Kind::object, "{}");
    t.queued_assignments_json = json_or("queued_assignments", raw.queued_assignments, json::Kind::array, "[]");
    // A malformed origin is dropped and the team kept, so the record can be saved again: save_team
    // would refuse it with that origin still in place.
    if (raw.origin) {
      if (origin_reads(*raw.origin)) t.origin_json = raw.origin;
      else
        log.warn("ignoring malformed team origin", {daemon::kv("team_id", t.id), daemon::kv("error", json_kind_fault(*raw.origin, json::Kind::object).value_or("no kind with its session or agent id"))});
    }
    out.push_back(std::move(t));
  };
  if (auto r = load_readable_rows(*st, log, "team", "failed to query teams", read_team_row, keep); !r)
    return pass_error(r);
  log.debug("loaded teams from database", {daemon::kv("count", out.size())});
  return out;
}

Result<void> delete_team(Database& db, std::string_view team_id, std::optional<Timestamp> removal_mark) {
  logger(kTeamsTarget).debug("deleting team from database", {daemon::kv("team_id", team_id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // Every early return below leaves before the commit, so the deletes and the mark take effect
  // together.
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return r;
  // All three deletes take the team id as ?1, so one helper serves them. It uses the connection
  // that holds the transaction.
  auto run = [&](Sql sql, const char* context) -> Result<void> {
    auto st = c.prepare(sql);
    if (!st) return fail_with(st, context);
    if (auto r = st->bind(1, team_id).run(); !r) return fail_with(r, context);
    return {};
  };
  if (auto r = run("DELETE FROM teams WHERE id = ?1", "failed to delete team"); !r) return r;
  if (auto r = run("DELETE FROM team_outbox WHERE team_id = ?1", "failed to clear team outbox"); !r) return r;
  if (auto r = run("DELETE FROM team_messages WHERE team_id = ?1", "failed to clear team messages"); !r) return r;
  // The upsert's WHERE compares stored texts, so it relies on format_time_nanos giving texts that
  // sort in time order. An older mark changes nothing and still counts as success.
  if (removal_mark) {
    // The store's key and text-value table, so the schema's tables stay as they are.
    auto st = c.prepare(
        "INSERT INTO metadata (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"
        " WHERE excluded.value > metadata.value");
    if (!st) return fail_with(st, "failed to keep team removal mark");
    const std::string key = std::string(kTeamRemovalKeyPrefix) + std::string(team_id);
    if (auto r = st->bind(1, key).bind(2, format_time_nanos(*removal_mark)).run(); !r)
      return fail_with(r, "failed to keep team removal mark");
  }
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit team delete");
  return {};
}

Result<std::map<std::string, Timestamp>> load_team_removal_marks(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // Compares the leading characters instead of using LIKE, where the underscore in the prefix
  // would match any character.
  auto st = guard->conn().prepare("SELECT key, value FROM metadata WHERE substr(key, 1, ?2) = ?1");
  if (!st) return fail_with(st, "failed to query team removal marks");
  // substr counts characters and size() counts bytes; they agree because the prefix is plain
  // ASCII, 13 of each. A prefix with other characters would break the match.
  st->bind(1, kTeamRemovalKeyPrefix).bind(2, static_cast<std::int64_t>(kTeamRemovalKeyPrefix.size()));
  std::map<std::string, Timestamp> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to query team removal marks");
    if (!*more) break;
    auto key = st->text(0), value = st->text(1);
    // A mark that cannot be read is passed over, unlike a failed step, which ends the load with an
    // error.
    if (!key || !value) continue;
    auto id = Uuid::parse(std::string_view(*key).substr(kTeamRemovalKeyPrefix.size()));
    auto at = parse_time(*value);
    // Keyed by the parsed id's own text, so lookups don't depend on how the key was spelled in the
    // table.
    if (id && at) out.insert_or_assign(id->to_string(), *at);
  }
  return out;
}

// The lock is held from reading the highest number to inserting the new row, so two appends
// through this function cannot take the same number. The number returned is the one
// load_team_outbox compares with after_seq.
Result<std::int64_t> append_team_outbox(Database& db, std::string_view team_id, std::string_view session_id,
                                        std::string_view from_session_id, std::string_view payload) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // Declared outside the block so that it outlives the query's statement, which ends before the
  // insert is prepared.
  std::int64_t seq = 0;
  {
    // On an empty queue MAX is null, COALESCE makes it 0 and the result is 1; with 1, 2 and 5
    // stored it is 6. Numbering starts at 1 again once delete_team has cleared the queue.
    auto st = c.prepare("SELECT COALESCE(MAX(seq), 0) + 1 FROM team_outbox WHERE team_id = ?1 AND session_id = ?2");
    if (!st) return fail_with(st, "failed to compute next outbox seq");
    auto row = st->bind(1, team_id).bind(2, session_id).step();
    if (!row) return fail_with(row, "failed to compute next outbox seq");
    // An aggregate without GROUP BY yields one row even for an empty queue, so this is only a
    // guard.
    if (!*row) return fail_with(Error("Query returned no rows"), "failed to compute next outbox seq");
    auto v = st->integer(0);
    if (!v) return fail_with(v, "failed to compute next outbox seq");
    seq = *v;
  }
  auto st = c.prepare(
      "INSERT INTO team_outbox (team_id, session_id, seq, from_session_id, payload, delivered_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return fail_with(st, "failed to insert outbox row");
  st->bind(1, team_id).bind(2, session_id).bind(3, seq).bind(4, from_session_id).bind(5, payload);
  st->bind(6, format_time_offset(utc_now()));
  if (auto r = st->run(); !r) return fail_with(r, "failed to insert outbox row");
  return seq;
}

// after_seq is exclusive: with 1 to 4 stored, 2 returns 3 and 4, and 0 returns the whole queue.
// Reading removes nothing, so the same call can be repeated.
Result<std::vector<InboxEntry>> load_team_outbox(Database& db, std::string_view team_id, std::string_view session_id,
                                                 std::int64_t after_seq) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT seq, from_session_id, payload, delivered_at FROM team_outbox WHERE team_id = ?1 AND session_id = ?2"
      " AND seq > ?3 ORDER BY seq ASC");
  if (!st) return fail_with(st, "failed to prepare outbox query");
  st->bind(1, team_id).bind(2, session_id).bind(3, after_seq);
  std::vector<InboxEntry> out;
  // Separates a query that fails at its first step, which gets the context text, from a later
  // failure, which is passed on unchanged.
  bool first = true;
  for (;;) {
    auto more = st->step();
    if (!more) return first ? fail_with(more, "failed to query outbox") : pass_error(more);
    first = false;
    if (!*more) break;
    auto seq = st->integer(0);
    auto from = st->text(1), payload = st->text(2), at = st->text(3);
    if (!seq) return pass_error(seq);
    // Checked in column order, so the first unreadable column is the error returned.
    for (auto* r : {&from, &payload, &at})
      if (!*r) return pass_error(*r);
    InboxEntry e;
    e.seq = *seq;
    // A malformed id or time ends the load with an error instead of skipping the entry, so the
    // caller never gets a queue with a silent gap.
    auto from_id = stored_uuid(*from, "malformed from_session_id in team_outbox");
    if (!from_id) return pass_error(from_id);
    e.from_session_id = std::move(*from_id);
    auto t = stored_time(*at, "malformed delivered_at in team_outbox");
    if (!t) return pass_error(t);
    e.delivered_at = *t;
    e.payload = std::move(*payload);
    out.push_back(std::move(e));
  }
  return out;
}

Result<void> insert_team_message(Database& db, std::string_view team_id, const TeamAgentMessage& m) {
  return run_locked(
      db.writer(),
      "INSERT INTO team_messages (message_id, team_id, from_session_id, to_session_id, payload, sent_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      "failed to insert team message", [&](Statement& s) {
        s.bind(1, m.id).bind(2, team_id).bind(3, m.from_session_id).bind(4, m.to_session_id).bind(5, m.payload);
        s.bind(6, format_time_offset(m.sent_at));
      });
}

// Sorting compares the stored sent_at texts, and rowid settles equal ones. As with the outbox, one
// malformed row fails the whole load.
Result<std::vector<TeamAgentMessage>> load_team_messages(Database& db, std::string_view team_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT message_id, from_session_id, to_session_id, payload, sent_at FROM team_messages WHERE team_id = ?1"
      " ORDER BY sent_at ASC, rowid ASC");
  if (!st) return fail_with(st, "failed to prepare team message query");
  st->bind(1, team_id);
  std::vector<TeamAgentMessage> out;
  bool first = true;
  for (;;) {
    auto more = st->step();
    if (!more) return first ? fail_with(more, "failed to query team messages") : pass_error(more);
    first = false;
    if (!*more) break;
    auto id = st->text(0), from = st->text(1), payload = st->text(3), at = st->text(4);
    // A null recipient is a valid value here, so the outer result tells a failed read from a null
    // column, and the inner optional tells null from text.
    auto to = st->opt_text(2);
    // The recipient has another type and cannot share a pointer list with the rest; splitting the
    // checks around it keeps errors in column order.
    for (auto* r : {&id, &from}) if (!*r) return pass_error(*r);
    if (!to) return pass_error(to);
    for (auto* r : {&payload, &at}) if (!*r) return pass_error(*r);
    TeamAgentMessage m;
    auto message_id = stored_uuid(*id, "malformed message_id in team_messages");
    if (!message_id) return pass_error(message_id);
    m.id = std::move(*message_id);
    auto from_id = stored_uuid(*from, "malformed from_session_id in team_messages");
    if (!from_id) return pass_error(from_id);
    m.from_session_id = std::move(*from_id);
    // Only a recipient that is present has to be a UUID; a null one leaves to_session_id empty.
    if (*to) {
      auto to_id = stored_uuid(**to, "malformed to_session_id in team_messages");
      if (!to_id) return pass_error(to_id);
      m.to_session_id = std::move(*to_id);
    }
    auto t = stored_time(*at, "malformed sent_at in team_messages");
    if (!t) return pass_error(t);
    m.sent_at = *t;
    m.payload = std::move(*payload);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace wendro::db
