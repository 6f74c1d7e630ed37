#pragma once
// The pause between two tries to reach a new holder, compiled in a file of its own: a timer's
// wait instantiated in the launch's coroutine cost that file seconds.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::pty_holder {

// Waits `d` on the calling coroutine's executor; a cancellation ends the wait early, quietly.
boost::asio::awaitable<void> retry_pause(std::chrono::steady_clock::duration d);

}  // namespace wendro::daemon::pty_holder
