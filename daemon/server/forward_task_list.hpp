#pragma once
// The cluster's task list: this node's tasks, every linked peer's (asked at once, 30 s each),
// merged into one entry per task. A peer that does not answer, or answers garbage, is logged
// and left out; the client always gets one `task_list`.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/forward.hpp"
#include "protocol/task/task.hpp"

namespace wendro::daemon::server {

inline constexpr std::chrono::seconds kTaskListPeerTimeout{30};

// One record per task id, in the order ids first appear. A later copy replaces the kept one
// when its ownership epoch is greater; at equal epochs, copies naming different nodes are
// ranked by their node's place in their own fail-over list (absent last), then by the smaller
// node id (absent smallest).
std::vector<Task> merge_cluster_tasks(std::vector<Task> records);

// The tasks of every linked peer, in the order of the peer list; none standalone.
boost::asio::awaitable<std::vector<Task>> collect_peer_tasks(std::shared_ptr<PeerForwarder> cluster);

}  // namespace wendro::daemon::server
