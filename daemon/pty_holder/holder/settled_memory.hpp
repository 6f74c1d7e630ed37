#pragma once
// Giving back what a holder's start left resident once the start has settled: an idle holder
// lives for days, one per terminal, and most of what its start touched it never uses again.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::pty_holder {

// On the loop's thread, after a start has settled: free heap pages go back, the main stack below
// the caller's frame is dropped (the start ran deeper than the loop's wait ever does), and a
// short-lived thread drops the code pages once the loop is back in its wait, so that the loop's
// own way back to the wait does not map them again.
void release_settled_memory();
// The same, `after` from now (a start is over by then), as a task on the loop.
boost::asio::awaitable<void> release_settled_memory_after(std::chrono::milliseconds after);

}  // namespace wendro::daemon::pty_holder
