// The task group of the port probes of a host, compiled once (one instance a file: each is seconds at -O3).
#include "daemon/discovery/task_groups/task_group.hpp"

namespace wendro::daemon::discovery {

template boost::asio::awaitable<TaskResults<bool>> run_all(std::vector<boost::asio::awaitable<bool>> tasks);

}  // namespace wendro::daemon::discovery
