#pragma once
// The owner's side of a forward: each forwarded request is served in a task of its own under
// the owner's time limit, and its replies go back to the asking node as one response.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

// Serves `request` from `from` and delivers the answer; past the limit of its payload the
// request is dropped with a WARN and nothing is sent back.
boost::asio::awaitable<void> serve_forwarded_request(std::shared_ptr<cluster::ClusterNode> node,
                                                     std::shared_ptr<const server::ForwardedSlot> slot, Uuid from,
                                                     peer_message::ForwardedRequest request);

// The serving and the delivery, without the limit; whether the answer went out.
boost::asio::awaitable<bool> handle_forwarded_request(cluster::ClusterNode& node, const server::ForwardedSlot& slot,
                                                      Uuid from, peer_message::ForwardedRequest request);

}  // namespace wendro::daemon::cluster_bridge
