/*
 * Carries out project updates and deletions across the in-memory table, the database, the change
 * record and the replication hooks. An update is assembled on a local copy, so a refusal at any
 * check leaves the stored project as it was; only then are the table, the database and the peers
 * given the result. A deletion ends the sessions first, then clears the database and finally the
 * table. Database failures are logged and do not turn the reply into an error.
 */
#include "daemon/project/edits.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/project/checks.hpp"
#include "daemon/project/handlers.hpp"
#include "protocol/layout/layout_checks.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::project {

namespace cm = client_message;
namespace sm = server_message;

namespace {

const Log& project_log() {
  static const Log log("wendro_daemon::server::project_handlers");
  return log;
}

// Text of only whitespace becomes none, which is how a client clears an optional field.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = text::trim_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

ServerMessage error_reply(std::string message) { return ServerMessage::make(sm::Error{std::move(message)}); }

boost::asio::awaitable<ServerMessage> update_project(const ProjectServices& s, cm::UpdateProject request) {
  std::optional<std::optional<ProjectRepoLink>> link;  // outer: sent; inner: none clears
  // Three cases: a field not sent leaves `link` empty and the old link stays; one sent without a
  // value stores an inner none, which clears it; a text must parse as a repository slug or the
  // update is refused.
  if (request.repo_link.given()) {
    if (!request.repo_link.value) {
      link.emplace(std::nullopt);
    } else {
      auto normalized = parse_repository_slug(*request.repo_link.value);
      if (!normalized) co_return error_reply(normalized.error().message());
      link.emplace(*normalized);
    }
  }
  auto found = find_project(s, request.project_id);
  if (!found) co_return error_reply(fmt::format("project {} not found", request.project_id.to_string()));
  // The untouched copy is kept for the change record, which takes both states.
  const Project before = to_project(*found);
  Project p = before;
  if (request.name) p.name = *request.name;
  // A blank description clears the old one, while a name is taken exactly as sent.
  if (request.description) p.description = trimmed_or_none(request.description);
  if (request.working_dir) p.working_dir = *request.working_dir;
  if (request.node_id) {
    auto parsed = Uuid::parse(*request.node_id);
    // A sent id that does not parse, such as an empty text, removes the project's node.
    p.node_id = parsed ? std::optional(*parsed) : std::nullopt;
  }
  if (request.run_as_users) {
    // `p.run_as_users` still holds the old map here, so the check must come before the assignment
    // below.
    if (auto refused = refuse_factory_run_as_users(*request.run_as_users, &p.run_as_users))
      co_return error_reply(std::move(*refused));
    p.run_as_users = *request.run_as_users;
  }
  if (request.default_shell) p.default_shell = trimmed_or_none(request.default_shell);
  if (link) p.repo_link = *link;
  if (request.layouts) {
    // A set that breaks a layout rule is refused whole: nothing of the update is stored.
    if (auto checked = validate_workspace_layouts(*request.layouts); !checked)
      co_return error_reply("invalid workspace layouts: " + checked.error().message());
    apply_workspace_layouts(*request.layouts, p.workspace);
  }
  db::ProjectRow row = to_row(p);
  {
    // The lock covers only the table write and is released before the coroutine can suspend.
    std::unique_lock guard(*s.lock);
    s.projects->insert_or_assign(row.id, row);
  }
  // Not a conditional expression: GCC 12 mishandles a co_await inside one.
  Result<void> saved;
  // The lambda refers to locals of this coroutine, which stay alive because the call is awaited.
  if (s.blocking) saved = co_await run_blocking(*s.blocking, [&] { return store_project(s, row); });
  else saved = store_project(s, row);
  // The table already holds the new row, so the update goes on and the client still receives the
  // changed project.
  if (!saved)
    project_log().warn("failed to persist updated project",
                       {log::kv("project_id", row.id), log::kv("error", saved.error().to_string())});
  if (s.record_change && s.db) {
    if (s.blocking) co_await run_blocking(*s.blocking, [&] {
      s.record_change(before, &p);
      return true;
    });
    else s.record_change(before, &p);
  }
  project_log().info("update_project: project updated successfully", {log::kv("project_id", row.id)});
  if (s.replicate) s.replicate(p);
  co_return ServerMessage::make(sm::ProjectUpdated{std::move(p)});
}

boost::asio::awaitable<std::vector<ServerMessage>> delete_project(const ProjectServices& s, cm::DeleteProject request) {
  const Uuid id = request.project_id;
  project_log().info("delete_project: received request", {log::kv("project_id", id.to_string())});
  if (id == scratch_project_id() || id == notes_project_id())
    co_return std::vector<ServerMessage>{error_reply("built-in projects cannot be deleted")};
  std::vector<ServerMessage> replies;
  // Read before anything is removed, since the change record below needs the old project. An
  // unknown id gives none here, and the deletion still runs and is confirmed.
  const std::optional<db::ProjectRow> stored_row = find_project(s, id);
  std::vector<Uuid> ended;
  // Running sessions are ended before their stored data is deleted.
  if (s.end_project_sessions) ended = co_await s.end_project_sessions(id);
  for (const auto& session : ended) replies.push_back(ServerMessage::make(sm::SessionKilled{session}));
  if (s.db && s.blocking) {
    const std::string key = id.to_string();
    // The ids are read before the cascade delete. Those already in `ended` are skipped, so each
    // session is announced once: with A ended and A and B stored, the replies name A, then B.
    auto stored = co_await run_blocking(*s.blocking, [&] { return db::session_ids_for_project(*s.db, key); });
    if (stored)
      for (const auto& text : *stored)
        if (auto parsed = Uuid::parse(text); parsed && std::find(ended.begin(), ended.end(), *parsed) == ended.end())
          replies.push_back(ServerMessage::make(sm::SessionKilled{*parsed}));
    auto removed = co_await run_blocking(*s.blocking, [&] { return db::delete_project_cascade(*s.db, key); });
    if (!removed)
      project_log().warn("failed to cascade-delete project from database",
                         {log::kv("project_id", key), log::kv("error", removed.error().to_string())});
    // A null second argument marks the project as gone; an update passes the new state there.
    if (stored_row && s.record_change) {
      const Project before = to_project(*stored_row);
      co_await run_blocking(*s.blocking, [&] {
        s.record_change(before, nullptr);
        return true;
      });
    }
  }
  {
    std::unique_lock guard(*s.lock);
    s.projects->erase(id.to_string());
  }
  // `replies` holds only the session messages at this point, so its size is their count; the
  // deletion reply is added afterwards.
  project_log().info("delete_project: project deleted successfully",
                     {log::kv("project_id", id.to_string()), log::kv("sessions_killed", replies.size())});
  if (s.replicate_removal) s.replicate_removal(id);
  replies.push_back(ServerMessage::make(sm::ProjectDeleted{id}));
  co_return replies;
}

}  // namespace wendro::daemon::project
