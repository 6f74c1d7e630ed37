#pragma once
// This node's own settings as a controlling peer changes them: its display name, the commands
// it offers and its defaults for new sessions, in effect at once and saved in config.toml.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/peer_message/announcements.hpp"

namespace wendro::daemon::cluster_bridge {

boost::asio::awaitable<void> on_node_renamed(ClusterBridge& services, std::optional<std::string> name);
// An empty list stands for the shells installed here. The list reaches the session manager,
// the file, this node's announcements and every linked peer, the last two even when the save
// failed.
boost::asio::awaitable<void> on_node_commands(ClusterBridge& services, std::vector<NodeCommand> commands);
boost::asio::awaitable<void> on_node_defaults(ClusterBridge& services, peer_message::PeerUpdateNodeDefaults defaults);

}  // namespace wendro::daemon::cluster_bridge
