// The task group of the scans of the hosts, compiled once (one instance a file: each is seconds at -O3).
#include "daemon/discovery/task_groups/task_group.hpp"

namespace wendro::daemon::discovery {

template boost::asio::awaitable<TaskResults<std::vector<DiscoveredNode>>> run_all(
    std::vector<boost::asio::awaitable<std::vector<DiscoveredNode>>> tasks);

}  // namespace wendro::daemon::discovery
