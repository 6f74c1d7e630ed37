#pragma once
// The groups the LAN scan runs (the browses' collections, the targets' probes), compiled once in
// task_group_lan_*.cpp: each instance of a group is seconds of an optimised compile.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/discovery/sources/lan.hpp"
#include "daemon/discovery/task_groups/task_group.hpp"
#include "daemon/mdns/mdns_browse.hpp"

namespace wendro::daemon::discovery {

extern template boost::asio::awaitable<TaskResults<std::vector<mdns::ResolvedService>>> run_all(
    std::vector<boost::asio::awaitable<std::vector<mdns::ResolvedService>>> tasks);
extern template boost::asio::awaitable<TaskResults<LanProbe>> run_all(
    std::vector<boost::asio::awaitable<LanProbe>> tasks);

}  // namespace wendro::daemon::discovery
