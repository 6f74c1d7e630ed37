#pragma once
// The frame pump: one bidirectional tunnel stream as a stream of incoming messages and a sink
// for outgoing ones, the shape the connection loop and the peer links are written over. Two
// tasks move frames between the stream and two queues of 16. The pump answers pings itself,
// keeps the first incoming frame at 256 KiB until the consumer asks for a second message, and
// ends its sending direction with a close frame.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tunnel/frame.hpp"
#include "tunnel/transport/p2p_transport.hpp"

namespace wendro::tunnel {

namespace pump_detail {
struct Shared;
}

inline constexpr std::size_t kTunnelQueueCapacity = 16;

// Owned by one consumer. Dropping it lets the pump write what is queued, then a close frame,
// then finish the stream.
class TunnelSocket {
 public:
  explicit TunnelSocket(std::shared_ptr<pump_detail::Shared> shared);
  TunnelSocket(const TunnelSocket&) = delete;
  TunnelSocket& operator=(const TunnelSocket&) = delete;
  ~TunnelSocket();

  // The next incoming frame; none once the stream ended. An error (a malformed frame, the
  // transport's failure) comes once, then the end. Asking for the second message lets larger
  // frames in.
  boost::asio::awaitable<StreamResult<std::optional<TunnelFrame>>> next();
  // Waits for room in the outgoing queue and queues the frame; "tunnel closed" once the writer
  // is gone (a failed write, or after a close frame went out).
  boost::asio::awaitable<StreamResult<void>> send(TunnelFrame frame);
  // Gives up the sending side: the writer ends its direction once the reader is done too.
  void close();
  // Ends the socket now, as dropping it does: a waiting next() sees the end, sends fail.
  void abort();

 private:
  std::shared_ptr<pump_detail::Shared> shared_;
  bool first_message_seen_ = false;
  bool sending_ = true;
};

// Starts the reader and writer tasks over the stream's halves and returns at once.
std::unique_ptr<TunnelSocket> pump_tunnel(const boost::asio::any_io_executor& executor, StreamPair stream);

// Waits up to 5 seconds for the peer to close the connection, then closes it with code 0 and
// `reason` (nothing changes on a connection already closed).
boost::asio::awaitable<void> close_tunnel_gracefully(Connection& connection, std::string reason);

}  // namespace wendro::tunnel
