#include "daemon/db/teams/teams.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/readable_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/teams/team_rows.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

bool json_of_kind(const std::optional<std::string>& text, json::Kind kind) { return text && is_json_of(*text, kind); }

std::string object_or_empty(const std::optional<std::string>& text) {
  return json_of_kind(text, json::Kind::object) ? *text : std::string("{}");
}

std::string array_or_empty(const std::optional<std::string>& text) {
  return json_of_kind(text, json::Kind::array) ? *text : std::string("[]");
}

std::string valid_object_or(std::string_view text, const char* fallback) {
  return is_json_of(text, json::Kind::object) ? std::string(text) : std::string(fallback);
}

std::string valid_array_or(std::string_view text) {
  return is_json_of(text, json::Kind::array) ? std::string(text) : std::string("[]");
}

const char* status_text(TeamStatus s) { return s == TeamStatus::Inactive ? "inactive" : "active"; }

const char* mode_text(TeamPermissionMode m) {
  switch (m) {
    case TeamPermissionMode::Bypass: return "bypass";
    case TeamPermissionMode::AcceptEdits: return "accept_edits";
    case TeamPermissionMode::Plan: return "plan";
  }
  return "bypass";
}

TeamPermissionMode read_mode(const std::optional<std::string>& t) {
  if (!t) return TeamPermissionMode::Bypass;
  if (*t == "plan") return TeamPermissionMode::Plan;
  if (*t == "accept_edits" || *t == "acceptEdits" || *t == "accept-edits") return TeamPermissionMode::AcceptEdits;
  return TeamPermissionMode::Bypass;
}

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
  const char* id_key = kind->as_string() == "agent" ? "agent_id" : kind->as_string() == "session" ? "session_id" : nullptr;
  const json::Value* id = id_key ? v->find(id_key) : nullptr;
  return id && id->is_string() && !canonical_uuid(id->as_string()).empty();
}

}  // namespace

