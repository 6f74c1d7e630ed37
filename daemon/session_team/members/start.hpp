#pragma once
// Starting a team member (leader or worker): its command (the configured program, the
// permission arguments, the team tool server, the request's own arguments), its run-as account
// and its session; and the worker start of `spawn_worker`, `assign`, `handoff` and the queue.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_team/members/status.hpp"
#include "daemon/session_team/services.hpp"
#include "daemon/session_team/rules.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/agents/teams.hpp"

namespace wendro::daemon::session_team {

struct MemberCommand {
  std::string program;
  std::vector<std::string> args;
};

// Headless members get the permission arguments and the team tool server (probed first; its
// failure is the refusal of `team_coordination_unavailable`); the rest neither.
boost::asio::awaitable<Result<MemberCommand>> compose_member_command(const SessionTeamServices& s, const TeamAgent& agent,
                                                                     TeamPermissionMode mode,
                                                                     const std::optional<std::vector<std::string>>& extra);

// The account a member runs as, or the refusal: the missing account, or root's own.
Result<std::optional<std::string>> check_team_member_run_as(const SessionTeamServices& s, const Team& team,
                                                            std::string_view role);

struct MemberStart {
  const Team& team;
  Uuid session_id;
  bool leader = false;
  std::optional<std::string> name;
  std::string working_dir;
  const TeamAgent& agent;
  const MemberCommand& command;
  std::optional<std::string> run_as;
  std::map<std::string, std::string> env;
  std::optional<std::string> resume_id;  // the conversation a revived member goes on with
};
// Starts the member's session (SDK-mode for a headless kind, else a terminal).
boost::asio::awaitable<Result<SessionInfo>> create_team_member_session(const SessionTeamServices& s, const MemberStart& start);

struct SpawnRequest {
  Uuid team_id;
  std::string working_dir;
  std::optional<std::vector<std::string>> extra_args;
  std::optional<std::string> name;
  std::optional<TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<ModelTier> tier;
  std::optional<TeamPermissionMode> permission_mode;
  bool isolate = false;
};

struct SpawnOutcome {
  std::optional<Team> team;
  std::optional<SessionInfo> worker_session;
  std::vector<ServerMessage> replies;  // one `worker_spawned`, or one `error`
};

// A result whose only reply is the `error` message with the text, changing nothing.
SpawnOutcome team_error_result(std::string text);
// The team's new state and one `worker_spawned` reply holding copies of it and the worker.
SpawnOutcome worker_spawned_result(Team team, SessionInfo worker);

// Holds the team's lock from its read to its store, so the cap holds under concurrent starts.
boost::asio::awaitable<SpawnOutcome> spawn_teammate(const SessionTeamServices& s, const SpawnRequest& request);

}  // namespace wendro::daemon::session_team
