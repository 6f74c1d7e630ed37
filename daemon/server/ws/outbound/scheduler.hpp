#pragma once
// What a client connection's writer sends next, and how fast. Control frames go first; small
// terminal echoes jump the queue within a byte budget; everything else is served round robin
// over one lane per terminal session and one general lane of JSON texts. Terminal output is
// paced by a delivery window the writer measures itself with pings whose payloads the client's
// pongs echo (0xC1: an acknowledgement request, 0xC2: a round-trip probe). Texts longer than
// one frame travel as chunk frames; a session that falls too far behind loses its queued output
// and the connection is asked to resync it.
//
// Pure state: every operation is given the current instant, so tests drive it step by step.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "daemon/server/ws/outbound/delivery_receipt.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// One WebSocket message as the writer puts it on the wire.
struct WsFrame {
  enum class Type : std::uint8_t { text, binary, ping, pong, close };
  Type type = Type::text;
  std::string data;
  bool operator==(const WsFrame&) const = default;
};

// What a connection's handles give the writer.
struct WriterItem {
  struct SessionOutput {
    Uuid session_id;
    std::uint64_t seq = 0;
    std::string payload;
    bool own_frame = false;  // sent as a frame of its own, never joined with neighbours
  };
  // A JSON text that stays in order with one session's output.
  struct SessionText {
    Uuid session_id;
    std::string text;
  };
  struct Text {
    std::string text;
  };
  // A general text whose receipt is settled when its last frame is taken for the socket, or
  // as dropped when it is discarded.
  struct ReceiptText {
    std::string text;
    ReceiptHold receipt;
  };
  struct Control {
    WsFrame frame;
  };
  // A pong the client sent, stamped when the connection read it.
  struct Pong {
    std::string payload;
    Instant received_at;
  };
  // The resync_required text for a session whose output was dropped; clears its overflow.
  struct SessionResync {
    Uuid session_id;
    std::string text;
  };
  std::variant<SessionOutput, SessionText, Text, ReceiptText, Control, Pong, SessionResync> v;
};

// A session's queued output was dropped: the connection tells the client to resync from here.
struct ResyncNotice {
  Uuid session_id;
  std::uint64_t last_seq = 0;
};

struct OutFrame {
  WsFrame frame;
  std::uint64_t bulk_bytes = 0;  // terminal output bytes that count against the window
};

inline constexpr std::size_t kMaxTextFrame = 16384;     // longer texts go as chunk frames
inline constexpr std::size_t kMaxGeneralEntries = 4096;  // queued JSON texts; the oldest is dropped
inline constexpr std::uint64_t kMinWindow = 4096;
inline constexpr std::uint64_t kMaxWindow = 8u << 20;
inline constexpr std::uint64_t kStartWindow = 32768;

class DeliveryWindow {
 public:
  explicit DeliveryWindow(Instant start);

  struct AckRequest {
    Instant sent_at;
    std::uint64_t offset = 0;
    bool window_limited = false;
  };
  struct Probe {
    Instant sent_at;
    std::uint64_t seq = 0;
    bool clean = false;
  };

  std::uint64_t in_flight() const { return bytes_sent - bytes_acked; }
  Clock::duration base_rtt() const;
  // The largest delivery-rate sample, or none before the first.
  std::optional<double> max_sample() const;
  void recompute();
  void on_pong(std::string_view payload, Instant received_at);
  // When the writer gives up waiting for acknowledgements; none unless the window is full.
  std::optional<Instant> stall_deadline() const;
  void on_stall(Instant now);

  std::uint64_t bytes_sent = 0, bytes_acked = 0, bytes_since_ack_request = 0;
  std::uint64_t window = kStartWindow;
  bool enabled = true;
  bool pongs_seen = false;
  Instant started_at, last_activity, last_send;
  std::deque<AckRequest> ack_requests;
  std::deque<Probe> probes;
  std::uint64_t next_probe_seq = 0;
  std::optional<Clock::duration> min_rtt, prev_min_rtt;
  Instant min_rtt_window_start;
  std::array<double, 6> samples{};
  std::uint64_t sample_count = 0;
  std::optional<Instant> last_ack_received_at;
  Instant last_acked_sent_at;
  bool in_flight_after_last_ack = false;

 private:
  void on_probe_echo(std::uint64_t seq, Instant received_at);
  void on_ack_echo(std::uint64_t offset, Instant received_at);
};

class OutboundScheduler {
 public:
  explicit OutboundScheduler(Instant start);

  // Files one item; a resync notice when it made a session's lane overflow.
  std::optional<ResyncNotice> enqueue(WriterItem item);
  // The next frame to write, or none (nothing queued, or the window is full).
  std::optional<OutFrame> next_frame(Instant now);
  // Every session's queued output is discarded (their texts stay).
  void drop_all_session_output();
  // The stall deadline, only while something waits to be sent.
  std::optional<Instant> stall_deadline() const;
  void on_stall(Instant now) { window_.on_stall(now); }

  std::uint64_t queued_bytes() const { return queued_bytes_; }
  // Nothing is queued: no control frame, no text, no session with output waiting.
  bool idle() const { return control_.empty() && ready_.empty() && general_.empty(); }
  // The next frame is the window's request for an acknowledgement (what was sent reached
  // its threshold).
  bool ack_request_due() const;
  // The terminal output among them (the sessions' texts, such as history replies, aside).
  std::uint64_t queued_output_bytes() const { return queued_output_bytes_; }
  std::size_t general_entries() const { return general_.size(); }
  DeliveryWindow& window() { return window_; }
  const DeliveryWindow& window() const { return window_; }
  // The backlog a session's output may reach before it is dropped.
  std::uint64_t session_backlog_limit() const;

 private:
  struct Entry {
    bool text = false;
    std::string bytes;
    std::size_t offset = 0;
    std::optional<std::uint32_t> chunk_stream;
    std::uint64_t seq = 0;
    bool own_frame = false;
    ReceiptHold receipt;
  };
  struct Lane {
    std::deque<Entry> entries;
    std::uint64_t pending_bytes = 0;
    std::size_t text_count = 0;
    std::uint64_t max_seq = 0;
    bool overflowed = false;
    bool scheduled = false;
  };
  using LaneRef = std::optional<Uuid>;  // none: the general lane
  struct Piece {
    WsFrame frame;
    std::uint64_t bytes = 0;
  };

  void drop_session_output(Lane& lane);
  void schedule(const LaneRef& ref);
  void requeue(const LaneRef& ref);
  std::optional<Piece> take_text_piece(Entry& entry, std::size_t chunk_size, bool& done);
  std::optional<Piece> take_session_piece(const Uuid& id, Lane& lane, std::size_t output_limit,
                                          std::size_t text_chunk);
  bool ready_has_entries() const;
  std::size_t bulk_limit() const;   // window / 4 within 2048..262144
  std::size_t chunk_limit() const;  // window / 4 within 4096..262144
  OutFrame account_send(Piece piece, Instant now);
  OutFrame probe_frame(Instant now);

  std::deque<WsFrame> control_;
  std::deque<Entry> general_;
  bool general_scheduled_ = false;
  std::map<Uuid, Lane> lanes_;
  std::deque<LaneRef> ready_;
  std::uint64_t queued_bytes_ = 0;
  std::uint64_t queued_output_bytes_ = 0;
  double credit_ = 32768.0;
  Instant credit_refilled_at_;
  std::uint32_t next_chunk_stream_ = 0;
  DeliveryWindow window_;
};

}  // namespace wendro::daemon::server
