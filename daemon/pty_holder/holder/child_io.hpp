#pragma once
// The held child's terminal on the holder's loop: the task that writes queued input to it and
// the task that reads its output into the ring. Apart from the spawn (daemon/pty_holder/holder/child_threads.cpp): each
// file compiles one group of coroutines.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "daemon/pty_holder/change_signal.hpp"
#include "daemon/pty_holder/holder/state.hpp"
#include "util/bounded_queue.hpp"
#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::pty_holder {

using ChildDescriptor = boost::asio::posix::stream_descriptor;

// Writes queued input to the terminal (joining what is already queued into writes of up to
// 64 KiB) and times the input hop; ends once the queue is closed and drained, or a write fails.
boost::asio::awaitable<void> write_input(std::shared_ptr<BoundedQueue<std::string>> queue,
                                         std::shared_ptr<ChangeSignal> queued, std::shared_ptr<ChildDescriptor> fd,
                                         std::shared_ptr<HolderState> state, std::string command);

// Reads the terminal's output into the ring until its end, or until the reader is told to
// stop (then whatever is still readable is taken first).
boost::asio::awaitable<void> read_output(std::shared_ptr<ChildDescriptor> fd, std::shared_ptr<std::atomic<bool>> stop,
                                         std::shared_ptr<HolderState> state, std::uint64_t generation);

// A descriptor of the loop over a duplicate of `fd`, non-blocking.
Result<std::shared_ptr<ChildDescriptor>> loop_descriptor(const boost::asio::any_io_executor& loop, platform::UniqueFd fd);

}  // namespace wendro::daemon::pty_holder
