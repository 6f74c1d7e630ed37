#pragma once
// What a holder link's handle (link.cpp) and its writer and reader tasks (daemon/pty_holder/daemon_side/link_tasks.cpp)
// share: the socket, the queues and the child's end.

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/change_signal.hpp"
#include "daemon/pty_holder/frame_io.hpp"
#include "daemon/pty_holder/daemon_side/link.hpp"

namespace wendro::daemon::pty_holder {

struct HolderLink::Core {
  Core(Socket s, Uuid id, OutputSink out) : socket(std::move(s)), session_id(id), output(std::move(out)) {}
  Socket socket;
  const Uuid session_id;
  OutputSink output;
  OutputRoom room;
  BoundedQueue<std::string> input{kLinkInputBuffers};
  ChangeSignal wake;  // input or a control frame queued, or the link dropped
  std::mutex mutex;
  std::deque<holder::Frame> control;
  bool closed = false;       // no more control frames are taken
  bool terminating = false;  // the daemon asked the holder to end the child
  std::promise<std::optional<std::int32_t>> exit_promise;
  std::shared_future<std::optional<std::int32_t>> exit = exit_promise.get_future().share();
  std::shared_ptr<ChangeSignal> exit_reported = std::make_shared<ChangeSignal>();

  void report_exit(std::optional<std::int32_t> code) {
    try {
      exit_promise.set_value(code);
    } catch (const std::future_error&) {
      return;
    }
    exit_reported->notify();
  }
  std::optional<holder::Frame> next_control() {
    std::lock_guard lock(mutex);
    if (control.empty()) return std::nullopt;
    holder::Frame f = std::move(control.front());
    control.pop_front();
    return f;
  }
};

// Sends control frames first, then queued input joined into frames of up to 64 KiB; once the
// link is closed, at most one last queued control frame, then the socket's sending side is shut.
boost::asio::awaitable<void> run_link_writer(std::shared_ptr<HolderLink::Core> core);
// Publishes the holder's output from `expected` on and reports the child's end (none when the
// connection ends first).
boost::asio::awaitable<void> run_link_reader(std::shared_ptr<HolderLink::Core> core, std::uint64_t expected);

}  // namespace wendro::daemon::pty_holder
