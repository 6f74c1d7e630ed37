#pragma once
// Project-file watches across the cluster. On the project's node the bridge runs one watcher
// per peer subscriber (started by `subscribe_project_files`, stopped by the event that ends the
// subscription); on the watching node a watch that ends stops its relay task and has the
// cluster node drop the subscription and tell every linked peer.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

// A peer's subscription: the watcher started (one under the same id is stopped first); a
// project this node serves no folder of logs WARN "RemoteSubscribeProjectFiles: project not
// found" and nothing runs.
void start_project_files_watcher(BridgeLoop& loop, const Uuid& peer, const peer_message::SubscribeProjectFiles& request);
// The subscription ended: its watcher, if this node runs one, is stopped; nothing else.
void stop_project_files_watcher(BridgeLoop& loop, const Uuid& subscriber_id);

// Ends a watch on the watching node: `abort_task` stops its local task; with a subscriber id
// and a cluster node the subscription is then ended on every node.
boost::asio::awaitable<void> end_project_files_watch(std::function<void()> abort_task, std::optional<Uuid> subscriber_id,
                                                     std::shared_ptr<cluster::ClusterNode> node);

}  // namespace wendro::daemon::cluster_bridge
