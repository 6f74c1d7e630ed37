#pragma once
// The cluster's task list as a client sees it: this node's tasks, every linked peer's, and the
// standby copies kept here, one entry per task, in the version of its current owner.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/scheduler/scheduler.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::scheduler {

// The task of every live (not deleted) standby copy held here.
std::vector<Task> list_failover_copies(const Scheduler& scheduler);
// One task per id, in the order the ids first appear; a later version replaces an earlier one
// when it wins over it (the higher epoch, then the owner listed earlier in its own failover
// set, then the smaller owner).
std::vector<Task> merge_task_listings(const std::vector<Task>& listed, const std::vector<Task>& copies);
// One `task_list`. Peers are asked at once, each for at most 30 s; a peer that does not answer
// or answers garbage is logged and left out. A peer serves the forwarded request with
// `handle_list_tasks` (its own tasks only), so the fan-out goes one hop.
boost::asio::awaitable<std::vector<ServerMessage>> collect_cluster_task_list(const SchedulerHandle& scheduler);

}  // namespace wendro::daemon::scheduler
