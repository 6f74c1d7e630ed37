#pragma once
// The notes vault list between the nodes of a cluster: sent to every linked peer after a change
// made here and to a peer that links up, each peer getting the list as it may see it; a
// peer's list taken when it is newer than this node's, saved, and the notes sync told.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "protocol/notes/shared_vaults.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {
class ClusterNode;
}

namespace wendro::daemon {

PeerMessage vault_list_message(const config::DaemonConfig& config, const Uuid& peer);

// The list as that peer may see it; a failed send is logged, never passed on.
boost::asio::awaitable<void> send_vault_list_to_peer(std::shared_ptr<cluster::ClusterNode> node, config::ConfigSnapshot config,
                                                     Uuid peer);
// One peer after the other; a failed send is logged and the next peer still gets its list.
boost::asio::awaitable<void> send_vault_list_to_peers(std::shared_ptr<cluster::ClusterNode> node,
                                                      config::ConfigSnapshot config);

// Blocking (the save). `changed` runs when the list changed here.
void take_peer_vaults(config::SharedConfig& shared, const std::function<Result<void>(const config::DaemonConfig&)>& save,
                      const Uuid& from, const SharedVaults& received, const std::function<void()>& changed);

}  // namespace wendro::daemon
