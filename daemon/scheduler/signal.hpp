#pragma once
// The scheduler's wake-up channels (the loop's wake, the launcher's arrival, the failover sync's
// wake): apart from scheduler.hpp, so that the files that only hold the scheduler do not each
// parse the channel.

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "daemon/scheduler/scheduler.hpp"

namespace wendro::daemon::scheduler {

struct Scheduler::Signal : boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> {
  using basic_concurrent_channel::basic_concurrent_channel;
};

// Waits, on a strand of its own, for the signal's next permit or its close (true) or for the
// deadline (false); a cancelled timer ends the wait as the deadline does. The one race of a
// timer and a signal (daemon/scheduler/waits.cpp): each use elsewhere would instantiate a parallel
// group of its own.
boost::asio::awaitable<bool> wait_signal_until(Clock& clock, Clock::SteadyTime deadline,
                                               std::shared_ptr<Scheduler::Signal> signal);

}  // namespace wendro::daemon::scheduler
