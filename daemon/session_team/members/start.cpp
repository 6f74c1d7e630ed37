#include "daemon/session_team/members/start.hpp"

#include "daemon/config/programs/agent_commands.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/members/tool_server.hpp"
#include "daemon/session_team/members/worker_workspace.hpp"
#include "protocol/agent/providers/permission_flags.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::team_handlers");
  return l;
}

}  // namespace

SpawnOutcome team_error_result(std::string text) {
  SpawnOutcome out;
  out.replies.push_back(server::error_reply(std::move(text)));
  return out;
}

SpawnOutcome worker_spawned_result(Team team, SessionInfo worker) {
  SpawnOutcome out;
  out.replies.push_back(ServerMessage::make(server_message::WorkerSpawned{team, worker}));
  out.team = std::move(team);
  out.worker_session = std::move(worker);
  return out;
}

asio::awaitable<SpawnOutcome> spawn_teammate(const SessionTeamServices& s, const SpawnRequest& request) {
  const auto lock = s.teams->lock_of(request.team_id);
  auto guard = co_await TeamLockGuard::acquire(lock);
  // 1, 2. The team and its cap.
  auto found = find_team(s, request.team_id);
  if (!found) co_return team_error_result(team_not_found(request.team_id));
  Team team = std::move(*found);
  if (count_active_workers(team) >= kWorkerCap)
    co_return team_error_result(fmt::format("active worker cap of {} reached for team {}", kWorkerCap, team.id.to_string()));
  // 3, 4. The agent, with the tier's model when it names none.
  TeamAgent agent = request.agent.value_or(TeamAgent{TeamAgent::Claude{}});
  const auto kind = headless_agent_kind(agent);
  if (!kind) co_return team_error_result(no_headless_backend_text(agent, "worker"));
  if (request.tier && !agent_model(agent) && s.model_for_tier)
    if (auto model = s.model_for_tier(headless_kind_name(*kind), *request.tier)) set_agent_model(agent, std::move(*model));
  // 5, 6. Permission mode and command.
  const auto mode = narrow_permission(team.permission_mode, request.permission_mode);
  auto command = co_await compose_member_command(s, agent, mode, request.extra_args);
  if (!command) co_return team_error_result(outermost(command.error()));
  // 7. Run-as account.
  auto run_as = check_team_member_run_as(s, team, "worker");
  if (!run_as) co_return team_error_result(outermost(run_as.error()));
  // 8 to 11. Id, index, base folder, workspace.
  const Uuid worker_id = Uuid::v4();
  const auto index = next_worker_index(team);
  std::string base = request.working_dir;
  // A worker started on its own (`spawn-worker --working-dir /x`) works where it was told; an
  // assignment's worker gets its workspace in the team's folder.
  const bool own_folder = !request.isolate && request.working_dir.starts_with('/');
  if (own_folder) {
    // as given
  } else if (team.headless || team.leader_session_id.is_nil()) {
    if (team.root_dir) base = *team.root_dir;
  } else if (auto leader_dir = session_working_dir(*s.sessions, team.leader_session_id)) {
    base = *leader_dir;
  }
  std::string folder = base;
  std::optional<std::string> branch;
  bool provisioned = false;
  if (request.isolate) {
    auto workspace = co_await run_blocking(*s.blocking, [&] { return provision_worker_workspace(base, team.id, worker_id, *run_as); });
    if (!workspace) {
      log().warn("could not provision an isolated workspace for the worker",
                 {kv("team_id", team.id.to_string()), kv("worker_id", worker_id.to_string()),
                  kv("error", workspace.error().to_string())});
      co_return team_error_result("could not provision an isolated workspace for the worker: " + outermost(workspace.error()));
    }
    folder = workspace->working_dir;
    branch = workspace->branch;
    provisioned = true;
  }
  // 12, 13. Environment and session.
  const MemberStart start{.team = team,
                          .session_id = worker_id,
                          .leader = false,
                          .name = request.name,
                          .working_dir = folder,
                          .agent = agent,
                          .command = *command,
                          .run_as = *run_as,
                          .env = worker_env(team.id, index, branch)};
  auto session = co_await create_team_member_session(s, start);
  if (!session) {
    // A workspace made for a worker that never started is removed again.
    if (provisioned) co_await run_blocking(*s.blocking, [&] {
        remove_worker_workspace(base, worker_id, *run_as);
        return true;
      });
    co_return team_error_result(session.error().to_string());
  }
  // 14, 15. The worker joins the team, which is stored whole.
  const auto key = worker_id.to_string();
  const auto now = Timestamp::now();
  team.worker_session_ids.push_back(worker_id);
  team.worker_agents.insert_or_assign(key, agent);
  if (request.role) {
    auto role = text::trim_space(*request.role);
    if (!role.empty()) team.worker_roles.insert_or_assign(key, std::string(role));
  }
  team.worker_meta.insert_or_assign(key, WorkerMeta{.name = request.name,
                                                    .branch = branch,
                                                    .working_dir = folder,
                                                    .started_at = now,
                                                    .index = index,
                                                    .permission_mode = mode});
  team.last_active = team.updated_at = now;
  team.status = TeamStatus::Active;
  co_await store_team(s, team);
  co_return worker_spawned_result(std::move(team), std::move(*session));
}

}  // namespace wendro::daemon::session_team
