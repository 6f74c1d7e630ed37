/*
 * Gathers the parts of the server state that cluster formation requests use into one bundle,
 * copying some members at call time and wrapping others in callbacks that look them up when
 * called.
 */
#include "daemon/startup/cluster/formation.hpp"

#include <shared_mutex>

#include "daemon/startup/config.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

std::shared_ptr<const cluster_formation::FormationServices> cluster_formation_services(
    const std::shared_ptr<ServerState>& state) {
  auto s = std::make_shared<cluster_formation::FormationServices>();
  s->config = state->shared_config;
  if (state->config) s->config_path = state->config->config_path;
  // Shares ownership with the whole identity while pointing at its key pair, so the pair is not
  // copied and stays valid as long as the services hold it.
  if (state->identity) s->identity = std::shared_ptr<const identity::IdentityKeyPair>(state->identity, &state->identity->pair);
  // The cluster node is set once its start ran; a weak hold keeps the state's lifetime its own.
  s->cluster_node = [weak = std::weak_ptr<ServerState>(state)]() -> std::shared_ptr<cluster::ClusterNode> {
    auto st = weak.lock();
    return st ? st->cluster_node : nullptr;
  };
  // Each call copies the addresses under the shared lock, so the caller's list stays intact if
  // they change later.
  s->local_addresses = [list = state->local_addresses] {
    if (!list) return std::vector<std::string>{};
    std::shared_lock lock(list->mutex);
    return list->addresses;
  };
  s->audit_log = state->audit_log;
  s->db = state->db;
  // Once the session manager is gone, a new key is dropped silently.
  s->set_openrouter_key = [sessions = std::weak_ptr<SessionManager>(state->sessions)](std::optional<std::string> key) {
    if (auto live = sessions.lock()) live->set_openrouter_api_key(std::move(key));
  };
  s->restart_requested = state->restart_requested;
  s->fire_restart = [trigger = state->shutdown_trigger] {
    if (trigger) trigger->fire();
  };
  s->executor = state->session_loop;
  if (state->blocking) s->blocking = state->blocking->get_executor();
  return s;
}

}  // namespace wendro::daemon
