// A fresh conversation for a team's leader: the reply at once, the reset and the carryover
// prompt after the delay, in a task nobody waits for.

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::team_handlers");
  return l;
}

// Five seconds after the request the leader's conversation is reset and the prompt sent.
// The caller keeps the arguments alive until it ends.
asio::awaitable<void> refresh_leader_context(const std::shared_ptr<SessionManager>& sessions, boost::asio::thread_pool* pool,
                                             const Uuid& leader, const std::string& prompt) {
  wendro::Timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(kLeaderRefreshDelayMs));
  co_await timer.async_wait(asio::use_awaitable);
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

}  // namespace

asio::awaitable<Replies> handle_refresh_team_leader(const SessionTeamServices& s, const client_message::RefreshTeamLeader& request,
                                                    Hop hop) {
  auto team = find_team(s, request.team_id);
  if (!team) co_return Replies{server::error_reply(team_not_found(request.team_id))};
  if (team->headless || team->leader_session_id.is_nil())
    co_return Replies{server::error_reply("this team has no Wendro leader session to refresh")};
  const auto leader = team->leader_session_id;
  // A leader on another node is refreshed by that node.
  if (s.cluster && hop == Hop::MayForward) {
    auto carried = ClientMessage::make(request);
    auto answer = co_await s.cluster->to_session_owner(std::move(carried), leader);
    if (answer) co_return std::move(*answer);
  }
  if (!s.sessions->find_session(leader))
    co_return Replies{server::error_reply(fmt::format("leader session {} is not running on this node", leader.to_string()))};
  auto prompt = leader_refresh_prompt(team->name, request.carryover);
  // The reply goes at once; the reset follows after the delay, in a task nobody waits for.
  spawn_logged(s.loop, "team leader refresh",
               [sessions = s.sessions, pool = s.blocking, leader, prompt = std::move(prompt)]() -> asio::awaitable<void> {
                 co_await refresh_leader_context(sessions, pool, leader, prompt);
               });
  co_return Replies{ServerMessage::make(server_message::TeamLeaderRefreshScheduled{
      .team_id = request.team_id, .leader_session_id = leader, .delay_ms = kLeaderRefreshDelayMs})};
}

}  // namespace wendro::daemon::session_team
