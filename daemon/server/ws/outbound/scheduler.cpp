/*
 * Decides which frame a connection's writer sends next and how much may be on its way to the
 * client. enqueue files items as control frames, into a general text queue or into one lane per
 * session, and ready_ holds the lanes awaiting a turn. next_frame takes control frames first, then
 * small session output, then an acknowledgement request if one is due, then a piece from the next
 * lane while the window has room. Ping echoes come back through enqueue as pongs and set the
 * window from the measured rate and round trip; on_stall recovers when they stay away.
 */
#include "daemon/server/ws/outbound/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include "protocol/server_message/binary_frame.hpp"

namespace wendro::daemon::server {
namespace {

using namespace std::chrono_literals;

constexpr auto kRttSlack = 150ms;
constexpr auto kRttWindow = 60s;
constexpr auto kStallFloor = 3s;
constexpr auto kNoPongGrace = 10s;
constexpr std::size_t kMaxProbes = 8;
constexpr std::size_t kFastLaneBytes = 4096;
// Credit of the unpaced fast lane, in bytes: once spent, it is full again after 32768 / 16384 = 2
// seconds.
constexpr double kCreditMax = 32768.0;
constexpr double kCreditPerSecond = 16384.0;

std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::clamp(v, lo, hi); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// ---- DeliveryWindow -------------------------------------------------------------------------

DeliveryWindow::DeliveryWindow(Instant start)
    : started_at(start), last_activity(start), last_send(start), min_rtt_window_start(start), last_acked_sent_at(start) {}

// The lower of the current and the previous measuring period, so that a new period starting with a
// slow sample does not raise it at once. Zero until a probe has been measured.
Clock::duration DeliveryWindow::base_rtt() const {
  if (min_rtt && prev_min_rtt) return std::min(*min_rtt, *prev_min_rtt);
  if (min_rtt) return *min_rtt;
  if (prev_min_rtt) return *prev_min_rtt;
  return Clock::duration::zero();
}

std::optional<double> DeliveryWindow::max_sample() const {
  if (sample_count == 0) return std::nullopt;
  // Until the ring is full, only its first sample_count places hold measurements.
  std::size_t n = std::min<std::uint64_t>(sample_count, samples.size());
  return *std::max_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
}

void DeliveryWindow::recompute() {
  auto rate = max_sample();
  if (!rate) return;
  // The window is what the best rate delivers in one round trip plus slack: 1000000 bytes per
  // second and a base of 50 ms give 1000000 * 0.2, about 200000 bytes, before clamping.
  double bytes = *rate * seconds(base_rtt() + kRttSlack);
  std::uint64_t w = 0;
  if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    w = std::numeric_limits<std::uint64_t>::max();
  } else if (bytes > 0) {
    w = static_cast<std::uint64_t>(bytes);
  }
  window = clamp_u64(w, kMinWindow, kMaxWindow);
}

void DeliveryWindow::on_pong(std::string_view payload, Instant received_at) {
  // Set even when the payload does not decode: on_stall only needs to know that the client answers
  // pings at all.
  pongs_seen = true;
  auto ping = decode_link_ping(payload);
  if (!ping) return;
  if (ping->kind == LinkPing::Kind::Probe) {
    on_probe_echo(ping->value, received_at);
  } else {
    on_ack_echo(ping->value, received_at);
  }
}

void DeliveryWindow::on_probe_echo(std::uint64_t seq, Instant received_at) {
  auto it = std::find_if(probes.begin(), probes.end(), [&](const Probe& p) { return p.seq == seq; });
  if (it == probes.end()) return;
  Probe probe = *it;
  // Older probes go with the echoed one, so a late or repeated echo finds nothing and changes
  // nothing.
  probes.erase(probes.begin(), it + 1);
  // Only a probe sent with nothing in flight or waiting measures the bare link; another's time
  // would include bytes queued ahead of it.
  if (probe.clean) {
    auto sample = received_at - probe.sent_at;
    if (received_at - min_rtt_window_start < kRttWindow) {
      min_rtt = min_rtt ? std::min(*min_rtt, sample) : sample;
    } else {
      prev_min_rtt = min_rtt;
      min_rtt_window_start = received_at;
      min_rtt = sample;
    }
  }
  recompute();
}

void DeliveryWindow::on_ack_echo(std::uint64_t offset, Instant received_at) {
  // An echo below the oldest open request is a repeat, or belongs to a request already given up by
  // on_stall.
  if (ack_requests.empty() || offset < ack_requests.front().offset) return;
  AckRequest r = ack_requests.front();
  // One echo answers every request up to its offset. With requests at 1000, 3000 and 5000, an echo
  // of 3000 removes the first two and leaves r at 3000.
  while (!ack_requests.empty() && ack_requests.front().offset <= offset) {
    r = ack_requests.front();
    ack_requests.pop_front();
  }
  std::uint64_t previous = bytes_acked;
  bytes_acked = std::max(bytes_acked, r.offset);
  // A rate needs an earlier acknowledgement to measure from and bytes still in flight after it;
  // otherwise the sender's own idle time would pass for a slow link.
  if (last_ack_received_at && r.offset > previous && in_flight_after_last_ack) {
    auto interval = std::min(received_at - *last_ack_received_at, r.sent_at - last_acked_sent_at);
    if (interval > Clock::duration::zero()) {
      samples[sample_count % samples.size()] = static_cast<double>(r.offset - previous) / seconds(interval);
      ++sample_count;
    }
  }
  last_ack_received_at = received_at;
  last_acked_sent_at = r.sent_at;
  in_flight_after_last_ack = bytes_acked < bytes_sent;
  last_activity = received_at;
  auto rtt = received_at - r.sent_at;
  // The window, not the link, held the rate down if it was at least half full and the echo came
  // back with little delay. It may then double: from 100000, a recomputed 60000 becomes 200000, if
  // kMaxWindow allows it.
  if (r.window_limited && rtt <= base_rtt() + std::chrono::microseconds(37500)) {
    std::uint64_t old = window;
    recompute();
    window = std::max(window, std::min(2 * old, kMaxWindow));
  } else {
    recompute();
  }
}

std::optional<Instant> DeliveryWindow::stall_deadline() const {
  if (!enabled || in_flight() < window) return std::nullopt;
  // With a base of 50 ms the product is 1.2 s and the floor of 3 s applies; with 400 ms it is 3.3
  // s.
  auto wait = std::max<Clock::duration>(6 * (base_rtt() + kRttSlack), kStallFloor);
  return last_activity + wait;
}

void DeliveryWindow::on_stall(Instant now) {
  // Checked again, so that a call that comes early, or after an echo has moved the deadline, does
  // nothing.
  auto deadline = stall_deadline();
  if (!deadline || now < *deadline) return;
  if (pongs_seen || now - started_at < kNoPongGrace) {
    // The acknowledgements are taken as lost: start over with half the window.
    bytes_acked = bytes_sent;
    ack_requests.clear();
    // The next acknowledgement then gives no rate sample, which would otherwise span the stall.
    last_ack_received_at.reset();
    window = std::max<std::uint64_t>(window / 2, kMinWindow);
    last_activity = now;
  } else {
    // A client that never answered a ping: its output is no longer paced.
    enabled = false;
  }
}

// ---- OutboundScheduler ----------------------------------------------------------------------

OutboundScheduler::OutboundScheduler(Instant start) : credit_refilled_at_(start), window_(start) {}

std::uint64_t OutboundScheduler::session_backlog_limit() const {
  if (!window_.enabled) return 4u << 20;
  auto rate = window_.max_sample();
  if (!rate) return 1u << 20;
  // Two seconds of output at the best measured rate: 500000 bytes per second allow 1000000, while
  // 10000 are raised to the floor of 131072. The cap is compared as a double, before a conversion
  // that could overflow.
  double twice = 2 * *rate;
  std::uint64_t limit = twice >= 4194304.0 ? 4194304 : static_cast<std::uint64_t>(twice);
  return clamp_u64(limit, 131072, 4194304);
}

// Keeps each lane in ready_ at most once, through its scheduled flag; an empty ref stands for the
// general queue. A second entry would give a lane two turns in a round.
void OutboundScheduler::schedule(const LaneRef& ref) {
  if (!ref) {
    if (general_scheduled_) return;
    general_scheduled_ = true;
  } else {
    auto& lane = lanes_[*ref];
    if (lane.scheduled) return;
    lane.scheduled = true;
  }
  ready_.push_back(ref);
}

std::optional<ResyncNotice> OutboundScheduler::enqueue(WriterItem item) {
  return std::visit(
      [&](auto& it) -> std::optional<ResyncNotice> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, WriterItem::SessionOutput>) {
          std::uint64_t limit = session_backlog_limit();
          auto& lane = lanes_[it.session_id];
          lane.max_seq = std::max(lane.max_seq, it.seq);
          // An overflowed lane discards output until a SessionResync item clears the flag, so one
          // overflow gives one notice.
          if (lane.overflowed) return std::nullopt;
          lane.pending_bytes += it.payload.size();
          queued_bytes_ += it.payload.size();
          queued_output_bytes_ += it.payload.size();
          lane.entries.push_back(Entry{.text = false, .bytes = std::move(it.payload), .seq = it.seq, .own_frame = it.own_frame});
          // The chunk just added is dropped with the rest: at a limit of 131072, 130000 pending
          // and 2000 more make 132000, and the lane overflows.
          if (lane.pending_bytes > limit) {
            drop_session_output(lane);
            lane.overflowed = true;
            return ResyncNotice{it.session_id, lane.max_seq};
          }
          schedule(it.session_id);
        } else if constexpr (std::is_same_v<T, WriterItem::SessionText>) {
          queued_bytes_ += it.text.size();
          auto& lane = lanes_[it.session_id];
          lane.entries.push_back(Entry{.text = true, .bytes = std::move(it.text)});
          ++lane.text_count;
          schedule(it.session_id);
        } else if constexpr (std::is_same_v<T, WriterItem::Text> || std::is_same_v<T, WriterItem::ReceiptText>) {
          queued_bytes_ += it.text.size();
          if constexpr (std::is_same_v<T, WriterItem::ReceiptText>)
            general_.push_back(Entry{.text = true, .bytes = std::move(it.text), .receipt = std::move(it.receipt)});
          else
            general_.push_back(Entry{.text = true, .bytes = std::move(it.text)});
          if (general_.size() > kMaxGeneralEntries) {
            // A client this far behind loses its oldest message; a half-sent one is kept so
            // that its chunk stream completes.
            auto victim = general_.begin();
            if (victim->offset > 0) ++victim;
            queued_bytes_ -= victim->bytes.size() - victim->offset;
            // The entry's destruction settles its receipt, if it has one, as dropped.
            general_.erase(victim);
          }
          schedule(std::nullopt);
        } else if constexpr (std::is_same_v<T, WriterItem::Control>) {
          // Control frames, and the resync texts sent as such, are not counted in queued_bytes_.
          control_.push_back(std::move(it.frame));
        } else if constexpr (std::is_same_v<T, WriterItem::Pong>) {
          window_.on_pong(it.payload, it.received_at);
        } else if constexpr (std::is_same_v<T, WriterItem::SessionResync>) {
          auto lane = lanes_.find(it.session_id);
          if (lane != lanes_.end()) {
            // Output queued from here on is accepted again and still follows the resync text,
            // because control frames go out first.
            lane->second.overflowed = false;
            // A lane still in ready_ must stay: recreated with its flag unset, it would be
            // scheduled twice. requeue removes it later.
            if (lane->second.entries.empty() && !lane->second.scheduled) lanes_.erase(lane);
          }
          control_.push_back(WsFrame{WsFrame::Type::text, std::move(it.text)});
        }
        return std::nullopt;
      },
      item.v);
}

