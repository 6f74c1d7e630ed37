/*
 * Restarts team members one after another from the list that select_team_revivals draws from the
 * stored teams and the previous sessions. For each one it settles the agent, the command, the
 * folder and the account in turn, then hands them to create_team_member_session. A failure at one
 * of these steps is logged and moves on to the next member, so one broken member does not hold
 * back the others.
 */
#include "daemon/session_team/members/revival.hpp"

#include <filesystem>

#include "daemon/core/logging.hpp"
#include "daemon/session_team/members/start.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

asio::awaitable<std::size_t> revive_team_members(const SessionTeamServices& s, const std::vector<SessionInfo>& previous,
                                                 const std::map<std::string, std::string>& conversation_ids) {
  static const Log log("wendro_daemon::server::team_handlers");
  const auto revivals = select_team_revivals(all_teams(s), previous);
  std::size_t count = 0;
  for (const auto& item : revivals) {
    const auto& team = item.team;
    const auto key = item.session.id.to_string();
    const std::string role = item.leader ? "leader" : "worker";
    const auto team_text = team.id.to_string();
    // A worker with no recorded agent is started as Claude.
    const TeamAgent agent = item.leader ? team.leader_agent
                                        : (team.worker_agents.contains(key) ? team.worker_agents.at(key) : TeamAgent{TeamAgent::Claude{}});
    if (!headless_agent_kind(agent)) {
      log.warn("restart revival skipped: " + no_headless_backend_text(agent, role), {kv("session_id", key), kv("team_id", team_text)});
      continue;
    }
    const auto meta = team.worker_meta.find(key);
    // Only workers take settings from worker_meta; a leader, or a worker without an entry there,
    // uses the team's permission mode and the session's old folder, and gets no worker
    // environment.
    const bool has_meta = !item.leader && meta != team.worker_meta.end();
    const auto mode = has_meta ? meta->second.permission_mode : team.permission_mode;
    const std::optional<std::vector<std::string>> no_extra;
    auto command = co_await compose_member_command(s, agent, mode, no_extra);
    if (!command) {
      log.warn("restart revival skipped: team MCP wiring failed",
               {kv("session_id", key), kv("team_id", team_text), kv("error", outermost(command.error()))});
      continue;
    }
    std::string folder = item.session.working_dir;
    std::error_code ec;
    // The recorded folder may have vanished in the meantime, so it is used only while it is still
    // a directory. The error_code overload makes a failed check count as "not a directory" instead
    // of throwing.
    if (has_meta && meta->second.working_dir && std::filesystem::is_directory(*meta->second.working_dir, ec))
      folder = *meta->second.working_dir;
    // The account is looked up afresh from the team's project, not taken from the old session, so
    // an account that no longer exists stops this member here.
    auto run_as = check_team_member_run_as(s, team, role);
    if (!run_as) {
      log.warn("restart revival skipped: " + outermost(run_as.error()), {kv("session_id", key), kv("team_id", team_text)});
      continue;
    }
    // Without a known conversation this stays empty, and the member is started with no
    // conversation to resume.
    std::optional<std::string> resume;
    if (auto found = conversation_ids.find(key); found != conversation_ids.end()) resume = found->second;
    // Passing the old session id keeps the team's references to this member valid, since its
    // leader and worker entries are keyed by that id.
    const MemberStart start{.team = team,
                            .session_id = item.session.id,
                            .leader = item.leader,
                            .name = item.session.name,
                            .working_dir = folder,
                            .agent = agent,
                            .command = *command,
                            .run_as = *run_as,
                            .env = has_meta ? team_worker_env(team.id, meta->second.index, meta->second.branch)
                                            : std::map<std::string, std::string>{},
                            .resume_id = resume};
    auto created = co_await create_team_member_session(s, start);
    if (!created) {
      log.warn("failed to restore team member session after restart",
               {kv("session_id", key), kv("team_id", team_text), kv("role", role), kv("error", created.error().to_string())});
      continue;
    }
    ++count;
    log.info("restored team member session after restart", {kv("session_id", key), kv("team_id", team_text), kv("role", role)});
  }
  if (count > 0) log.info("revived team member sessions after restart", {kv("count", count)});
  co_return count;
}

}  // namespace wendro::daemon::session_team
