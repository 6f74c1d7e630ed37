#pragma once
// One session's output path: every chunk (decoded terminal output, an SDK JSON line, an in-band
// marker) gets the session's next sequence number, enters the replay ring, is copied to the
// persistence buffer and is broadcast to live subscribers, all under the ring mutex, so that the
// ring, the broadcast and the numbers agree on one order. Readers that missed chunks read them
// back from the ring; reliable in-daemon readers pin it (up to four times its budget). A reader
// that must see every chunk (an agent's transcript) also holds back the writer: a writer that
// can wait (a thread reading a program's pipe) stops reading while that reader is a budget
// behind, so the program's own pipe fills and the program waits.
//
// Lock order: the ring mutex, then the persistence buffer's mutex; never the reverse.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/db/sessions/pending_output.hpp"
#include "daemon/session/output/wake_signal.hpp"
#include "util/async/change_signal.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

inline constexpr std::uint64_t kRingMaxBytes = 4'194'304;
inline constexpr std::uint64_t kRingMaxFrames = 8'192;
inline constexpr std::string_view kResizePrefix = db::kResizeMarker;  // "__WENDRO_RESIZE__:"
inline constexpr std::string_view kStatusPrefix = "__STATUS__:";
inline constexpr std::string_view kBootstrapPrefix = "__WENDRO_BOOTSTRAP__:";

inline constexpr std::size_t kOutputBroadcastCapacity = 1024;
// The broadcast holds its chunks whether or not a reader is behind, so it is held to the ring's
// budget too: a reader that falls further behind repairs the gap from the ring, which keeps no
// more than that either.
inline constexpr std::size_t kOutputBroadcastMaxBytes = kRingMaxBytes;
// Wake rules of the persistence worker: a terminal once this many bytes wait, an SDK session
// once this many lines wait.
inline constexpr std::uint64_t kTerminalPersistBytes = 65'535;
inline constexpr std::size_t kSdkPersistLines = 50;

struct OutputChunk {
  std::uint64_t seq = 0;
  std::string data;
  bool operator==(const OutputChunk&) const = default;
};

// An in-daemon reader that must not lose chunks silently. `position` is the seq it consumed
// last; the registration is dead once the reader dropped it. Read and written under the ring
// mutex only.
struct ReliableReader {
  std::weak_ptr<std::uint64_t> position;
  std::weak_ptr<WakeSignal> wake;
  Uuid session_id;
  bool warned = false;
  bool holds_writer = false;  // a writer that can wait does while this reader pins a full ring
  bool quiet = false;         // its losses are answered elsewhere (a client's resync), not logged
};

// Output waiting for the store is bounded by holding its producers back: once this many
// unwritten bytes wait, a producer that can wait (a terminal's reader, an agent program's)
// takes no more output until the store has caught up, so the program's own writes wait and
// nothing that was not stored is lost.
inline constexpr std::uint64_t kPendingOutputLimit = 4 * kRingMaxBytes;
// While a checkpoint holds the store's writer (a pause that ends by itself: a restart of the
// store's log waits for its flush to disk, up to a second or more on a busy one), producers that
// can wait go on to this bound instead, so that a flood's terminal is not stopped for it.
inline constexpr std::uint64_t kPendingOutputPauseLimit = 3 * kPendingOutputLimit;
// What producers that cannot wait may pile up on top: past this the oldest unwritten chunks
// are dropped (with a warning), and once the session's writer stopped, past the bound itself.
inline constexpr std::uint64_t kPendingOutputHardLimit = 4 * kPendingOutputLimit;

// The persistence hand-off: the buffer the worker drains and the worker's wake-up.
struct OutputPersistence {
  std::shared_ptr<db::SharedPendingOutput> pending;
  std::shared_ptr<WakeSignal> wake;
  std::string session_id;  // named when unwritten output is dropped
  bool dropping = false;   // the drop warning was logged for the current overflow
};

using MonoTime = std::chrono::steady_clock::time_point;

