#pragma once
// The one wait for a node's cluster status: the `cluster_status` reply, or the node's error.

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::client {

// After `cluster_status` was sent: its cluster record; an `error` or `unsupported_request`
// reply fails with "error: " and its message; notices are printed and other messages dropped.
Task<Result<ClusterInfo>> await_cluster_status(DaemonConnection& connection, const Console& console);

// Sends `cluster_status` and waits for its record.
Task<Result<ClusterInfo>> request_cluster_status(DaemonConnection& connection, const Console& console);

}  // namespace wendro::client
