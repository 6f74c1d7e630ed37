#pragma once
// `adopt_node`: this node dials another daemon, has it join this node's cluster (the adoption
// probe) and records it in its own roster. A node that ran alone forms a new cluster with it,
// and both daemons restart; a clustered node links to the new member at once.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::cluster_formation {

inline constexpr std::chrono::milliseconds kAdoptRestartDelay{300};

// The one acknowledgement, handed to `deliver`; a standalone node restarts only once it was
// handed over.
boost::asio::awaitable<Result<void>> adopt_node(const FormationServices& services, client_message::AdoptNode request,
                                                const std::function<Result<void>(const ServerMessage&)>& deliver);

}  // namespace wendro::daemon::cluster_formation
