#pragma once
// The connection core's handle on the cluster for carrying requests to other nodes: the
// node's forward primitive and the lookups that choose where a request goes.

#include <memory>

#include "cluster/node/cluster_node.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::cluster_bridge {

class ClusterForwarder final : public server::PeerForwarder {
 public:
  ClusterForwarder(std::shared_ptr<cluster::ClusterNode> node, std::shared_ptr<SessionManager> sessions);

  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                              std::chrono::seconds timeout) override;
  std::optional<Uuid> local_node() const override;
  server::SessionOwner session_owner(const Uuid& session_id) const override;
  std::vector<Uuid> linked_peers() const override;
  void prune_session(const Uuid& session_id) override;
  ::wendro::Clock& clock() override;
  server::SessionOwner project_owner(const Uuid& project_id) const override;

 private:
  std::shared_ptr<cluster::ClusterNode> node_;
  std::weak_ptr<SessionManager> sessions_;
};

}  // namespace wendro::daemon::cluster_bridge
