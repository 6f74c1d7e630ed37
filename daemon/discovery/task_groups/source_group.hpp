#pragma once
// The group the sources of a discovery run in, side by side, compiled once (daemon/discovery/task_groups/source_group.cpp):
// a parallel group over each set of operand types is seconds of an optimised compile, so the
// sources run as void tasks that each fill a slot of their caller's.

#include <exception>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::discovery {

// Runs every task at once until all have ended or one has thrown, which cancels the others.
// Each task's exception in the order the tasks were given; none for a task that ended
// normally. Runs on its caller's executor, which must be a strand (a parallel group must not
// complete on two threads at once).
boost::asio::awaitable<std::vector<std::exception_ptr>> run_until_first_error(
    std::vector<boost::asio::awaitable<void>> tasks);

}  // namespace wendro::daemon::discovery
