// The task group of the LAN scan's browses, compiled once (one instance a file: each is seconds at -O3).
#include "daemon/discovery/task_groups/lan.hpp"

namespace wendro::daemon::discovery {

template boost::asio::awaitable<TaskResults<std::vector<mdns::ResolvedService>>> run_all(
    std::vector<boost::asio::awaitable<std::vector<mdns::ResolvedService>>> tasks);

}  // namespace wendro::daemon::discovery
