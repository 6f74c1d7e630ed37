#pragma once
// The one task that writes to a client connection. It files every item of the connection's
// writer channel into its scheduler the moment it arrives (also while a frame is being
// written, so a slow socket never holds producers up), writes the frames the scheduler picks
// in order (the small ones it finds ready together in one round: FrameSink::hold), and closes
// the connection when the last handle is gone or a write fails.
//
// Memory is bounded: session output by the per-session backlog (then a resync), JSON texts by
// the scheduler's entry cap, and everything together by kMaxQueuedBytes, past which the writer
// gives up on the client and closes the connection; over every connection by the daemon's
// OutboundBudget, which closes the slowest readers first. A client given up on loses what was
// queued for it at once and gets a close frame with the reason once its frame in flight is
// through; one that does not take it within the grace is cut off.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/ws/outbound/budget.hpp"
#include "daemon/server/ws/outbound/scheduler.hpp"
#include "daemon/server/ws/outbound/writer_door.hpp"
#include "util/net/byte_stream.hpp"

namespace wendro::daemon::server {

inline constexpr std::uint64_t kMaxQueuedBytes = 256u << 20;
// How long a client given up on has to take its close frame before the connection is cut.
inline constexpr std::chrono::milliseconds kGiveUpGrace{5000};
// The close code of a client given up on: the server is over its limits, try again later.
inline constexpr std::uint16_t kTooSlowCloseCode = 1013;

// How the writer ends a connection: the code and reason of its close frame.
struct SinkClose {
  std::uint16_t code = 1000;
  std::string reason;
};

// Where the writer puts its frames: the sending half of a WebSocket, or a test's recorder.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual boost::asio::awaitable<net::error_code> write(const WsFrame& frame) = 0;
  // The frame written at once, with no wait, where the transport lets it be (nothing else being
  // written, nothing held): `all` it is out; `none` nothing was written, write() it; `part` the
  // transport took only part, and write_rest() must send the rest before anything else goes.
  enum class Now { none, all, part };
  virtual Now try_write_now(const WsFrame&) { return Now::none; }
  virtual boost::asio::awaitable<net::error_code> write_rest() { co_return net::error_code{}; }
  // Sends the closing handshake if it was not sent yet; the outcome does not matter.
  virtual boost::asio::awaitable<void> close(const SinkClose& how) = 0;
  // Ends the connection at once, on its own thread: a write in progress fails.
  virtual void abort() = 0;
  // Frames written from hold() on are kept and go out together at send_held(): the writer
  // holds the small frames it finds queued at once (a new connection's first pushes, a
  // reply behind them), which then cost one system call and one wake of the client.
  virtual void hold() {}
  virtual boost::asio::awaitable<net::error_code> send_held() { co_return net::error_code{}; }
  // Whether the transport itself holds what is written (the sign-in's answer waits there for
  // the first frames): such writes need a send_held to leave.
  virtual bool holding() const { return false; }
};

struct ClientWriterInputs {
  std::shared_ptr<FrameSink> sink;
  std::shared_ptr<WriterChannel> items;
  std::shared_ptr<AsyncQueue<ResyncNotice>> resync;      // to the connection loop
  std::shared_ptr<std::atomic<std::uint64_t>> backlog;   // queued bytes, for whoever watches
  std::string peer;                                      // for log lines
  // The backlog a session's output may reach before it is dropped, for whoever paces output.
  std::shared_ptr<std::atomic<std::uint64_t>> session_limit;
  // Terminal output queued on the channel and not yet filed (ClientOutbound::unfiled_output).
  std::shared_ptr<std::atomic<std::uint64_t>> unfiled;
  // The terminal output among the queued bytes, for the producers that pace themselves on it.
  std::shared_ptr<std::atomic<std::uint64_t>> queued_output;
  // The bound over every connection's queue; none: this connection's own bound only.
  std::shared_ptr<OutboundBudget> budget;
  std::chrono::milliseconds give_up_grace = kGiveUpGrace;
  // The way past `items` for what is handed over on the writer's thread; none: only `items`.
  std::shared_ptr<WriterDoor> door;
};

// Runs until the connection is finished; never fails outwards.
boost::asio::awaitable<void> run_client_writer(ClientWriterInputs in);

}  // namespace wendro::daemon::server
