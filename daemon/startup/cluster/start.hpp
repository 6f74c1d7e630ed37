#pragma once
// Starting in cluster mode: the node from the configuration's cluster section, its peer port,
// this node's sessions attached to it, and the bridge that applies what the node hears. A
// standalone start (the configuration names no peer, pinned node or member) does none of it.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/startup/phases/steps.hpp"

namespace wendro::daemon {

// The address this node advertises: WENDRO_ADVERTISE_ADDRESS (else ZAPHD_ADVERTISE_ADDRESS)
// unchanged; else the host of the first advertise address with the client port; else the first
// local address that is not 127.0.0.1 (127.0.0.1 when there is none) with the client port.
std::string choose_advertise_address(const std::optional<std::string>& override_text,
                                     const std::vector<std::string>& advertise_addresses,
                                     const std::vector<std::string>& local_addresses, std::uint16_t client_port);
std::optional<std::string> advertise_address_override();

// The cluster node on the control-plane runtime, with this node's metadata, its pinned peers,
// its members, the removed nodes and the controllers of the configuration's trust zones. Its
// tasks start later (`ClusterNode::start`), after the peer port and the local sessions.
Result<std::shared_ptr<cluster::ClusterNode>> start_cluster_node(const boost::asio::any_io_executor& control,
                                                                 const config::DaemonConfig& config,
                                                                 const config::ClusterSettings& settings, NodeMetadata metadata,
                                                                 const identity::IdentityKeyPair& own,
                                                                 const std::vector<cluster_bridge::PinnedPeer>& pinned,
                                                                 const std::vector<config::MemberRecord>& signed_here = {});

// Runs the bridge's event loop in a task of its own until the node closes its events.
void spawn_cluster_bridge(const boost::asio::any_io_executor& executor, std::shared_ptr<cluster_bridge::ClusterBridge> bridge);

// After the shared state: builds and starts the node and its bridge, in the order the peers
// must see them. Ends the start on a malformed roster identity, a failed membership save or a
// peer port that cannot be bound.
boost::asio::awaitable<Result<void>> start_cluster_mode(RunContext& ctx, Startup& s);

}  // namespace wendro::daemon
