// The task group of the probes of the Docker containers, compiled once (one instance a file: each is seconds at -O3).
#include "daemon/discovery/task_groups/task_group.hpp"

namespace wendro::daemon::discovery {

template boost::asio::awaitable<TaskResults<DiscoveredNode>> run_all(
    std::vector<boost::asio::awaitable<DiscoveredNode>> tasks);

}  // namespace wendro::daemon::discovery
