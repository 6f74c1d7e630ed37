#pragma once
// The output forwarder of one session on one connection. It reads the session's live output
// broadcast and offers each chunk to the connection's fan-in without waiting. A chunk the
// fan-in refuses as full is shed and marks a gap, and so does a broadcast that outran the
// forwarder; the next chunk, or a short wait without one, repairs the gap from the session's
// ring (filtered as every replay is) a bounded batch at a time, starting right after the last
// chunk handed over. For a terminal the forwarder pins the ring at what it handed over, so the
// ring keeps what this client has not taken, up to four of its budgets: a client is behind by
// what it has not read, not by the ring's own budget. When the ring no longer holds
// the missing chunks the client is sent one `resync_required` and the forwarder ends; a later
// subscription starts a new one. Notices about lost output go out at most every 15 seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_streams/conn_streams.hpp"
#include "daemon/session_streams/stream_sink.hpp"

namespace wendro::daemon::session_streams {

using OutputReceiver = Broadcast<session::OutputChunk>::Receiver;
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr auto kNoticeSpacing = std::chrono::seconds(15);
// A gap repair takes about this many bytes from the ring per turn, and an open gap is tried
// again this soon when no new output comes.
inline constexpr std::uint64_t kRepairBatchBytes = 256 * 1024;
inline constexpr auto kRepairRetry = std::chrono::milliseconds(2);

// Hands a batch of ring chunks to the fan-in without waiting, in order; stops at the first
// refusal. The status and the last seq handed over (`last` when none was).
struct ReplaySent {
  enum class Status : std::uint8_t { all = 0, full = 1, closed = 3 };
  Status status = Status::all;
  std::uint64_t last_seq = 0;
};
ReplaySent send_replay_frames(StreamSink& sink, const Uuid& session_id, std::uint64_t last,
                              std::vector<session::OutputChunk> batch, bool own_frames = false);

// The outcome of one gap repair.
struct GapFill {
  enum class Kind : std::uint8_t { filled, partial, too_old, closed };
  Kind kind = Kind::filled;
  std::uint64_t last_seq = 0;  // filled and partial: the last seq handed over
};
GapFill fill_gap_from_ring(SessionManager& sessions, StreamSink& sink, const Uuid& session_id,
                           std::uint64_t last_sent_seq);

// Puts a notice into the push queue if there is room now, else drops it (DEBUG line).
void push_client_notice(StreamSink& sink, const ServerMessage& notice);

struct ForwarderStart {
  Uuid session_id;
  std::shared_ptr<OutputReceiver> receiver;  // subscribed before the spawn
  std::uint64_t start_seq = 0;               // chunks at or below it are not sent again
  std::shared_ptr<StreamSink> sink;
  std::shared_ptr<SessionManager> sessions;
  std::string client_label;
  bool own_frames = false;  // each chunk goes to the client as a frame of its own
  SteadyNow now;  // the notice clock; the steady clock when empty
};

// Starts the forwarder on `ex` and registers it under the session id (the caller holds the
// streams' mutex). A handle it displaces is dropped without stopping its task.
void spawn_output_task(const boost::asio::any_io_executor& ex, ConnStreams& streams, ForwarderStart start);

}  // namespace wendro::daemon::session_streams
