#pragma once
// What a configuration reload changes of the running cluster node: the nodes allowed to
// control it and the peer addresses it dials.

#include <memory>

#include "cluster/node/cluster_node.hpp"
#include "daemon/config/live_targets.hpp"

namespace wendro::daemon::cluster_bridge {

class NodeReloadControl : public config::ClusterNodeControl {
 public:
  explicit NodeReloadControl(std::shared_ptr<cluster::ClusterNode> node) : node_(std::move(node)) {}
  void set_controllers(const std::optional<std::set<Uuid>>& controllers) override;
  void spawn_reconnect_loop(const std::string& address) override;

 private:
  std::shared_ptr<cluster::ClusterNode> node_;
};

}  // namespace wendro::daemon::cluster_bridge
