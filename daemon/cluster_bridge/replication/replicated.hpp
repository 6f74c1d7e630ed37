#pragma once
// A replicated change the node merged: the winning row into this node's database, then the
// in-memory services that keep their own copies (the session mirrors), then the clients.

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"

namespace wendro::daemon::cluster_bridge {

boost::asio::awaitable<void> handle_replicated_change(ClusterBridge& services, PeerMessage change);

// Writes the cluster state's copy of the changed record (never the carried copy): nothing when
// the state no longer holds it. Failures are logged; nothing is retried.
boost::asio::awaitable<void> persist_replicated_records(ClusterBridge& services, const PeerMessage& change);

// The SSH records of a change (connections, credentials) stored or deleted here.
boost::asio::awaitable<void> persist_replicated_ssh(ClusterBridge& services, const PeerMessage& change);

}  // namespace wendro::daemon::cluster_bridge