// A chunk already partly on the wire stays: its parts would otherwise be joined by the client
// to whatever output came next.
void OutboundScheduler::drop_session_output(Lane& lane) {
  std::uint64_t kept = 0;
  std::erase_if(lane.entries, [&](const Entry& e) {
    if (e.text) return false;
    if (e.offset > 0) {
      kept += e.bytes.size() - e.offset;
      return false;
    }
    return true;
  });
  // pending_bytes covers unsent output only, not texts. With 10000 pending and 3000 kept, both
  // totals fall by 7000.
  queued_bytes_ -= lane.pending_bytes - kept;
  queued_output_bytes_ -= lane.pending_bytes - kept;
  lane.pending_bytes = kept;
}

void OutboundScheduler::drop_all_session_output() {
  for (auto& [id, lane] : lanes_) drop_session_output(lane);
}

// A quarter of the window per piece, so that several lanes can share it: a window of 65536 gives
// pieces of 16384.
std::size_t OutboundScheduler::bulk_limit() const { return clamp_u64(window_.window / 4, 2048, 262144); }
std::size_t OutboundScheduler::chunk_limit() const { return clamp_u64(window_.window / 4, 4096, 262144); }

// A ref in ready_ proves nothing by itself, since dropping output can leave its lane empty.
bool OutboundScheduler::ready_has_entries() const {
  for (const auto& ref : ready_) {
    if (!ref) {
      if (!general_.empty()) return true;
    } else if (auto it = lanes_.find(*ref); it != lanes_.end() && !it->second.entries.empty()) {
      return true;
    }
  }
  return false;
}

