/*
 * Supplies what updating the daemon needs from the server state: the services for a swap to a new
 * build, the hooks of the background check, and the file work at start-up. An update ends in
 * restart_into, which only registers the swap and then asks for a restart and a shutdown; the
 * binary is not exchanged here. The background tasks use state.node_update, so the update services
 * must be stored there before start_auto_update_tasks, which otherwise returns at once. The
 * services and the hooks share one UpdateState, where the offered version and the last user
 * activity are kept.
 */
#include "daemon/startup/wiring/node_update.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/change_history/pre_update_snapshot.hpp"
#include "daemon/migration/cutover.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/node_update/auto_update.hpp"
#include "daemon/node_update/colocated_cli.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/config.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/http/platform.hpp"
#include "util/log/log.hpp"
#include "util/self_replace/guarded_swap.hpp"
#include "util/version.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {
namespace {

const log::Log kLog("wendro_daemon::node_update");

// The link names the binary the process runs, so the result depends neither on argv[0] nor on the
// working directory. On failure the path is empty, which prepare_node_update_files takes as
// nothing to do.
std::filesystem::path own_exe() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

// Where the new build must answer: the configured port on loopback, or on the one address the
// node is bound to.
std::string identify_host(const std::string& bind) {
  if (bind.empty() || bind == "0.0.0.0" || bind == "::" || bind == "localhost" || bind.find(':') != std::string::npos)
    return "127.0.0.1";
  return bind;
}

}  // namespace

std::shared_ptr<node_update::NodeUpdateServices> build_node_update_services(ServerState& state) {
  auto s = std::make_shared<node_update::NodeUpdateServices>();
  s->config = state.shared_config;
  if (state.config) s->config_path = state.config->config_path;
  s->blocking = state.blocking;
  s->tasks = state.session_loop;
  s->app_managed = is_managed_by_app();
  s->running_version = std::string(kVersion);
  s->platform = std::string(http::platform_name());
  s->exe = own_exe();
  if (state.db) {
    // The closure copies config_path out of s, so that field must be set before this point. The
    // data folder is derived from the database path, which is why there is no snapshot callback
    // without a database.
    s->pre_update_snapshot = [config_path = s->config_path, data_dir = std::filesystem::path(state.db->path()).parent_path()](
                                 std::string_view target) {
      change_history::pre_update_snapshot({.config_path = config_path, .data_dir = data_dir,
                                           .running_version = kVersion, .target_version = target});
    };
  }
  s->rollback_backup_ready = [] { return migration::stage_rollback_backup_at_start(); };
  s->audit = [log = state.audit_log](std::string_view event, std::string_view detail) {
    audit::write_audit_entry(log, event, std::nullopt, detail);
  };
  s->restart_into = [restart = state.restart_requested, trigger = state.shutdown_trigger,
                     config = state.shared_config](node_update::SwapOrder order) {
    // Bind and port are read when the swap is ordered, not when the services are built, so they
    // follow configuration changes made in between. Without a snapshot the host falls back to
    // loopback and the port is 0.
    auto snap = config ? config->snapshot() : nullptr;
    self_replace::GuardedSwap swap{.target = order.staged.current_exe,
                                   .staged = order.staged.staged_path,
                                   .sha256 = order.staged.sha256,
                                   .size = order.staged.size,
                                   .version = order.staged.version,
                                   .args = {},
                                   .identify_host = identify_host(snap ? snap->bind : std::string()),
                                   .port = snap ? snap->port : std::uint16_t{0},
                                   .answer_limit = self_replace::swap_answer_limit()};
    // The swap is registered and the restart flag set before the trigger fires: once it fires the
    // run may end, and both must be there by then.
    self_replace::set_pending_swap(std::move(swap));
    if (restart) restart->store(true);
    if (trigger) trigger->fire();
  };
  return s;
}

