#include "daemon/cluster_formation/live_cluster_status.hpp"

#include <boost/asio/post.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster_rules.hpp"
#include "daemon/config/config_save.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"

namespace wendro::daemon::cluster_formation {

std::optional<ClusterInfo> live_cluster_info(const FormationServices& services) {
  auto node = services.running_node();
  if (!node) return std::nullopt;
  ClusterInfo info = node->cluster_info();
  bool changed = false;
  {
    std::lock_guard writer(services.config->writer_mutex());
    auto current = services.config->snapshot();
    if (current->cluster) {
      auto next = editable_copy(*current);
      for (const auto& peer : info.peers) {
        if (!peer.connected) continue;
        changed |= record_live_peer(*next->cluster, {.node_id = peer.id, .display_name = peer.display_name,
                                                     .address = peer.peer_address,
                                                     .tunnel_endpoint_id = peer.tunnel_endpoint_id,
                                                     .identity = peer.identity});
      }
      info.unowned_peer_addresses = unowned_roster_addresses(*next->cluster);
      if (changed) services.config->replace(std::move(next));
    }
  }
  if (changed) persist_peer_identities(services);
  return info;
}

void persist_peer_identities(const FormationServices& services) {
  if (services.config_path.empty() || !services.blocking) return;
  boost::asio::post(services.blocking, [config = services.config, path = services.config_path] {
    std::lock_guard writer(config->writer_mutex());
    auto saved = config::save_config_with_origin(path, *config->snapshot(), history::daemon_change_origin());
    if (!saved) {
      static const Log log("wendro_daemon::server::cluster_handlers");
      log.warn("failed to persist peer identities", {kv("error", saved.error().to_string())});
    }
  });
}

}  // namespace wendro::daemon::cluster_formation
