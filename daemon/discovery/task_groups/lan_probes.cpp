// The task group of the LAN scan's target probes, compiled once (one instance a file: each is seconds at -O3).
#include "daemon/discovery/task_groups/lan.hpp"

namespace wendro::daemon::discovery {

template boost::asio::awaitable<TaskResults<LanProbe>> run_all(std::vector<boost::asio::awaitable<LanProbe>> tasks);

}  // namespace wendro::daemon::discovery
