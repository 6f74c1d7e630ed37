#pragma once
// The output reader of a terminal the daemon owns itself (daemon/pty_holder/terminal/local_pty.hpp), in a file of its own:
// each of the two coroutines of a local terminal is one file.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "daemon/pty_holder/change_signal.hpp"
#include "daemon/pty_holder/terminal/local_pty.hpp"

namespace wendro::daemon::pty_holder {

// Set once the reader saw the end of the output; the writer then stops.
using OutputOver = std::shared_ptr<std::atomic<bool>>;

// Hands the terminal's output to `sink` until its end (then the last undecoded bytes). However it
// ends (also when its loop is torn down with it suspended), `over` is set, `queued` notified (the
// writer hears of it) and `ended` called. `room`, when set, is awaited before each read.
boost::asio::awaitable<void> read_local_output(std::string command, std::shared_ptr<boost::asio::posix::stream_descriptor> fd,
                                               TextSink sink, OutputOver over, std::shared_ptr<ChangeSignal> queued,
                                               std::function<void()> ended, OutputRoom room);

}  // namespace wendro::daemon::pty_holder
