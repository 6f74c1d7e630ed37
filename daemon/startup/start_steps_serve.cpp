// The start-up steps from the shared state on: the state with its services and the background
// tasks. Serving is prepared in start_steps_routes.cpp and begins in start_steps_listen.cpp.

#include "daemon/startup/start_steps.hpp"

#include "daemon/startup/node_update_wiring.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/node_control.hpp"
#include "daemon/startup/unified_migration_wiring.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/config_watcher.hpp"
#include "daemon/config/sandbox_registry.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/flags/flag_refresh.hpp"
#include "daemon/session/session_reaper.hpp"
#include "daemon/files/archive_requests.hpp"
#include "daemon/session_files/staging_sweep.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/agent/agent_messages.hpp"
#include "daemon/startup/agent_wiring.hpp"
#include "daemon/startup/session_team_wiring.hpp"
#include "daemon/startup/background_tasks.hpp"
#include "daemon/startup/forge_wiring.hpp"
#include "daemon/startup/local_address_watch.hpp"
#include "daemon/startup/scheduler_wiring.hpp"
#include "daemon/startup/server_state_build.hpp"
#include "daemon/startup/task_agent_launcher.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// The flags are fetched only when the update settings ask for it and name a release service.
bool flag_fetching_enabled(const config::DaemonConfig& config) {
  auto settings = config::effective_update_settings(config);
  if (!settings.fetch_flags) return false;
  return config::flags_url(settings.manifest_url.value_or("")).has_value();
}

}  // namespace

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
                                .blocking = ctx.blocking});
  s.state->agents = make_agent_services(s.state, s.settings(), s.config->config_path.parent_path());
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
}

// The configuration watcher, the flag refresh, the upkeep tasks and the staging sweep, on the main loop.
asio::awaitable<void> start_background_tasks(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  // No temporary with a destructor may share a full expression with co_await: GCC 12 can
  // destroy it twice. Hence the named executor and inputs here and elsewhere.
  auto main_loop = co_await asio::this_coro::executor;
  // A standalone node has no cluster node; no node has peer exemptions for a reload to change
  // yet. The sandboxes follow the configuration from here on.
  if (s.state->shared_config) config::process_sandboxes()->set_sandboxes(s.state->shared_config->snapshot()->sandboxes);
  std::shared_ptr<config::ClusterNodeControl> cluster_control;
  if (s.cluster_node) cluster_control = std::make_shared<cluster_bridge::NodeReloadControl>(s.cluster_node);
  config::start_config_watcher(main_loop, pool.get_executor(), s.config->config_path,
                               {.config = s.state->shared_config,
                                .cluster_node = cluster_control,
                                .auth_limiter = nullptr,
                                .plaintext_networks = s.state->plaintext_networks,
                                .sandboxes = config::process_sandboxes(),
                                .features = s.features});
  if (flag_fetching_enabled(settings))
    config::start_flag_refresh(main_loop, pool.get_executor(), s.features, s.state->shared_config, ctx.data_dir);
  start_upkeep_tasks(main_loop, {.pool = &pool,
                                 .db = s.db,
                                 .output_keep_rows = settings.output_keep_rows,
                                 .output_max_age_days = settings.output_max_age_days,
                                 .auth_limiter = s.state->auth_limiter,
                                 .periods = {}});
  session_files::spawn_upload_sweep(main_loop, {.pool = &pool, .data_dir = ctx.data_dir});
  {
    auto archives = std::make_shared<files::FilesServices>();
    archives->blocking = &pool;
    archives->data_dir = [dir = ctx.data_dir]() -> Result<std::filesystem::path> { return dir; };
    files::spawn_archive_sweep(main_loop, std::move(archives));
  }
  start_auto_update_tasks(main_loop, *s.state);
  if (s.state->github) s.state->github->spawn_github_poller(main_loop);
  if (s.state->gitlab) s.state->gitlab->spawn_gitlab_poller(main_loop);
  if (s.state->azure_devops) s.state->azure_devops->spawn_azure_devops_poller(main_loop);
  spawn_logged(main_loop, "local address watch",
               local_address_watch_task(pool, s.state->shared_config, s.services->local_addresses));
  if (s.db) {
    agent::spawn_unified_migration(make_unified_migration_services(s.state, s.settings()), main_loop);
  }
  // What starts agents, tasks or sessions, or delivers to them, begins once the held sessions
  // are back (the daemon answers "/health" before): none of it may find a session missing that
  // is about to return, or start one beside the clean-up of the previous run. A stop that comes
  // first starts none of it.
  auto this_node = s.settings().cluster ? s.settings().cluster->node_id : std::nullopt;
  spawn_logged(main_loop, "start after the restore",
               [state = s.state, gate = s.restore, draining = s.draining, had = std::move(s.agents_with_session),
                conversations = std::move(s.conversation_ids), this_node, &pool,
                main_loop]() mutable -> asio::awaitable<void> {
                 co_await gate->wait();
                 if (draining && draining->load()) co_return;
                 if (state->agents) {
                   spawn_logged(main_loop, "agent restart continuations",
                                [agents = state->agents, had = std::move(had), this_node]() -> asio::awaitable<void> {
                                  co_await continue_agent_turns(agents, had, this_node);
                                });
                   spawn_logged(state->agents->loop, "waiting agent messages", [agents = state->agents]() -> asio::awaitable<void> {
                     co_await agent::waiting_agent_message_loop(agents);
                   });
                 }
                 if (state->scheduler)
                   spawn_logged(main_loop, "task scheduler start", [scheduler = state->scheduler, &pool]() -> asio::awaitable<void> {
                     co_await start_scheduler(scheduler, pool);
                   });
                 if (state->scheduler) start_agent_task_watcher(main_loop, state);
                 start_task_failover(state);
                 if (state->session_teams) {
                   spawn_logged(main_loop, "team member revival",
                                [teams = state->session_teams, ghosts = gate->run().ghosts,
                                 conversations = std::move(conversations)]() -> asio::awaitable<void> {
                                  co_await revive_team_members(teams, ghosts, conversations);
                                });
                 }
                 start_scheduled_send_loop(main_loop, state->scheduled_sends);
               });
  spawn_logged(main_loop, "session reaper", [sessions = s.sessions, &pool]() -> asio::awaitable<void> {
    co_await session::run_session_reaper(*sessions, pool);
  });
}

}  // namespace wendro::daemon
