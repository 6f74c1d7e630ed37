// The start-up step after the shared state (daemon/startup/phases/state.cpp): the background tasks.
// Serving is prepared in daemon/startup/phases/routes.cpp and begins in start_steps_listen.cpp.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/startup/wiring/node_update.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/control/node_control.hpp"
#include "daemon/startup/agents/unified_migration.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/file/watcher.hpp"
#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/flags/flag_refresh.hpp"
#include "daemon/session/lifecycle/reaper.hpp"
#include "daemon/files/archive_requests.hpp"
#include "daemon/session_files/staging_sweep.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/startup/agents/engine.hpp"
#include "daemon/startup/wiring/session_team.hpp"
#include "daemon/startup/phases/background_tasks.hpp"
#include "daemon/startup/wiring/forge.hpp"
#include "daemon/startup/endpoints/local_address_watch.hpp"
#include "daemon/startup/wiring/scheduler.hpp"
#include "daemon/notes_sync/sync_loop.hpp"
#include "daemon/notes_sync/vault_watcher.hpp"
#include "daemon/startup/wiring/services/notes.hpp"
#include "daemon/startup/wiring/services/knowledge.hpp"
#include "daemon/knowledge/requests/agent_programs.hpp"
#include "daemon/knowledge/requests/maintenance_loop.hpp"
#include "daemon/startup/agents/task_launcher.hpp"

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
  // A cluster node tells its peers every period which sessions run here; a standalone one has
  // nobody to tell.
  if (s.cluster_node) start_session_ownership_task(main_loop, s.sessions, s.cluster_node);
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
  spawn_forge_pollers(main_loop, *s.state);
  spawn_logged(main_loop, "local address watch",
               local_address_watch_task(pool, s.state->shared_config, s.services->local_addresses));
  if (s.db) {
    agent::spawn_unified_migration(make_unified_migration_services(s.state, s.settings()), main_loop);
  }
  if (s.state->shared_config) {
    notes_sync::start_notes_sync(main_loop, s.state->shared_config, notes_sync_state(*s.state), pool);
    notes_sync::start_vault_watcher(main_loop, s.state->shared_config, notes_sync_state(*s.state));
  }
  if (s.db && s.state->shared_config) {
    auto knowledge = knowledge_services(s.state, std::nullopt);
    knowledge::spawn_knowledge_maintenance(main_loop, knowledge);
    knowledge::spawn_agent_program_check(main_loop, std::move(knowledge));
  }
  spawn_start_after_restore(main_loop, pool, s);
  spawn_logged(main_loop, "session reaper", [sessions = s.sessions, &pool]() -> asio::awaitable<void> {
    co_await session::run_session_reaper(*sessions, pool);
  });
}

}  // namespace wendro::daemon
