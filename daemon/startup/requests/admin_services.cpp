// The services of the node administration and change-history requests
// (daemon/startup/requests/services.hpp).

#include "daemon/startup/requests/services.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "daemon/auth/auth_services.hpp"
#include "daemon/auth/pairing.hpp"
#include "daemon/change_history/change_services.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/node_admin/host/system_info.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/startup/wiring/node_admin.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/config.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

// What the node administration requests reach of the server state.
std::shared_ptr<const node_admin::NodeAdminServices> node_admin_services(const std::shared_ptr<ServerState>& state,
                                                                         std::shared_ptr<server::PeerForwarder> cluster) {
  auto admin = std::make_shared<node_admin::NodeAdminServices>();
  admin->cluster = std::move(cluster);
  admin->host_metrics = state->host_metrics;
  admin->config = state->shared_config;
  if (state->identity) {
    admin->identity_hex = state->identity->hex();
    admin->endpoint_key = std::shared_ptr<const identity::IdentityKeyPair>(state->identity, &state->identity->pair);
  }
  admin->session_user_in_force = default_session_user_reader(*state);
  admin->pairing_status = [auth = state->auth](const std::optional<config::PairingSection>& section) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch());
    if (!auth || !auth->pairing_lock) return pairing_status(section, PairingLock{}, now.count());
    return pairing_status(section, *auth->pairing_lock, now.count());
  };
  admin->host_name = node_admin::system_host_name;
  admin->host = node_admin::system_node_host;
  admin->programs = [programs = state->programs]() -> node_admin::ProgramFactsView {
    if (!programs) return {};
    std::shared_lock lock(programs->mutex);
    return {.daemon_hash = programs->daemon_hash, .cli_version = programs->cli_version};
  };
  if (state->auth) admin->build_date = state->auth->build_date;
  if (state->node_update) admin->update_in_progress = [updates = state->node_update->state] { return updates->is_update_in_progress(); };
  // The store lives in the data folder.
  if (state->db) admin->data_dir = std::filesystem::path(state->db->path()).parent_path();
  admin->blocking = state->blocking;
  wire_node_admin_actions(*admin, state);
  return admin;
}

// What the change-history requests reach of the server state. A restored configuration is
// applied the way a restart request is: the run ends and the console daemon starts anew.
std::shared_ptr<const change_history::ChangeHistoryServices> change_history_services(
    const std::shared_ptr<ServerState>& state) {
  auto s = std::make_shared<change_history::ChangeHistoryServices>();
  s->db = state->db;
  s->config = state->shared_config;
  if (state->config) s->config_path = state->config->config_path;
  if (state->db) s->data_dir = std::filesystem::path(state->db->path()).parent_path();
  s->put_project = [projects = state->projects, lock = state->projects_lock](const db::ProjectRow& row) {
    if (!projects) return;
    std::unique_lock guard(*lock);
    projects->insert_or_assign(row.id, row);
  };
  s->restart_daemon = [restart = state->restart_requested, trigger = state->shutdown_trigger] {
    if (restart) restart->store(true);
    if (trigger) trigger->fire();
  };
  s->restart_executor = state->session_loop;
  s->blocking = state->blocking;
  return s;
}

}  // namespace wendro::daemon
