#pragma once
// Terminal input typed on other nodes into sessions that run here: one worker writes every
// item in the order the node queued it, under the same claim rule as local input.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"

namespace wendro::daemon::cluster_bridge {

// Until the channel closes. A failed write is logged; when the session is gone the sender is
// told (`session_not_found`), otherwise it is not.
boost::asio::awaitable<void> apply_peer_pty_input(std::shared_ptr<cluster::PtyInputChannel> input,
                                                  std::shared_ptr<SessionManager> sessions,
                                                  std::shared_ptr<cluster::ClusterNode> node);

}  // namespace wendro::daemon::cluster_bridge
