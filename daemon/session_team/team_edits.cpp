// Changing a team as a whole: its settings, its end (sessions, workspaces, record, rows) and a
// fresh conversation for its leader.

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/agent_program/sdk_input.hpp"
#include "daemon/session/session_kill.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_team/team_members.hpp"
#include "daemon/session_team/team_requests.hpp"
#include "daemon/session_team/worker_workspace.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

const Log& log() {
  // Built on first use and shared by coroutines and pool threads; a local static is initialised
  // once even when they race.
  static const Log l("wendro_daemon::server::team_handlers");
  return l;
}

// The team's rows (its messages and inboxes too), off the request; a failure only warns.
void delete_team_in_background(const db::DatabaseHandle& db, const std::string& team_id) {
  if (auto deleted = db::delete_team(*db, team_id); !deleted)
    log().warn("failed to delete team from DB", {kv("team_id", team_id), kv("error", deleted.error().to_string())});
}

// Five seconds after the request the leader's conversation is reset and the prompt sent.
// The caller keeps the arguments alive until it ends.
asio::awaitable<void> refresh_leader_context(const std::shared_ptr<SessionManager>& sessions, boost::asio::thread_pool* pool,
                                             const Uuid& leader, const std::string& prompt) {
  wendro::Timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(kLeaderRefreshDelayMs));
  co_await timer.async_wait(asio::use_awaitable);
  // The reset comes before the prompt, since the other order would clear the prompt along with the
  // old conversation. If it fails, no prompt is sent. Both calls run on the pool to keep the event
  // loop free.
  auto reset = co_await run_blocking(*pool, [&] { return session::reset_agent_context(*sessions, leader); });
  if (!reset) {
    log().warn("leader context refresh failed", {kv("session_id", leader.to_string()), kv("error", reset.error().to_string())});
    co_return;
  }
  auto sent = co_await run_blocking(*pool, [&] { return session::send_input_text(*sessions, leader, prompt); });
  if (!sent)
    log().error("leader context was reset but the carryover prompt could not be delivered",
                {kv("session_id", leader.to_string()), kv("error", sent.error().to_string())});
}

// A blank text clears the field; any other is kept as sent.
void set_or_clear(std::optional<std::string>& field, const std::optional<std::string>& given) {
  // An absent text leaves the field alone, and the trimmed form serves the blank test only: two
  // spaces clear the field, while " be brief " is stored with its spaces.
  if (!given) return;
  if (text::trim_space(*given).empty()) field.reset();
  else field = *given;
}

}  // namespace

asio::awaitable<Replies> handle_update_team(const SessionTeamServices& s, const client_message::UpdateTeam& request) {
  // A named local, so that the callback outlives the co_await on update_team_record below.
  const std::function<void(Team&)> change = [&](Team& team) {
    if (request.name) {
      // A blank name is ignored, where a blank instruction clears its field, so an update cannot
      // leave a team nameless. " Core " is stored as "Core".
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
  co_return Replies{ServerMessage::make(server_message::TeamUpdated{*stored})};
}

asio::awaitable<Replies> handle_delete_team(const SessionTeamServices& s, const Uuid& team_id) {
  const auto lock = s.teams->lock_of(team_id);
  // Taken before the lookup and held to the end. On a standalone node a second delete of the same
  // team waits here, then finds no record and gets the not-found reply.
  auto guard = co_await TeamLockGuard::acquire(lock);
  auto found = find_team(s, team_id);
  if (!found) co_return Replies{server::error_reply(team_not_found(team_id))};
  const Team& team = *found;
  std::optional<std::string> root = team.root_dir;
  // A led team's workspaces are looked for under its leader's working directory, asked for before
  // the kill while the session is still there. A headless team keeps the recorded root_dir and has
  // no leader to stop.
  if (!team.headless && !team.leader_session_id.is_nil()) {
    root = session_working_dir(*s.sessions, team.leader_session_id);
    co_await session::kill_local_session(*s.sessions, team.leader_session_id, *s.blocking, s.db);
  }
  for (const auto& worker : team.worker_session_ids)
    co_await session::kill_local_session(*s.sessions, worker, *s.blocking, s.db);
  // Workspaces are removed after the worker kills have been awaited, so that agents are not still
  // working in them. Without a root this step is skipped.
  if (root) {
    const auto run_as = team_run_as(s, team.project_id);
    co_await run_blocking(*s.blocking, [&] {
      for (const auto& worker : team.worker_session_ids) remove_worker_workspace(*root, worker, run_as);
      return true;
    });
  }
  s.teams->remove(team_id);
  s.sessions->set_team_instructions(team_id.to_string(), {});
  // The task owns copies of the database handle and the id, because this coroutine may have ended
  // when it runs.
  if (s.db && s.blocking)
    asio::post(*s.blocking, [db = s.db, id = team_id.to_string()] { delete_team_in_background(db, id); });
  co_return Replies{ServerMessage::make(server_message::TeamDeleted{team_id})};
}

Replies handle_refresh_team_leader(const SessionTeamServices& s, const client_message::RefreshTeamLeader& request) {
  auto team = find_team(s, request.team_id);
  if (!team) return Replies{server::error_reply(team_not_found(request.team_id))};
  if (team->headless || team->leader_session_id.is_nil())
    return Replies{server::error_reply("this team has no Wendro leader session to refresh")};
  const auto leader = team->leader_session_id;
  // Checked at the request only: the session may end during the delay, and the task does not look
  // again before the reset.
  if (!s.sessions->find_session(leader))
    return Replies{server::error_reply(fmt::format("leader session {} is not running on this node", leader.to_string()))};
  // Built now, so a rename during the delay does not reach the prompt.
  auto prompt = leader_refresh_prompt(team->name, request.carryover);
  // The reply goes at once; the reset follows after the delay, in a task nobody waits for.
  spawn_logged(s.loop, "team leader refresh",
               [sessions = s.sessions, pool = s.blocking, leader, prompt = std::move(prompt)]() -> asio::awaitable<void> {
                 // The callee takes references, here to the closure's captures, so the closure
                 // must live until this await ends. The captures are copies because the request
                 // may be gone by then.
                 co_await refresh_leader_context(sessions, pool, leader, prompt);
               });
  return Replies{ServerMessage::make(server_message::TeamLeaderRefreshScheduled{
      .team_id = request.team_id, .leader_session_id = leader, .delay_ms = kLeaderRefreshDelayMs})};
}

}  // namespace wendro::daemon::session_team