Result<void> save_team(Database& db, const TeamRecordRow& t) {
  logger(kTeamsTarget).debug("saving team to database", {daemon::kv("team_id", t.id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  if (t.origin_json && !origin_reads(*t.origin_json))
    return fail_with(Error("expected value"), "failed to encode team origin");
  json::Array workers;
  for (const auto& w : t.worker_session_ids) workers.emplace_back(w);
  auto st = guard->conn().prepare(
      "INSERT OR REPLACE INTO teams (id, name, leader_session_id, worker_session_ids, status, created_at, last_active,"
      " project_id, worker_results, final_result, leader_agent, worker_agents, headless, root_dir, updated_at,"
      " permission_mode, worker_roles, leader_instructions, worker_instructions, worker_meta, queued_assignments,"
      " origin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,"
      " ?21, ?22)");
  if (!st) return fail_with(st, "failed to save team");
  st->bind(1, t.id).bind(2, t.name).bind(3, t.leader_session_id).bind(4, json::to_compact(json::Value(std::move(workers))));
  st->bind(5, status_text(t.status)).bind(6, format_time_offset(t.created_at)).bind(7, format_time_offset(t.last_active));
  st->bind(8, t.project_id).bind(9, valid_object_or(t.worker_results_json, "{}")).bind(10, t.final_result);
  st->bind(11, valid_object_or(t.leader_agent_json, "{\"kind\":\"claude\"}"));
  st->bind(12, valid_object_or(t.worker_agents_json, "{}")).bind(13, t.headless ? 1 : 0).bind(14, t.root_dir);
  st->bind(15, format_time_offset(t.updated_at)).bind(16, mode_text(t.permission_mode));
  st->bind(17, valid_object_or(t.worker_roles_json, "{}")).bind(18, t.leader_instructions);
  st->bind(19, t.worker_instructions).bind(20, valid_object_or(t.worker_meta_json, "{}"));
  st->bind(21, valid_array_or(t.queued_assignments_json)).bind(22, t.origin_json);
  if (auto r = st->run(); !r) return fail_with(r, "failed to save team");
  return {};
}

Result<std::vector<TeamRecordRow>> load_teams(Database& db) {
  auto log = logger(kTeamsTarget);
  log.debug("loading all teams from database");
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT id, name, leader_session_id, worker_session_ids, status, created_at, last_active, project_id,"
      " worker_results, final_result, leader_agent, worker_agents, headless, root_dir, updated_at, permission_mode,"
      " worker_roles, leader_instructions, worker_instructions, worker_meta, queued_assignments, origin FROM teams");
  if (!st) return fail_with(st, "failed to prepare team load");
  std::vector<TeamRecordRow> out;
  auto keep = [&](TeamRow raw) {
    TeamRecordRow t;
    t.id = canonical_uuid(raw.id);
    t.leader_session_id = canonical_uuid(raw.leader_session_id);
    if (t.id.empty() || t.leader_session_id.empty()) return;
    t.name = std::move(raw.name);
    t.worker_session_ids = read_session_ids(raw.worker_session_ids);
    t.status = raw.status == "inactive" || raw.status == "completed" || raw.status == "disbanded"
                   ? TeamStatus::Inactive
                   : TeamStatus::Active;
    t.created_at = parse_time(raw.created_at).value_or(utc_now());
    t.last_active = parse_time(raw.last_active).value_or(utc_now());
    if (raw.project_id) {
      std::string p = canonical_uuid(*raw.project_id);
      if (!p.empty()) t.project_id = p;
    }
    t.worker_results_json = object_or_empty(raw.worker_results);
    t.final_result = std::move(raw.final_result);
    t.leader_agent_json = json_of_kind(raw.leader_agent, json::Kind::object) ? raw.leader_agent
                                                                              : std::string("{\"kind\":\"claude\"}");
    t.worker_agents_json = object_or_empty(raw.worker_agents);
    t.headless = raw.headless && *raw.headless != 0;
    t.root_dir = std::move(raw.root_dir);
    t.updated_at = raw.updated_at ? parse_time(*raw.updated_at).value_or(t.created_at) : t.created_at;
    t.permission_mode = read_mode(raw.permission_mode);
    t.worker_roles_json = object_or_empty(raw.worker_roles);
    t.leader_instructions = std::move(raw.leader_instructions);
    t.worker_instructions = std::move(raw.worker_instructions);
    t.worker_meta_json = object_or_empty(raw.worker_meta);
    t.queued_assignments_json = array_or_empty(raw.queued_assignments);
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

Result<void> delete_team(Database& db, std::string_view team_id) {
  logger(kTeamsTarget).debug("deleting team from database", {daemon::kv("team_id", team_id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return r;
  auto run = [&](Sql sql, const char* context) -> Result<void> {
    auto st = c.prepare(sql);
    if (!st) return fail_with(st, context);
    if (auto r = st->bind(1, team_id).run(); !r) return fail_with(r, context);
    return {};
  };
  if (auto r = run("DELETE FROM teams WHERE id = ?1", "failed to delete team"); !r) return r;
  if (auto r = run("DELETE FROM team_outbox WHERE team_id = ?1", "failed to clear team outbox"); !r) return r;
  if (auto r = run("DELETE FROM team_messages WHERE team_id = ?1", "failed to clear team messages"); !r) return r;
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit team delete");
  return {};
}

Result<std::int64_t> append_team_outbox(Database& db, std::string_view team_id, std::string_view session_id,
                                        std::string_view from_session_id, std::string_view payload) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  std::int64_t seq = 0;
  {
    auto st = c.prepare("SELECT COALESCE(MAX(seq), 0) + 1 FROM team_outbox WHERE team_id = ?1 AND session_id = ?2");
    if (!st) return fail_with(st, "failed to compute next outbox seq");
    auto row = st->bind(1, team_id).bind(2, session_id).step();
    if (!row) return fail_with(row, "failed to compute next outbox seq");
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
  bool first = true;
  for (;;) {
    auto more = st->step();
    if (!more) return first ? fail_with(more, "failed to query outbox") : pass_error(more);
    first = false;
    if (!*more) break;
    auto seq = st->integer(0);
    auto from = st->text(1), payload = st->text(2), at = st->text(3);
    if (!seq) return pass_error(seq);
    for (auto* r : {&from, &payload, &at})
      if (!*r) return pass_error(*r);
    InboxEntry e;
    e.seq = *seq;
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
    auto to = st->opt_text(2);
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