std::optional<Instant> OutboundScheduler::stall_deadline() const {
  // With nothing waiting to be sent, a full window holds nothing up.
  if (control_.empty() && ready_.empty()) return std::nullopt;
  return window_.stall_deadline();
}

std::optional<OutboundScheduler::Piece> OutboundScheduler::take_text_piece(Entry& entry, std::size_t chunk_size,
                                                                           bool& done) {
  if (!entry.chunk_stream && entry.bytes.size() <= kMaxTextFrame) {
    done = true;
    // Settled before the caller removes the entry, whose destruction would otherwise report it as
    // dropped.
    entry.receipt.settle(Delivery::written);
    std::uint64_t n = entry.bytes.size();
    return Piece{WsFrame{WsFrame::Type::text, std::move(entry.bytes)}, n};
  }
  if (!entry.chunk_stream) entry.chunk_stream = next_chunk_stream_++;
  std::size_t n = std::min(chunk_size, entry.bytes.size() - entry.offset);
  // A text of 10000 bytes cut at 4096 goes out as 4096, 4096 and 1808, the third marked last. The
  // chunk size may change between calls, as the offset is kept in the entry.
  bool last = entry.offset + chunk_size >= entry.bytes.size();
  std::string frame = encode_chunk_frame(*entry.chunk_stream, last, std::string_view(entry.bytes).substr(entry.offset, n));
  entry.offset += n;
  done = last;
  if (last) entry.receipt.settle(Delivery::written);
  return Piece{WsFrame{WsFrame::Type::binary, std::move(frame)}, n};
}

