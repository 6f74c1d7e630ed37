// Changing a team as a whole: its settings and its end (sessions, workspaces, record, rows).
// A fresh conversation for its leader: team_leader_refresh.cpp.

#include <boost/asio/post.hpp>

#include "daemon/change_history/record_change.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_team/members/start.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "daemon/session_team/members/worker_workspace.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::team_handlers");
  return l;
}

// The team's rows (its messages and inboxes too) and a cluster removal's mark, off the
// request; a failure only warns.
void delete_team_in_background(const db::DatabaseHandle& db, const std::string& team_id,
                               std::optional<Timestamp> removal_mark) {
  if (auto deleted = db::delete_team(*db, team_id, removal_mark); !deleted)
    log().warn("failed to delete team from DB", {kv("team_id", team_id), kv("error", deleted.error().to_string())});
}

// The user's change in the node's change history, on the blocking pool once the team's own
// change is made; without a store nothing is kept, and a failure only warns there.
asio::awaitable<void> note_team_change(const SessionTeamServices& s, ChangeAction action, std::string summary,
                                       const Team& before, const Team* after) {
  if (!s.db || !s.blocking) co_return;
  const change_history::ChangeNote note{.kind = ChangeKind::Team,
                                        .action = action,
                                        .target_id = before.id.to_string(),
                                        .target_name = after ? after->name : before.name,
                                        .actor = "user",
                                        .summary = std::move(summary)};
  co_await run_blocking(*s.blocking, [&] {
    change_history::record_change_history(s.db.get(), note, &before, after);
    return true;
  });
}

// A blank text clears the field; any other is kept as sent.
void set_or_clear(std::optional<std::string>& field, const std::optional<std::string>& given) {
  if (!given) return;
  if (text::trim_space(*given).empty()) field.reset();
  else field = *given;
}

}  // namespace

asio::awaitable<Replies> handle_update_team(const SessionTeamServices& s, const client_message::UpdateTeam& request) {
  std::optional<Team> before;
  const std::function<void(Team&)> change = [&](Team& team) {
    before = team;
    if (request.name) {
      auto name = text::trim_space(*request.name);
      if (!name.empty()) team.name = std::string(name);
    }
    set_or_clear(team.leader_instructions, request.leader_instructions);
    set_or_clear(team.worker_instructions, request.worker_instructions);
    set_or_clear(team.final_result, request.summary);
    if (request.permission_mode) team.permission_mode = *request.permission_mode;
    team.updated_at = Timestamp::now();
  };
  auto stored = co_await update_team_record(s, request.team_id, change);
  if (!stored) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  // The texts typed in front of each member turn; a team with none is dropped from the table.
  s.sessions->set_team_instructions(stored->id.to_string(), {stored->leader_instructions, stored->worker_instructions});
  co_await note_team_change(s, ChangeAction::Updated, "edited", *before, &*stored);
  co_return Replies{ServerMessage::make(server_message::TeamUpdated{*stored})};
}

asio::awaitable<Replies> handle_delete_team(const SessionTeamServices& s, const Uuid& team_id) {
  const auto lock = s.teams->lock_of(team_id);
  auto guard = co_await TeamLockGuard::acquire(lock);
  auto found = find_team(s, team_id);
  if (!found) co_return Replies{server::error_reply(team_not_found(team_id))};
  const Team& team = *found;
  std::optional<std::string> root = team.root_dir;
  if (!team.headless && !team.leader_session_id.is_nil()) {
    root = session_working_dir(*s.sessions, team.leader_session_id);
    co_await session::kill_local_session(*s.sessions, team.leader_session_id, *s.blocking, s.db);
  }
  for (const auto& worker : team.worker_session_ids)
    co_await session::kill_local_session(*s.sessions, worker, *s.blocking, s.db);
  if (root) {
    const auto run_as = team_run_as(s, team.project_id);
    co_await run_blocking(*s.blocking, [&] {
      for (const auto& worker : team.worker_session_ids) remove_worker_workspace(*root, worker, run_as);
      return true;
    });
  }
  // Written while the team still exists, with the team as it was found.
  co_await note_team_change(s, ChangeAction::Deleted, "deleted", team, nullptr);
  const auto removal_mark = co_await forget_team(s, team_id);
  s.sessions->set_team_instructions(team_id.to_string(), {});
  if (s.db && s.blocking)
    asio::post(*s.blocking, [db = s.db, id = team_id.to_string(), removal_mark] {
      delete_team_in_background(db, id, removal_mark);
    });
  co_return Replies{ServerMessage::make(server_message::TeamDeleted{team_id})};
}

}  // namespace wendro::daemon::session_team
