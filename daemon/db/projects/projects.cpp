/*
 * Saves projects as rows and loads them back, strict on the way in and lenient on the way out. A
 * save refuses workspace or repository settings that are no JSON object. A load goes through two
 * stages: read_project_row checks column types, then a callback parses the values, dropping a bad
 * optional value but keeping the project. Deleting a project removes its sessions in the same
 * transaction. Each function holds the writer lock while it works on the database.
 */
#include "daemon/db/projects/projects.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/tables/readable_rows.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// All or nothing: one value that is no string empties the whole map, so {"a":"x","b":1} gives no
// users rather than just a. Text that is not a JSON object gives an empty map too.
std::map<std::string, std::string> read_run_as(std::string_view text) {
  std::map<std::string, std::string> out;
  auto v = json::parse(text);
  if (!v || !v->is_object()) return out;
  for (const auto& m : v->as_object()) {
    if (!m.value.is_string()) return {};
    out[m.key] = m.value.as_string();
  }
  return out;
}

// A project row as stored text, before its ids, times and JSON are parsed. read_project_row fills
// it by position, so members and initializers must keep the same order; many share a type, and a
// swap would still compile.
struct RawProjectRow {
  std::string id, name, working_dir, created_at;
  std::optional<std::string> description, last_active, node_id, updated_at, default_shell, repo_link, workspace;
  std::string run_as_users = "{}";  // kept when the column does not read
};

// Columns id, name, description, working_dir, created_at, last_active, node_id, run_as_users,
// updated_at, default_shell, repo_link, workspace. Of several unreadable columns, the first in
// the order of the struct's members is the error.
Result<RawProjectRow> read_project_row(const Statement& st) {
  auto id = st.text(0), name = st.text(1), dir = st.text(3), created = st.text(4);
  auto description = st.opt_text(2), last_active = st.opt_text(5), node = st.opt_text(6), updated = st.opt_text(8),
       shell = st.opt_text(9), repo = st.opt_text(10), workspace = st.opt_text(11);
  for (auto* r : {&id, &name, &dir, &created})
    if (!*r) return pass_error(*r);
  for (auto* r : {&description, &last_active, &node, &updated, &shell, &repo, &workspace})
    if (!*r) return pass_error(*r);
  RawProjectRow raw{std::move(*id), std::move(*name), std::move(*dir), std::move(*created), std::move(*description),
                    std::move(*last_active), std::move(*node), std::move(*updated), std::move(*shell),
                    std::move(*repo), std::move(*workspace)};
  // The one column whose failed read is forgiven: the default "{}" stays, which read_run_as turns
  // into no users.
  if (auto run_as = st.text(7)) raw.run_as_users = std::move(*run_as);
  return raw;
}

}  // namespace