std::shared_ptr<const node_update::DownloadServices> download_services(const ServerState& state) {
  return std::make_shared<const node_update::DownloadServices>(
      node_update::DownloadServices{.blocking = state.blocking, .version = std::string(kVersion)});
}

node_update::AutoUpdateHooks auto_update_hooks(const ServerState& state) {
  node_update::AutoUpdateHooks hooks;
  // The hooks hold the update state weakly and do not prolong its life. Once it is gone, setting a
  // version does nothing, the offered version reads as none and the last activity as 0.
  std::weak_ptr<node_update::UpdateState> updates = state.node_update ? state.node_update->state : nullptr;
  hooks.set_offered_version = [updates](std::optional<std::string> version) {
    if (auto u = updates.lock()) u->set_pending_update(std::move(version));
  };
  hooks.offered_daemon_version = [updates]() -> std::optional<std::string> {
    auto u = updates.lock();
    return u ? u->pending_update() : std::nullopt;
  };
  hooks.last_user_active = [updates]() -> std::int64_t {
    auto u = updates.lock();
    return u ? u->last_user_active() : 0;
  };
  if (state.broadcasts) {
    hooks.announce = [broadcasts = state.broadcasts](server_message::RemoteUpdateAvailable available) {
      broadcasts->remote_update_available.send(to_value(ServerMessage::make(std::move(available))));
    };
  }
  if (state.db) {
    // In a cluster only the agents running here keep this node busy; peers announce theirs.
    std::optional<std::string> own_node;
    // Fixed when the hooks are built, so a cluster node that starts later is not seen by them.
    // Without a cluster own_node stays empty.
    if (state.cluster_node) own_node = state.cluster_node->node_id().to_string();
    hooks.busy_agents = [db = state.db, own_node]() -> Result<std::uint32_t> {
      auto agents = db::load_all_agents(*db);
      // A failed load is passed on as an error, so it cannot be mistaken for 0 busy agents.
      if (!agents) return std::unexpected(std::move(agents.error()));
      return node_update::busy_agent_turns(*agents, own_node);
    };
  }
  return hooks;
}

void start_auto_update_tasks(boost::asio::any_io_executor loop, const ServerState& state) {
  if (!state.node_update) return;
  // A co-located client still missing or stale after the staged install comes from the
  // signed manifest, once, without holding up the start.
  if (!state.node_update->app_managed && state.blocking) {
    auto settings = state.shared_config ? state.shared_config->snapshot() : nullptr;
    // The task gets its own copy of the section, so a later configuration change does not affect a
    // refresh already spawned. A configuration without an update section uses the defaults.
    config::UpdateSection section = settings && settings->update ? *settings->update : config::default_update_section();
    spawn_logged(loop, "co-located client refresh",
                 [blocking = state.blocking, section, exe = state.node_update->exe]() -> boost::asio::awaitable<void> {
                   auto env = node_update::colocated_refresh_environment(exe, std::string(kVersion));
                   co_await node_update::refresh_cli_from_manifest(*blocking, section.manifest_url, section.token, std::move(env));
                 });
  }
  // Each task gets its own set of hooks; both sets point at the same UpdateState, so a version
  // offered through one is seen through the other.
  spawn_logged(loop, "remote update check", node_update::remote_update_check_task(state.node_update, auto_update_hooks(state)));
  node_update::spawn_auto_install_task(loop, state.node_update, auto_update_hooks(state));
}

void prepare_node_update_files() {
  auto exe = own_exe();
  if (exe.empty()) return;
  node_update::sweep_interrupted_stage(exe);
  auto installed = node_update::install_colocated_cli(
      {.daemon_exe = exe, .version = std::string(kVersion), .platform = std::string(http::platform_name())});
  // Not fatal: the start goes on without the client, and start_auto_update_tasks can still fetch
  // it from the manifest.
  if (!installed) kLog.warn("co-located CLI install failed", {log::kv("error", installed.error().to_string())});
}

}  // namespace wendro::daemon