struct OutputRing {
  std::optional<std::uint64_t> resync_floor;  // set when a capped replay refused a catch-up
  std::deque<OutputChunk> frames;             // oldest first, strictly increasing seq
  std::vector<ReliableReader> readers;
  std::optional<MonoTime> last_output_at;  // the last chunk that is not an in-band marker
  std::uint64_t total_bytes = 0;
  std::uint64_t max_bytes = kRingMaxBytes;
  std::uint64_t max_frames = kRingMaxFrames;
  std::uint64_t last_seq = 0;
  std::optional<OutputPersistence> persistence;
};

// The ring behind its mutex, shared by the session's publishers and readers.
struct SharedOutputRing {
  std::mutex mutex;
  OutputRing ring;
  // Writers waiting for a reader that holds them back (under the mutex); readers wake them:
  // threads through `room`, tasks through `writer_room`. Each ring has its own, so a reader
  // that releases this ring's writers wakes no writer of another ring.
  std::condition_variable room;
  async::ChangeSignal writer_room;
  std::size_t waiting_writers = 0;
};

// Under the ring mutex: the ring is past its budget and a live reader that holds back the writer
// is a budget behind, still needs the oldest frame, or another reader pins twice the budget.
bool writer_must_wait(const OutputRing& ring);
// Blocks the calling thread (never an event loop) while `writer_must_wait`. A reader that goes
// away or catches up releases it; a reader that stops reading holds it until it goes away.
void wait_for_reliable_readers(SharedOutputRing& ring);

// Under the ring mutex: the output waiting for the store reached its bound (the larger one while
// a checkpoint holds the writer) and a writer still works on it, so a producer that can wait
// does before it takes more output.
bool store_must_wait(const OutputRing& ring);
// Blocks the calling thread (never an event loop) while `store_must_wait`.
void wait_for_store(SharedOutputRing& ring);

// A new ring with the default limits; `last_seq` as given (0 for a new session, the starting
// sequence number for a re-attached one).
std::shared_ptr<SharedOutputRing> new_output_ring(std::uint64_t last_seq = 0);

// Milliseconds since the Unix epoch by the system clock; 1 when the clock reads earlier.
std::uint64_t unix_time_ms();
std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now);

// The output state of one session: the broadcast of chunks, the sequence counter and the ring.
struct SessionOutput {
  explicit SessionOutput(std::uint64_t first_seq_base = 0);
  Broadcast<OutputChunk> output;
  std::shared_ptr<std::atomic<std::uint64_t>> output_seq;
  std::shared_ptr<SharedOutputRing> ring;
};

// Publishes one chunk and returns its seq. `source_offset`: for a holder-backed terminal, the
// holder ring offset the chunk reaches. Never fails.
std::uint64_t publish_output_chunk_ext(const Broadcast<OutputChunk>& output, std::atomic<std::uint64_t>& output_seq,
                                       SharedOutputRing& ring, std::string data,
                                       std::optional<std::uint64_t> source_offset);
std::uint64_t publish_output_chunk(const Broadcast<OutputChunk>& output, std::atomic<std::uint64_t>& output_seq,
                                   SharedOutputRing& ring, std::string data);
inline std::uint64_t publish_output_chunk(const SessionOutput& s, std::string data,
                                          std::optional<std::uint64_t> source_offset = std::nullopt) {
  return publish_output_chunk_ext(s.output, *s.output_seq, *s.ring, std::move(data), source_offset);
}

// Under the ring mutex: sets the persistence hand-off, dropping a previous one.
void attach_output_persistence(OutputRing& ring, OutputPersistence persistence);

// Under the ring mutex. `append_frame` appends and trims; `trim_ring` drops the oldest frames
// beyond the budget that no live reliable reader still needs (any, past four times the budget).
void append_frame(OutputRing& ring, OutputChunk chunk);
void trim_ring(OutputRing& ring);
std::uint64_t oldest_available_seq(const OutputRing& ring);

// The reader must start over; clients are sent a resync request naming `last_seq`.
struct Resync {
  std::uint64_t last_seq = 0;
  bool operator==(const Resync&) const = default;
};
using Replay = std::variant<std::vector<OutputChunk>, Resync>;

