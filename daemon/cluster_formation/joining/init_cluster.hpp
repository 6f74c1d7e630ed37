#pragma once
// `init_cluster`: this node becomes a member of a cluster, or is re-seated in one. The
// `[cluster]` section takes the token, the roster (without this node) and the members the
// sender holds plus this node's admissions of its roster; it is saved, sent to the peers, and
// applied live on a clustered node, or the daemon restarts into cluster mode.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::cluster_formation {

inline constexpr std::chrono::milliseconds kInitRestartDelay{3000};

boost::asio::awaitable<std::vector<ServerMessage>> init_cluster(const FormationServices& services,
                                                                client_message::InitCluster request);

}  // namespace wendro::daemon::cluster_formation
