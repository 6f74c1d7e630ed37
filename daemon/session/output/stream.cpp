#include "daemon/session/output/stream.hpp"

#include <algorithm>
#include <charconv>

#include "daemon/core/heap_return.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "daemon/db/engine/wal_checkpointer.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {
namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::output");
  return l;
}

// The persistence worker's wake rule (under the buffer's mutex).
bool worker_should_wake(const db::PendingOutput& p) {
  if (p.coalesce) return p.pending_bytes > kTerminalPersistBytes;
  return p.entries.size() - p.persisted >= kSdkPersistLines;
}

// Drops the oldest unwritten chunks while more than `limit` waits (the newest one stays).
std::uint64_t drop_oldest_unwritten(db::PendingOutput& p, std::uint64_t limit) {
  std::uint64_t dropped = 0;
  while (p.pending_bytes > limit && p.entries.size() - p.persisted > 1) dropped += p.drop_oldest_unsaved();
  return dropped;
}

// Under the ring mutex (which also guards `persistence.dropping`). Producers that can wait were
// held back at kPendingOutputLimit (`store_must_wait`), so a drop here means one that cannot
// wait went far past it, or nothing stores the session's output any more.
void hand_to_persistence(OutputPersistence& persistence, std::string_view data, std::uint64_t seq,
                         std::optional<std::uint64_t> source_offset) {
  bool wake, backlogged, stopped;
  std::uint64_t dropped;
  {
    std::lock_guard lock(persistence.pending->mutex);
    auto& p = persistence.pending->buffer;
    if (!is_status_marker(data) && !is_bootstrap_marker(data)) p.push(std::string(data));
    p.last_seq = seq;
    if (source_offset) p.held_offset = *source_offset;
    stopped = p.writer_stopped;
    dropped = drop_oldest_unwritten(p, stopped ? kPendingOutputLimit : kPendingOutputHardLimit);
    wake = worker_should_wake(p);
    backlogged = p.pending_bytes > kPendingOutputHardLimit / 2;
  }
  // Once per overflow of each session, and through the one throttle across sessions: many
  // busy sessions on a slow or full disk overflow again and again.
  static WarnThrottle overflows;
  if (dropped && !stopped && !persistence.dropping)
    overflows.warn(log(), "session output waiting for the store passed its bound; dropping the oldest",
                   kv("session_id", persistence.session_id), kv("dropped_bytes", dropped));
  // One warning per overflow: re-armed once the backlog has halved.
  persistence.dropping = (dropped > 0 && !stopped) || (persistence.dropping && backlogged);
  if (wake && persistence.wake) persistence.wake->notify();
}

// Digits only, one optional leading '+', at most 65535.
std::optional<std::uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::shared_ptr<SharedOutputRing> new_output_ring(std::uint64_t last_seq) {
  // The ring's end (its session's) frees the output it held: told to the memory return, so a
  // busy session's buffers go back to the system soon after, not at the next periodic trim.
  std::shared_ptr<SharedOutputRing> ring(new SharedOutputRing(), [](SharedOutputRing* r) {
    std::uint64_t bytes = r->ring.total_bytes;
    if (r->ring.persistence && r->ring.persistence->pending) {
      auto& pending = *r->ring.persistence->pending;
      std::lock_guard lock(pending.mutex);
      bytes += pending.buffer.persisted_bytes + pending.buffer.pending_bytes;
    }
    delete r;
    if (bytes > 0) session_output_volume().released(bytes);
  });
  ring->ring.last_seq = last_seq;
  return ring;
}

