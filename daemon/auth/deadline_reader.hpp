#pragma once
// Reads handshake messages with a deadline without giving the WebSocket up: when the deadline
// passes, the read stays outstanding, so the caller can still write its refusal before it
// closes the transport and drains that read. Like every operation on one WebSocket, it runs
// on the connection's one (implicit or explicit) strand.

#include <chrono>
#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "util/net/websocket/websocket.hpp"

namespace wendro::daemon {

struct ReadTimedOut {};
struct ReadEnded {
  net::error_code ec;  // closed by the peer, or a transport error
};
using DeadlineRead = std::variant<net::WebSocket::Message, ReadEnded, ReadTimedOut>;

class DeadlineReader {
 public:
  explicit DeadlineReader(net::WebSocket& ws);
  ~DeadlineReader();
  DeadlineReader(const DeadlineReader&) = delete;
  DeadlineReader& operator=(const DeadlineReader&) = delete;

  // The next message; after a time-out the read is still outstanding and `next` must not be
  // called again.
  boost::asio::awaitable<DeadlineRead> next(std::chrono::milliseconds timeout);
  // Closes the transport and waits for an outstanding read to end. Always call it before the
  // WebSocket is given up when `next` timed out.
  boost::asio::awaitable<void> close_and_drain();

 private:
  struct State;
  net::WebSocket& ws_;
  std::shared_ptr<State> state_;
};

}  // namespace wendro::daemon