Result<void> save_project(Database& db, const ProjectRow& p) {
  logger(kProjectsTarget).debug("saving project to database", {daemon::kv("project_id", p.id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  json::Object run_as;
  for (const auto& [node, user] : p.run_as_users) run_as.push_back({node, json::Value(user)});
  // Both JSON texts are checked before the statement is prepared, so a refused save leaves the
  // stored row as it was.
  if (p.workspace_json && !is_json_of(*p.workspace_json, json::Kind::object))
    return fail_with(Error("expected value"), "failed to encode the project's workspace settings");
  if (p.repo_link_json && !is_json_of(*p.repo_link_json, json::Kind::object))
    return fail_with(Error("expected value"), "failed to encode the project's repository link");
  // The conflict clause updates the row where it is; a REPLACE would delete it first, which can
  // set off foreign key actions on rows that refer to it. A new column has to be added to the
  // column list, the values and the update list, or later saves would keep its old value.
  auto st = guard->conn().prepare(
      "INSERT INTO projects (id, name, description, working_dir, created_at, last_active, node_id, run_as_users,"
      " updated_at, default_shell, repo_link, workspace) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
      " ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description,"
      " working_dir = excluded.working_dir, created_at = excluded.created_at, last_active = excluded.last_active,"
      " node_id = excluded.node_id, run_as_users = excluded.run_as_users, updated_at = excluded.updated_at,"
      " default_shell = excluded.default_shell, repo_link = excluded.repo_link, workspace = excluded.workspace");
  if (!st) return fail_with(st, "failed to save project");
  st->bind(1, p.id).bind(2, p.name).bind(3, p.description).bind(4, p.working_dir);
  st->bind(5, format_time_offset(p.created_at)).bind(6, format_optional_time_offset(p.last_active));
  st->bind(7, p.node_id);
  st->bind(8, json::to_compact(json::Value(std::move(run_as)))).bind(9, format_time_offset(p.updated_at));
  st->bind(10, p.default_shell).bind(11, p.repo_link_json).bind(12, p.workspace_json);
  if (auto r = st->run(); !r) return fail_with(r, "failed to save project");
  return {};
}

Result<void> save_project_last_active(Database& db, std::string_view id, Timestamp last_active) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // An id with no row matches nothing, which SQL does not treat as an error.
  auto st = guard->conn().prepare("UPDATE projects SET last_active = ?1 WHERE id = ?2");
  if (!st) return fail_with(st, "failed to save project last_active");
  st->bind(1, format_time_offset(last_active)).bind(2, std::string(id));
  if (auto r = st->run(); !r) return fail_with(r, "failed to save project last_active");
  return {};
}

Result<std::vector<ProjectRow>> load_projects(Database& db) {
  auto log = logger(kProjectsTarget);
  log.debug("loading all projects from database");
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT id, name, description, working_dir, created_at, last_active, node_id, run_as_users, updated_at,"
      " default_shell, repo_link, workspace FROM projects");
  if (!st) return fail_with(st, "failed to prepare project load");
  std::vector<ProjectRow> out;
  // Turns one raw row into a ProjectRow. Leaving before the push_back drops the project, and only
  // an id that is no UUID does that.
  auto keep = [&](RawProjectRow raw) {
    ProjectRow p;
    p.id = canonical_uuid(raw.id);
    if (p.id.empty()) return;
    // A creation time that does not parse becomes the time of this load, so it changes from load
    // to load until the project is saved.
    p.created_at = parse_time(raw.created_at).value_or(utc_now());
    if (raw.last_active) p.last_active = parse_time(*raw.last_active);
    // Needs created_at settled first, since that stands in for an update time that is missing or
    // does not parse.
    p.updated_at = raw.updated_at ? parse_time(*raw.updated_at).value_or(p.created_at) : p.created_at;
    if (raw.node_id) {
      std::string n = canonical_uuid(*raw.node_id);
      if (!n.empty()) p.node_id = n;
    }
    p.run_as_users = read_run_as(raw.run_as_users);
    // An empty shell text counts as none set.
    if (raw.default_shell && !raw.default_shell->empty()) p.default_shell = *raw.default_shell;
    // The stored text is passed on as it is, not encoded again; the check only asks for a JSON
    // object. A bad value costs the link, not the project.
    if (raw.repo_link) {
      if (auto fault = json_kind_fault(*raw.repo_link, json::Kind::object))
        log.warn("dropping an unreadable project repository link", {daemon::kv("project_id", p.id), daemon::kv("error", *fault)});
      else
        p.repo_link_json = *raw.repo_link;
    }
    if (raw.workspace) {
      if (auto fault = json_kind_fault(*raw.workspace, json::Kind::object))
        log.warn("unreadable project workspace settings, using the defaults", {daemon::kv("project_id", p.id), daemon::kv("error", *fault)});
      else
        p.workspace_json = *raw.workspace;
    }
    p.name = std::move(raw.name);
    p.description = std::move(raw.description);
    p.working_dir = std::move(raw.working_dir);
    out.push_back(std::move(p));
  };
  if (auto r = load_readable_rows(*st, log, "project", "failed to query projects", read_project_row, keep); !r)
    return pass_error(r);
  log.debug("loaded projects from database", {daemon::kv("count", out.size())});
  return out;
}

Result<void> delete_project_cascade(Database& db, std::string_view id) {
  logger(kProjectsTarget).debug("deleting project and its sessions from database", {daemon::kv("project_id", id)});
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // Declared after the lock guard and so destroyed before it: whatever the transaction does when
  // it ends happens while the writer is still held.
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to begin transaction");
  auto delete_by_id = [&](Sql sql, const char* context) -> Result<void> {
    auto st = c.prepare(sql);
    if (!st) return fail_with(st, context);
    if (auto r = st->bind(1, id).run(); !r) return fail_with(r, context);
    return {};
  };
  // Sessions go before the project they refer to, an order that also suits a foreign key between
  // the two. An early return leaves before the commit that would make either delete last.
  if (auto r = delete_by_id("DELETE FROM sessions WHERE project_id = ?1", "failed to delete sessions for project"); !r)
    return r;
  if (auto r = delete_by_id("DELETE FROM projects WHERE id = ?1", "failed to delete project"); !r) return r;
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to commit project cascade delete");
  return {};
}

// Gives nothing once delete_project_cascade has run, so a caller that needs these ids has to ask
// for them before the delete.
Result<std::vector<std::string>> session_ids_for_project(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT id FROM sessions WHERE project_id = ?1");
  if (!st) return fail_with(st, "failed to prepare session_ids_for_project query");
  st->bind(1, id);
  return collect_session_ids(*st);
}

}  // namespace wendro::db
