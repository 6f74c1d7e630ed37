// A team member's program and session: the command with its permission flags and the team
// tool server's wiring, the account it runs as, and the session created for it.

#include "daemon/session_team/members/start.hpp"

#include "daemon/config/programs/agent_commands.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session_team/members/tool_server.hpp"
#include "protocol/agent/providers/permission_flags.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

// Arguments are built in a fixed order: the configured base, the permission flags, the tool server
// wiring, then `extra`. An agent without a headless kind gets neither flags nor wiring, so for it
// this cannot fail and needs no blocking pool.
asio::awaitable<Result<MemberCommand>> compose_member_command(const SessionTeamServices& s, const TeamAgent& agent,
                                                              TeamPermissionMode mode,
                                                              const std::optional<std::vector<std::string>>& extra) {
  const auto kind = headless_agent_kind(agent);
  auto base = config::default_agent_command(s.agents, agent, kind.has_value());
  MemberCommand command{std::move(base.program), std::move(base.args)};
  if (kind) {
    for (auto arg : agent_permission_args(headless_kind_name(*kind), mode)) command.args.emplace_back(arg);
    const auto cli = s.cli ? s.cli() : locate_cli_executable();
    if (!s.blocking) co_return fail(team_coordination_unavailable("no blocking pool to run the client on"));
    // The lambda borrows locals and parameters by reference, which holds because this coroutine
    // stays suspended, with its frame alive, until the job has returned.
    auto wiring = co_await run_blocking(*s.blocking, [&] { return team_mcp_config(*kind, cli, s.daemon_version); });
    if (!wiring) co_return fail(team_coordination_unavailable(outermost(wiring.error())));
    command.args.insert(command.args.end(), wiring->begin(), wiring->end());
  }
  if (extra) command.args.insert(command.args.end(), extra->begin(), extra->end());
  co_return command;
}

// Has three outcomes: an account name to run as, none for the daemon's own account, or an error.
// None is refused when refuse_own_account is set. When os_user_exists is empty, a configured
// account is passed on without checking that it exists.
Result<std::optional<std::string>> check_team_member_run_as(const SessionTeamServices& s, const Team& team,
                                                            std::string_view role) {
  auto account = team_run_as(s, team.project_id);
  if (account && s.os_user_exists && !s.os_user_exists(*account))
    return fail(missing_run_as_user_message(role, *account, s.host_name));
  if (!account && s.refuse_own_account) return fail(std::string(kRootRefusal));
  return account;
}

asio::awaitable<Result<SessionInfo>> create_team_member_session(const SessionTeamServices& s, const MemberStart& start) {
  const auto kind = headless_agent_kind(start.agent);
  // An empty program is passed as no command at all. A leader names its own session id as the
  // leader id, while a worker takes the id stored in the team. The headless kind decides mode and
  // provider together: with one the session is Sdk and has a provider, without one it is Pty and
  // has none.
  session::CreateSessionRequest request{
      .name = start.name,
      .working_dir = start.working_dir,
      .command = start.command.program.empty() ? std::nullopt : std::optional<std::string>(start.command.program),
      .arguments = start.command.args,
      .run_as_user = start.run_as,
      .resume_id = start.resume_id,
      .env = start.env,
      .team = session::TeamMembership{.team_name = start.team.name,
                                      .provider_name = std::string(agent_kind_name(start.agent)),
                                      .daemon_socket = s.daemon_socket,
                                      .team_id = start.team.id,
                                      .leader_session_id = start.leader ? start.session_id : start.team.leader_session_id,
                                      .worker = !start.leader},
      .session_id = start.session_id,
      .mode = kind ? SessionMode::Sdk : SessionMode::Pty,
      .provider = kind ? std::optional<AgentProvider>(provider_of(*kind)) : std::nullopt};
  auto created = co_await session::create_team_session(*s.sessions, std::move(request), s.tls, *s.blocking);
  // Watching starts after creation has succeeded, because it needs the id of the created session.
  // Workers, and leaders that run in a terminal, are not watched.
  if (created && start.leader && kind && s.watch_leader) s.watch_leader(created->id, start.team.id);
  co_return created;
}

}  // namespace wendro::daemon::session_team