std::uint64_t unix_time_ms(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 1 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_time_ms() { return unix_time_ms(wendro::Clock::real().now_system()); }

namespace {
std::size_t chunk_bytes(const OutputChunk& chunk) { return chunk.data.size(); }
}  // namespace

SessionOutput::SessionOutput(std::uint64_t first_seq_base)
    : output("session output", kOutputBroadcastCapacity, kOutputBroadcastMaxBytes, &chunk_bytes),
      output_seq(std::make_shared<std::atomic<std::uint64_t>>(first_seq_base)),
      ring(new_output_ring(first_seq_base)) {}

bool is_status_marker(std::string_view data) { return data.starts_with(kStatusPrefix); }
bool is_bootstrap_marker(std::string_view data) { return data.starts_with(kBootstrapPrefix); }
bool is_resize_marker(std::string_view data) { return data.starts_with(kResizePrefix); }

std::uint64_t publish_output_chunk_ext(const Broadcast<OutputChunk>& output, std::atomic<std::uint64_t>& output_seq,
                                       SharedOutputRing& shared, std::string data,
                                       std::optional<std::uint64_t> source_offset) {
  session_output_volume().add(data.size());
  std::lock_guard lock(shared.mutex);
  OutputRing& ring = shared.ring;
  // Numbered under the ring mutex, so chunks enter the ring and the broadcast in seq order.
  const std::uint64_t seq = output_seq.fetch_add(1) + 1;
  if (ring.persistence) hand_to_persistence(*ring.persistence, data, seq, source_offset);
  if (!is_status_marker(data) && !is_bootstrap_marker(data) && !is_resize_marker(data))
    ring.last_output_at = wendro::Clock::real().now_steady();
  append_frame(ring, OutputChunk{seq, data});
  // Sent while the ring mutex is held: a reader that replays from the ring and subscribes under
  // the same mutex sees every later chunk exactly once.
  output.send(OutputChunk{seq, std::move(data)});
  return seq;
}

std::uint64_t publish_output_chunk(const Broadcast<OutputChunk>& output, std::atomic<std::uint64_t>& output_seq,
                                   SharedOutputRing& ring, std::string data) {
  return publish_output_chunk_ext(output, output_seq, ring, std::move(data), std::nullopt);
}

void attach_output_persistence(OutputRing& ring, OutputPersistence persistence) {
  ring.persistence = std::move(persistence);
}

void append_frame(OutputRing& ring, OutputChunk chunk) {
  ring.last_seq = chunk.seq;
  ring.total_bytes += chunk.data.size();
  ring.frames.push_back(std::move(chunk));
  trim_ring(ring);
  for (const auto& r : ring.readers)
    if (auto wake = r.wake.lock()) wake->notify();
}

std::uint64_t oldest_available_seq(const OutputRing& ring) {
  return ring.frames.empty() ? ring.last_seq + 1 : ring.frames.front().seq;
}

void trim_ring(OutputRing& ring) {
  std::erase_if(ring.readers, [](const ReliableReader& r) { return r.position.expired(); });
  std::uint64_t floor = ring.last_seq;
  for (const auto& r : ring.readers)
    if (auto p = r.position.lock()) floor = std::min(floor, *p);

  auto over = [&](std::uint64_t factor) {
    return ring.total_bytes > factor * ring.max_bytes || ring.frames.size() > factor * ring.max_frames;
  };
  if (over(1)) {
    const bool hard_over = over(4);  // decided once: past four budgets, readers no longer pin
    while (over(1) && !ring.frames.empty()) {
      if (!hard_over && ring.frames.front().seq > floor) break;
      ring.total_bytes -= std::min<std::uint64_t>(ring.total_bytes, ring.frames.front().data.size());
      ring.frames.pop_front();
    }
  }

  const std::uint64_t oldest = oldest_available_seq(ring);
  for (auto& r : ring.readers) {
    auto p = r.position.lock();
    if (!p) continue;
    const bool lost = *p + 1 < oldest;
    if (lost && !r.warned && !r.quiet)
      log().warn("reliable output reader pinned past budget",
                 {kv("session_id", r.session_id.to_string()), kv("pinned_bytes", ring.total_bytes),
                  kv("pinned_frames", ring.frames.size())});
    r.warned = lost;
  }
}

bool writer_must_wait(const OutputRing& ring) {
  if (ring.frames.empty()) return false;
  auto over = [&](std::uint64_t factor) {
    return ring.total_bytes > factor * ring.max_bytes || ring.frames.size() > factor * ring.max_frames;
  };
  if (!over(1)) return false;
  const std::uint64_t oldest = ring.frames.front().seq;
  for (const auto& r : ring.readers) {
    if (!r.holds_writer) continue;
    auto p = r.position.lock();
    if (!p || *p >= ring.last_seq) continue;
    // A budget of frames unread, or the reader holds the budget's oldest frame, or another
    // reader pins the ring halfway to the cut that would trim this one's frames too.
    if (ring.last_seq - *p > ring.max_frames || *p < oldest || over(2)) return true;
  }
  return false;
}

void wait_for_reliable_readers(SharedOutputRing& shared) {
  std::unique_lock lock(shared.mutex);
  if (!writer_must_wait(shared.ring)) return;
  ++shared.waiting_writers;
  shared.room.wait(lock, [&] { return !writer_must_wait(shared.ring); });
  --shared.waiting_writers;
}

namespace {
std::uint64_t store_room_bound() {
  return db::writer_checkpoint_running() ? kPendingOutputPauseLimit : kPendingOutputLimit;
}
}  // namespace

bool store_must_wait(const OutputRing& ring) {
  if (!ring.persistence || !ring.persistence->pending) return false;
  auto& pending = *ring.persistence->pending;
  std::lock_guard lock(pending.mutex);
  return !pending.buffer.writer_stopped && pending.buffer.pending_bytes >= store_room_bound();
}

void wait_for_store(SharedOutputRing& shared) {
  std::shared_ptr<db::SharedPendingOutput> pending;
  {
    std::lock_guard lock(shared.mutex);
    if (!store_must_wait(shared.ring)) return;
    pending = shared.ring.persistence->pending;
  }
  std::unique_lock lock(pending->mutex);
  pending->written_cv.wait(lock, [&] {
    return pending->buffer.writer_stopped || pending->buffer.pending_bytes < store_room_bound();
  });
}

Replay frames_after(const OutputRing& ring, std::uint64_t last_seen) {
  if (last_seen >= ring.last_seq) return std::vector<OutputChunk>{};
  if (ring.frames.empty() || ring.frames.front().seq > last_seen + 1) return Resync{ring.last_seq};
  std::vector<OutputChunk> out;
  for (const auto& f : ring.frames)
    if (f.seq > last_seen) out.push_back(f);
  return out;
}

Replay frames_after_capped(OutputRing& ring, std::uint64_t last_seen, std::uint64_t budget) {
  if (ring.resync_floor && last_seen >= *ring.resync_floor) {
    ring.resync_floor.reset();
    return frames_after(ring, last_seen);
  }
  auto replay = frames_after(ring, last_seen);
  if (auto* frames = std::get_if<std::vector<OutputChunk>>(&replay)) {
    std::uint64_t bytes = 0;
    for (const auto& f : *frames) bytes += f.data.size();
    if (bytes > budget) {
      ring.resync_floor = ring.last_seq;
      return Resync{ring.last_seq};
    }
  }
  return replay;
}

std::string resize_marker(std::uint16_t cols, std::uint16_t rows) {
  return std::string(kResizePrefix) + std::to_string(cols) + "x" + std::to_string(rows);
}

std::optional<TerminalSize> parse_resize_marker(std::string_view text) {
  if (!text.starts_with(kResizePrefix)) return std::nullopt;
  std::string_view rest = text.substr(kResizePrefix.size());
  if (auto at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(0, at);
  auto x = rest.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto cols = parse_u16(rest.substr(0, x));
  auto rows = parse_u16(rest.substr(x + 1));
  if (!cols || !rows) return std::nullopt;
  return TerminalSize{*cols, *rows};
}

std::string resize_marker_with_id(std::uint16_t cols, std::uint16_t rows, const Uuid& request_id) {
  return resize_marker(cols, rows) + "@" + request_id.to_string();
}

std::optional<ResizeMarker> parse_resize_marker_with_id(std::string_view text) {
  if (!text.starts_with(kResizePrefix)) return std::nullopt;
  std::string_view rest = text.substr(kResizePrefix.size());
  std::optional<Uuid> id;
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    auto parsed = Uuid::parse(rest.substr(at + 1));
    if (!parsed) return std::nullopt;
    id = *parsed;
  }
  auto size = parse_resize_marker(text);
  if (!size) return std::nullopt;
  return ResizeMarker{*size, id};
}

std::vector<std::string> tail_lines(const std::vector<std::string>& lines) {
  auto from = lines.size() > kOutputTailLines ? lines.end() - kOutputTailLines : lines.begin();
  return {from, lines.end()};
}

ReliableOutputReader::ReliableOutputReader(std::shared_ptr<SharedOutputRing> ring, Uuid session_id,
                                           std::uint64_t position, ReaderPace pace)
    : ring_(std::move(ring)),
      position_(std::make_shared<std::uint64_t>(position)),
      wake_(std::make_shared<WakeSignal>()) {
  std::lock_guard lock(ring_->mutex);
  ring_->ring.readers.push_back(ReliableReader{.position = position_,
                                               .wake = wake_,
                                               .session_id = session_id,
                                               .holds_writer = pace == ReaderPace::hold_writer});
}

ClientRingPin::ClientRingPin(const std::shared_ptr<SharedOutputRing>& ring, const Uuid& session_id,
                             std::uint64_t position)
    : ring_(ring), position_(std::make_shared<std::uint64_t>(position)) {
  std::lock_guard lock(ring->mutex);
  ring->ring.readers.push_back(ReliableReader{.position = position_, .session_id = session_id, .quiet = true});
}

ClientRingPin::~ClientRingPin() {
  auto ring = ring_.lock();
  if (!ring) return;
  std::lock_guard lock(ring->mutex);
  position_.reset();  // the registration is dead; trimming removes it
  trim_ring(ring->ring);
}

void ClientRingPin::advance_to(std::uint64_t seq) {
  auto ring = ring_.lock();
  if (!ring) return;
  std::lock_guard lock(ring->mutex);
  if (seq <= *position_) return;
  *position_ = seq;
  trim_ring(ring->ring);
}

ReliableOutputReader::~ReliableOutputReader() {
  std::lock_guard lock(ring_->mutex);
  position_.reset();  // the registration is dead; trimming removes it
  trim_ring(ring_->ring);
  release_writers();
}

void ReliableOutputReader::release_writers() {
  // Rechecked only while a writer waits: readers without one (every terminal's) pay one test.
  if (ring_->waiting_writers > 0 && !writer_must_wait(ring_->ring)) {
    ring_->room.notify_all();
    ring_->writer_room.notify();
  }
}

std::uint64_t ReliableOutputReader::position() const {
  std::lock_guard lock(ring_->mutex);
  return *position_;
}

std::optional<ReliableOutputReader::Received> ReliableOutputReader::try_receive() {
  std::lock_guard lock(ring_->mutex);
  OutputRing& ring = ring_->ring;
  const std::uint64_t oldest = oldest_available_seq(ring);
  if (*position_ + 1 < oldest) {
    const std::uint64_t lost = oldest - (*position_ + 1);
    *position_ = oldest - 1;
    trim_ring(ring);
    release_writers();
    return Received{.lost = lost};
  }
  // Frames carry consecutive numbers, so the next one sits at its distance from the oldest.
  const std::uint64_t index = *position_ + 1 - oldest;
  if (index >= ring.frames.size()) return std::nullopt;
  Received r{.chunk = ring.frames[index]};
  *position_ = r.chunk->seq;
  trim_ring(ring);
  release_writers();
  return r;
}

std::optional<ReliableOutputReader::Received> ReliableOutputReader::receive(std::chrono::milliseconds limit) {
  const auto deadline = wendro::Clock::real().now_steady() + limit;
  for (;;) {
    if (auto r = try_receive()) return r;
    auto left = deadline - wendro::Clock::real().now_steady();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    wake_->wait_for(left);
  }
}

boost::asio::awaitable<std::optional<ReliableOutputReader::Received>> ReliableOutputReader::async_receive(
    std::chrono::steady_clock::duration limit) {
  const auto deadline = wendro::Clock::real().now_steady() + limit;
  bool woken = false;
  for (;;) {
    if (auto r = try_receive()) co_return r;
    // A wake-up that brought no chunk returns early: the session left the manager's table
    // (which wakes its readers), and the reader looks whether to end instead of sleeping on.
    if (woken) co_return std::nullopt;
    auto left = deadline - wendro::Clock::real().now_steady();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return std::nullopt;
    woken = co_await wake_->async_wait_for(left);
  }
}

}  // namespace wendro::daemon::session
