#pragma once
// One attached daemon's connection, after the handshake: the output pump (control answers
// first, then the child's output, then its end) and the request loop (spawn, respawn, input,
// resize, repaint, terminate). daemon/pty_holder/holder/connection.cpp runs the handshake and starts both.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/frame_io.hpp"
#include "daemon/pty_holder/holder/state.hpp"
#include "protocol/holder/holder_frame.hpp"

namespace wendro::daemon::pty_holder {

// What the request loop and the pump of one connection share.
struct Connection {
  Connection(Socket s, std::shared_ptr<HolderState> st) : socket(std::move(s)), state(std::move(st)) {}
  Socket socket;
  std::shared_ptr<HolderState> state;
  std::uint64_t generation = 0;
  std::string session;  // the session id's text, for log fields
  // Answers (spawned, error) that must reach the daemon before the output that follows them.
  std::mutex control_mutex;
  std::deque<holder::Frame> control;
  std::atomic<bool> stopped = false;

  void queue_control(holder::Frame f) {
    {
      std::lock_guard lock(control_mutex);
      control.push_back(std::move(f));
    }
    state->changed.notify();
  }
  std::optional<holder::Frame> next_control() {
    std::lock_guard lock(control_mutex);
    if (control.empty()) return std::nullopt;
    holder::Frame f = std::move(control.front());
    control.pop_front();
    return f;
  }
};

// The output pump from `position` on; ends when the connection is stopped, superseded or broken,
// or once the child's end was sent.
boost::asio::awaitable<void> run_pump(std::shared_ptr<Connection> c, std::uint64_t position);
// Serves the daemon's requests until the connection closes or a newer daemon attached.
boost::asio::awaitable<void> serve_requests(std::shared_ptr<Connection> c);

}  // namespace wendro::daemon::pty_holder
