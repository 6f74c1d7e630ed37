// The start-up step that builds the shared state every handler and task reads, with the services
// made from it.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/core/runtimes.hpp"
#include "daemon/startup/agents/engine.hpp"
#include "daemon/startup/wiring/services/factory.hpp"
#include "daemon/startup/wiring/services/factory_share.hpp"
#include "daemon/startup/wiring/forge.hpp"
#include "daemon/startup/wiring/scheduler.hpp"
#include "daemon/startup/server_state_build.hpp"
#include "daemon/startup/wiring/session_team.hpp"
#include "daemon/startup/agents/task_launcher.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"

namespace wendro::daemon {

void build_state(RunContext& ctx, Startup& s) {
  s.state = build_server_state({.input = ctx.runtimes->input->handle(),
                                .session_loop = ctx.io,
                                .config = s.config,
                                .identity = s.identity,
                                .db = s.db,
                                .sessions = s.sessions,
                                .services = &*s.services,
                                .projects = std::move(s.projects),
                                .teams = std::move(s.teams),
                                .default_session_user = std::move(s.default_user),
                                .draining = s.draining,
                                .restart_requested = ctx.restart_requested,
                                .shutdown_trigger = ctx.trigger,
                                .features = s.features,
                                .credentials = s.credentials,
                                .blocking = ctx.blocking,
                                .sessions_restored = [gate = s.restore]() -> boost::asio::awaitable<void> {
                                  if (!gate->is_open()) co_await gate->wait();
                                }});
  s.state->agents =
      make_agent_services(s.state, s.settings(), s.config->config_path.parent_path(), is_cluster_start(*s.config));
  // Terminal agents' idle events go the way of the durable agents' own.
  if (s.terminal_watches && s.state->agents && s.state->agents->agent_idle)
    terminal_watch::relay_agent_idle_events(*s.terminal_watches, s.state->session_loop, s.state->agents->agent_idle);
  s.state->session_teams = make_session_team_services(s.state, s.settings());
  s.state->github = make_github_service(s.state, s.config->config_path, ctx.data_dir);
  s.state->gitlab = make_gitlab_service(s.state, s.config->config_path);
  s.state->azure_devops = make_azure_devops_service(s.state, s.config->config_path);
  s.state->scheduler = make_scheduler(s.state, s.settings());
  if (s.state->scheduler) s.state->scheduler->install_agent_task_launcher(make_task_agent_launcher(s.state));
  s.state->scheduled_sends = make_scheduled_sends(s.state);
  s.state->factory = make_factory_engine(s.state, ctx.data_dir);
  make_factory_shares(s.state);
}

}  // namespace wendro::daemon
