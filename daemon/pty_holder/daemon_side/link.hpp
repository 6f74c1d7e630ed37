#pragma once
// The daemon's live connection to a holder once it answered: typed input and control requests
// go out (control first, never behind queued input), the child's numbered output and end come
// back. The reader drops output it already has, warns about output lost while the daemon was
// away, decodes UTF-8 across chunk borders and publishes text with the ring offset that ends
// it; that offset is what a later re-attach asks the holder to replay from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/change_signal.hpp"
#include "protocol/holder/holder_frame.hpp"
#include "util/bounded_queue.hpp"
#include "util/error.hpp"
#include "util/net/socket_fwd.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::pty_holder {

inline constexpr std::size_t kLinkInputBuffers = 1024;

// Receives the session's output: the text, and the holder ring offset just past its bytes.
using OutputSink = std::function<void(std::string text, std::uint64_t source_offset)>;
// Awaited before each read of more output, when set: it holds the reader back while whoever
// takes the output is behind (the store). The holder's ring then fills, the holder stops reading
// the terminal and the program's own writes wait; nothing is dropped.
using OutputRoom = std::function<boost::asio::awaitable<void>()>;

// Offers typed input to a terminal's input queue without waiting. Errors: "session <id> PTY
// input is backlogged; retry shortly" (full), "session <id> PTY writer is gone" (closed).
Result<void> try_queue_pty_input(BoundedQueue<std::string>& queue, std::string bytes, const Uuid& session_id);

inline constexpr std::string_view kLinkClosed = "terminal holder link is closed";

class HolderLink {
 public:
  struct Core;
  explicit HolderLink(std::shared_ptr<Core> core);
  HolderLink(HolderLink&&) noexcept = default;
  // Closes the queues: the writer sends at most one last queued control frame and ends.
  ~HolderLink();

  Result<void> send_input(std::string bytes);
  Result<void> resize(std::uint16_t cols, std::uint16_t rows);
  Result<void> repaint();
  Result<void> respawn(holder::SpawnSpec spec);
  // Grace as a duration, sent in whole milliseconds (saturating).
  Result<void> terminate(std::chrono::nanoseconds grace);

  // The held child's end: its exit code, none when unknown or when the connection broke.
  std::shared_future<std::optional<std::int32_t>> exit_status() const;
  // Notified once `exit_status` is ready, for a wait on the event loop.
  std::shared_ptr<ChangeSignal> exit_reported() const;
  const Uuid& session_id() const;

 private:
  Result<void> queue_control(holder::Frame frame);
  std::shared_ptr<Core> core_;
};

// Starts the writer and reader tasks on the socket's executor. Output below `start_offset` is
// taken as already delivered. The socket is a connected local stream socket (frame_io.hpp's
// `Socket`).
std::unique_ptr<HolderLink> start_holder_link(net::LocalSocket socket, const Uuid& session_id, OutputSink output,
                                              std::uint64_t start_offset, OutputRoom room = {});

// Grace in whole milliseconds, saturating at the 32-bit maximum.
std::uint32_t grace_millis(std::chrono::nanoseconds grace);

}  // namespace wendro::daemon::pty_holder
