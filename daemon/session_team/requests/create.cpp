// Creating a team on this node: the record, the leader's session wired to the team tool
// server (none for a headless team), the store and the row.

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/members/start.hpp"
#include "daemon/session_team/requests/requests.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

// The peer answers for a team it creates and keeps; its replication brings the team here.
asio::awaitable<Replies> create_team_on_peer(const ClusterTeams& cluster, const client_message::CreateTeam& request,
                                             const Uuid& node) {
  static const Log log("wendro_daemon::server::team_handlers");
  const auto peers = cluster.linked_peers();
  // Checked before anything is sent, so a node that is unknown or not linked gets a clear refusal
  // instead of a failed forward.
  if (std::find(peers.begin(), peers.end(), node) == peers.end())
    co_return Replies{server::error_reply("target node is not a connected cluster peer")};
  auto carried = request;
  // With no node named, the receiving side takes the local path of `handle_create_team` and does
  // not forward the request again.
  carried.node_id.reset();
  std::string text;
  write_client_message(ClientMessage::make(std::move(carried)), text);
  auto answer = co_await cluster.forward_to_peer(node, std::move(text), kCreateTeamForwardTimeout);
  if (!answer) co_return Replies{server::error_reply("failed to forward team creation to peer: " + outermost(answer.error()))};
  // The peer's whole list of replies is passed on unchanged, its error replies included. Just an
  // answer that cannot be parsed is replaced by an error of this node.
  auto replies = read_server_message_list(*answer);
  if (!replies) {
    log.error("failed to parse peer response to CreateTeam", {kv("error", replies.error().to_string())});
    co_return Replies{server::error_reply("invalid response from peer")};
  }
  co_return std::move(*replies);
}

}  // namespace

// Creates the team in the order command, account, session, store. Each step before the store can
// refuse with a single error reply, so a team whose leader did not start is not stored.
asio::awaitable<Replies> handle_create_team(const SessionTeamServices& s, const client_message::CreateTeam& request) {
  if (request.node_id) {
    // A standalone node serves every team itself: a node named, even this one, needs a cluster.
    if (!s.cluster) co_return Replies{server::error_reply("node_id targeting requires cluster mode")};
    // A request naming this very node falls through and is served here like one that names none.
    if (*request.node_id != s.cluster->local_node) co_return co_await create_team_on_peer(*s.cluster, request, *request.node_id);
  }
  // Read once, so that a new team's three timestamps are equal.
  const auto now = Timestamp::now();
  // The leader's session id stays nil until a session exists. A request without an agent gets
  // Claude, and one without a permission mode gets `Bypass`.
  Team team{.id = Uuid::v4(),
            .name = request.name,
            .leader_session_id = Uuid{},
            .status = TeamStatus::Active,
            .created_at = now,
            .last_active = now,
            .updated_at = now,
            .project_id = request.project_id,
            .leader_agent = request.agent.value_or(TeamAgent{TeamAgent::Claude{}}),
            .headless = request.headless,
            .permission_mode = request.permission_mode.value_or(TeamPermissionMode::Bypass),
            .origin = request.origin};
  // A headless team ends here: it keeps the nil leader id, takes its base folder from the request
  // since no leader session can supply one, and is answered without a session.
  if (request.headless) {
    team.root_dir = request.working_dir;
    co_await store_team(s, team);
    co_return Replies{ServerMessage::make(server_message::TeamCreated{team, std::nullopt})};
  }
  auto command = co_await compose_member_command(s, team.leader_agent, team.permission_mode, request.arguments);
  if (!command) co_return Replies{server::error_reply(outermost(command.error()))};
  auto run_as = check_team_member_run_as(s, team, "leader");
  if (!run_as) co_return Replies{server::error_reply(outermost(run_as.error()))};
  const Uuid leader = Uuid::v4();
  // `MemberStart` holds references to the team, its agent and the command. They are locals of this
  // coroutine, so they stay alive while the start below is awaited; a temporary in their place
  // would dangle.
  const MemberStart start{.team = team,
                          .session_id = leader,
                          .leader = true,
                          .name = request.name + " (leader)",
                          .working_dir = request.working_dir,
                          .agent = team.leader_agent,
                          .command = *command,
                          .run_as = *run_as,
                          .env = {}};
  auto session = co_await create_team_member_session(s, start);
  if (!session) co_return Replies{server::error_reply(session.error().to_string())};
  // Must come before the store and the reply, as both take the team as it is then. The id is read
  // from the session that was really created.
  team.leader_session_id = session->id;
  co_await store_team(s, team);
  co_return Replies{ServerMessage::make(server_message::TeamCreated{team, *session})};
}

asio::awaitable<Replies> handle_spawn_worker(const SessionTeamServices& s, const client_message::SpawnWorker& request) {
  // `isolate` is fixed here and not read from the client's message; the other fields are handed on
  // unchanged, with defaults and checks left to `spawn_teammate`.
  const SpawnRequest spawn{.team_id = request.team_id,
                           .working_dir = request.working_dir,
                           .extra_args = request.arguments,
                           .name = request.name,
                           .agent = request.agent,
                           .role = request.role,
                           .tier = request.tier,
                           .permission_mode = request.permission_mode,
                           .isolate = false};
  auto outcome = co_await spawn_teammate(s, spawn);
  // No check for failure is needed, because a refused start already carries its `error` message in
  // `replies`. The explicit move avoids a copy, since a member of a local is not moved by itself.
  co_return std::move(outcome.replies);
}

}  // namespace wendro::daemon::session_team