// Takes the lane's entries in order, so texts and output keep their sequence. It lowers the output
// counts itself but leaves queued_bytes_ to the caller.
std::optional<OutboundScheduler::Piece> OutboundScheduler::take_session_piece(const Uuid& id, Lane& lane,
                                                                              std::size_t output_limit,
                                                                              std::size_t text_chunk) {
  if (lane.entries.empty()) return std::nullopt;
  Entry& front = lane.entries.front();
  if (front.text) {
    bool done = false;
    auto piece = take_text_piece(front, text_chunk, done);
    if (done) {
      lane.entries.pop_front();
      --lane.text_count;
    }
    return piece;
  }
  // Too large for one frame: a part goes out flagged true, and the entry stays in front with its
  // offset advanced.
  if (front.bytes.size() - front.offset > output_limit) {
    std::string_view run = std::string_view(front.bytes).substr(front.offset, output_limit);
    std::array<std::string_view, 1> runs{run};
    front.offset += output_limit;
    lane.pending_bytes -= output_limit;
    queued_output_bytes_ -= output_limit;
    return Piece{WsFrame{WsFrame::Type::binary, encode_output_frame_pieces(id, front.seq, true, runs)}, output_limit};
  }
  std::vector<std::string_view> runs;
  std::size_t taken = 0, total = 0;
  std::uint64_t seq = 0;
  // Joins whole chunks under the last one's seq. At a limit of 4096, three chunks of 1500 give a
  // frame of 3000 and leave the third.
  for (auto& e : lane.entries) {
    if (e.text) break;
    std::size_t rest = e.bytes.size() - e.offset;
    if (taken > 0 && (total + rest > output_limit || e.own_frame)) break;
    runs.emplace_back(std::string_view(e.bytes).substr(e.offset));
    total += rest;
    seq = e.seq;
    ++taken;
    // The rest of a split chunk, like a chunk that asked for its own frame, is not joined with
    // what follows.
    if (e.offset > 0 || e.own_frame) break;
  }
  // The runs point into the entries, so the frame is built before they are erased.
  std::string frame = encode_output_frame_pieces(id, seq, false, runs);
  lane.entries.erase(lane.entries.begin(), lane.entries.begin() + static_cast<std::ptrdiff_t>(taken));
  lane.pending_bytes -= total;
  queued_output_bytes_ -= total;
  return Piece{WsFrame{WsFrame::Type::binary, std::move(frame)}, total};
}

