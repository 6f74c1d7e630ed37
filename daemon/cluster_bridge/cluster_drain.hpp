#pragma once
// The cluster's part of a stop: every linked peer gets a fresh state summary, and the stop waits
// until each has been sent what it lacked (or showed it lacks nothing), all within the drain's
// time limit.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"

namespace wendro::daemon::cluster_bridge {

// The number of peers sent a final summary; none when the limit ran out first.
boost::asio::awaitable<std::optional<std::size_t>> drain_cluster(std::shared_ptr<cluster::ClusterNode> node,
                                                                 std::chrono::seconds limit);

}  // namespace wendro::daemon::cluster_bridge
