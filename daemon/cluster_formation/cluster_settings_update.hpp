#pragma once
// `update_cluster_config` on a node in a cluster: the peer and advertise addresses, the session
// defaults, the shortcuts and the tunnel switch, saved, applied to the running node, sent to
// every peer, and the configured peers without a link dialled. A node alone is served by the
// node administration's own handler.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::cluster_formation {

// None when the daemon runs alone.
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> update_cluster_config_in_cluster(
    const FormationServices& services, client_message::UpdateClusterConfig request);

}  // namespace wendro::daemon::cluster_formation