// Called after a ref was taken out of ready_: a lane with more to send goes to the back, which
// makes the lanes take turns.
void OutboundScheduler::requeue(const LaneRef& ref) {
  if (!ref) {
    if (!general_.empty()) {
      ready_.push_back(ref);
    } else {
      general_scheduled_ = false;
    }
    return;
  }
  auto it = lanes_.find(*ref);
  if (it == lanes_.end()) return;
  if (!it->second.entries.empty()) {
    ready_.push_back(ref);
    return;
  }
  it->second.scheduled = false;
  // An overflowed lane is kept though empty, or the next output would be accepted before the
  // resync.
  if (!it->second.overflowed) lanes_.erase(it);
}

OutFrame OutboundScheduler::probe_frame(Instant now) {
  auto& w = window_;
  std::uint64_t seq = w.next_probe_seq++;
  // Unanswered probes are forgotten oldest first, so a client that never replies cannot grow the
  // list.
  if (w.probes.size() >= kMaxProbes) w.probes.pop_front();
  w.probes.push_back({now, seq, w.in_flight() == 0 && !ready_has_entries()});
  return OutFrame{WsFrame{WsFrame::Type::ping, encode_link_ping({LinkPing::Kind::Probe, seq})}, 0};
}

OutFrame OutboundScheduler::account_send(Piece piece, Instant now) {
  auto& w = window_;
  std::uint64_t n = piece.bytes;
  queued_bytes_ -= n;
  if (w.ack_requests.empty()) {
    if (w.in_flight() == 0) {
      // The stall deadline counts from this send, not from before the idle time.
      w.last_activity = now;
    } else if (now - w.last_send >= std::max<Clock::duration>(4 * (w.base_rtt() + kRttSlack), std::chrono::seconds(1))) {
      // No request is open that could acknowledge the earlier bytes, and after so long a pause
      // they are taken as delivered. With a base of 200 ms the pause is 4 * 350 ms = 1.4 s; it is
      // at least 1 s.
      w.bytes_acked = w.bytes_sent;
      w.bytes_since_ack_request = 0;
      w.last_ack_received_at.reset();
      w.last_activity = now;
    }
  } else if (w.in_flight() == 0) {
    w.last_activity = now;
  }
  w.bytes_sent += n;
  w.bytes_since_ack_request += n;
  w.last_send = now;
  return OutFrame{std::move(piece.frame), n};
}

