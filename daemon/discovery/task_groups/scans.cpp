// The task group of the probes of the localhost ports and the subnets' hosts, compiled once (one
// instance a file: each is seconds at -O3).
#include "daemon/discovery/task_groups/task_group.hpp"

namespace wendro::daemon::discovery {

template boost::asio::awaitable<TaskResults<std::optional<DiscoveredNode>>> run_all(
    std::vector<boost::asio::awaitable<std::optional<DiscoveredNode>>> tasks);

}  // namespace wendro::daemon::discovery