// The chunks a reader that has seen everything up to `last_seen` is missing (under the mutex).
Replay frames_after(const OutputRing& ring, std::uint64_t last_seen);
// The same for terminals, where redrawing beats replaying a large backlog: more than `budget`
// bytes answers resync and sets the floor, and a request at or past the floor is answered in
// full (once).
Replay frames_after_capped(OutputRing& ring, std::uint64_t last_seen, std::uint64_t budget);

// In-band markers.
bool is_status_marker(std::string_view data);
bool is_bootstrap_marker(std::string_view data);
bool is_resize_marker(std::string_view data);
std::string resize_marker(std::uint16_t cols, std::uint16_t rows);
struct TerminalSize {
  std::uint16_t cols = 0, rows = 0;
  bool operator==(const TerminalSize&) const = default;
};
// "__WENDRO_RESIZE__:<cols>x<rows>", anything from an '@' on ignored.
std::optional<TerminalSize> parse_resize_marker(std::string_view text);
// The long form, naming the resize request: "__WENDRO_RESIZE__:<cols>x<rows>@<uuid>".
std::string resize_marker_with_id(std::uint16_t cols, std::uint16_t rows, const Uuid& request_id);
struct ResizeMarker {
  TerminalSize size;
  std::optional<Uuid> request_id;
  bool operator==(const ResizeMarker&) const = default;
};
// Either form; an '@' followed by anything but a UUID makes the marker unreadable.
std::optional<ResizeMarker> parse_resize_marker_with_id(std::string_view text);
// Copies of the last 512 entries (all of fewer), in order.
inline constexpr std::size_t kOutputTailLines = 512;
std::vector<std::string> tail_lines(const std::vector<std::string>& lines);

// A reliable reader of one session's ring: registered on construction, removed (and the ring
// trimmed) on destruction.
enum class ReaderPace {
  may_lose,     // past four budgets behind, the oldest chunks are trimmed and reported lost
  hold_writer,  // writers that can wait do, so nothing is lost (see `wait_for_reliable_readers`)
};

class ReliableOutputReader {
 public:
  ReliableOutputReader(std::shared_ptr<SharedOutputRing> ring, Uuid session_id, std::uint64_t position,
                       ReaderPace pace = ReaderPace::may_lose);
  ~ReliableOutputReader();
  ReliableOutputReader(const ReliableOutputReader&) = delete;
  ReliableOutputReader& operator=(const ReliableOutputReader&) = delete;

  struct Received {
    std::optional<OutputChunk> chunk;  // the next chunk, or none when chunks were lost
    std::uint64_t lost = 0;            // chunks trimmed away before this reader took them
  };
  // The next chunk (or the loss), waiting up to `limit` for one; none when none came.
  std::optional<Received> receive(std::chrono::milliseconds limit);
  // The same for a coroutine on a strand (or a loop of one thread).
  boost::asio::awaitable<std::optional<Received>> async_receive(std::chrono::steady_clock::duration limit);
  std::uint64_t position() const;

 private:
  std::optional<Received> try_receive();
  // Under the ring mutex, after the reader moved on or left.
  void release_writers();
  std::shared_ptr<SharedOutputRing> ring_;
  std::shared_ptr<std::uint64_t> position_;
  std::shared_ptr<WakeSignal> wake_;
};

// A client forwarder's hold on a terminal's ring: as a reader that may lose chunks, what the
// client has not taken stays in the ring up to four of its budgets, so a client is behind by
// what it has not read, not by the ring's own budget; a loss is its resync, not a warning. It
// never keeps the ring alive: the session's end frees it whatever the client does.
class ClientRingPin {
 public:
  ClientRingPin(const std::shared_ptr<SharedOutputRing>& ring, const Uuid& session_id, std::uint64_t position);
  ~ClientRingPin();
  ClientRingPin(const ClientRingPin&) = delete;
  ClientRingPin& operator=(const ClientRingPin&) = delete;
  // The client took everything up to `seq`: the ring need no longer keep it.
  void advance_to(std::uint64_t seq);

 private:
  std::weak_ptr<SharedOutputRing> ring_;
  std::shared_ptr<std::uint64_t> position_;
};

}  // namespace wendro::daemon::session