bool OutboundScheduler::ack_request_due() const {
  const auto& w = window_;
  if (!w.enabled || w.bytes_since_ack_request == 0) return false;
  // A window of 65536 asks every 16384 bytes. The quarter is capped at 262144, so above 2 MiB the
  // eighth is the larger.
  std::uint64_t threshold = std::max<std::uint64_t>(clamp_u64(w.window / 4, 2048, 262144), w.window / 8);
  if (w.bytes_since_ack_request >= threshold) return true;
  // The bytes an outstanding request covers are acknowledged by its echo: only those sent
  // after it may ask again. Counting them all, every small reply sent before the echo came
  // back asked for an acknowledgement of its own.
  const std::uint64_t unasked = w.ack_requests.empty() ? w.in_flight() : std::min(w.in_flight(), w.bytes_since_ack_request);
  // A full window asks whatever waits; a quarter of it asks only when nothing waits to be
  // sent (the lanes are walked only between the two).
  if (unasked >= w.window) return true;
  if (unasked < w.window / 4) return false;
  return !ready_has_entries();
}

// Returns none when nothing is waiting or when the window is full; the latter ends with an echo or
// on_stall.
std::optional<OutFrame> OutboundScheduler::next_frame(Instant now) {
  auto& w = window_;
  if (!control_.empty()) {
    WsFrame f = std::move(control_.front());
    control_.pop_front();
    // An empty ping is replaced by a numbered probe, whose echo can be matched to its sending
    // time.
    if (f.type == WsFrame::Type::ping && f.data.empty()) return probe_frame(now);
    return OutFrame{std::move(f), 0};
  }

  // Half a second adds 8192 bytes. Output beyond the credit is not lost but waits for its paced
  // turn below.
  credit_ = std::min(kCreditMax, credit_ + kCreditPerSecond * seconds(now - credit_refilled_at_));
  credit_refilled_at_ = now;

  // Interactive echoes: a session with a little output and no text goes first, unpaced.
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    if (!*it) continue;
    auto lane = lanes_.find(**it);
    if (lane == lanes_.end()) continue;
    auto& l = lane->second;
    if (l.text_count != 0 || l.pending_bytes == 0 || l.pending_bytes > kFastLaneBytes ||
        static_cast<double>(l.pending_bytes) > credit_)
      continue;
    LaneRef ref = *it;
    // Removed first, because requeue adds the ref again if the lane still has entries.
    ready_.erase(it);
    auto piece = take_session_piece(*ref, l, kFastLaneBytes, chunk_limit());
    requeue(ref);
    if (!piece) break;
    credit_ -= static_cast<double>(piece->bytes);
    queued_bytes_ -= piece->bytes;
    // Reported as 0 bytes and left out of bytes_sent, so this output neither fills the window nor
    // waits for it.
    return OutFrame{std::move(piece->frame), 0};
  }

  if (w.enabled) {
    // Comes before the window check: a full window must still be able to ask for the
    // acknowledgement that opens it.
    if (ack_request_due()) {
      w.bytes_since_ack_request = 0;
      w.ack_requests.push_back({now, w.bytes_sent, w.in_flight() >= w.window / 2});
      return OutFrame{WsFrame{WsFrame::Type::ping, encode_link_ping({LinkPing::Kind::BulkBytes, w.bytes_sent})}, 0};
    }
    if (w.in_flight() >= w.window) return std::nullopt;
  }

  // Refs of emptied lanes yield no piece and are not put back, so the loop ends.
  while (!ready_.empty()) {
    LaneRef ref = ready_.front();
    ready_.pop_front();
    std::optional<Piece> piece;
    if (ref) {
      if (auto lane = lanes_.find(*ref); lane != lanes_.end()) {
        piece = take_session_piece(*ref, lane->second, bulk_limit(), chunk_limit());
      }
    } else if (!general_.empty()) {
      bool done = false;
      piece = take_text_piece(general_.front(), chunk_limit(), done);
      if (done) general_.pop_front();
    }
    requeue(ref);
    if (piece) return account_send(std::move(*piece), now);
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::server
