#include "daemon/session_streams/output_forwarder.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/output/replay_filter.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session_streams/stream_log.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_streams {

namespace asio = boost::asio;
using log::kv;
using Clock = std::chrono::steady_clock;

ReplaySent send_replay_frames(StreamSink& sink, const Uuid& session_id, std::uint64_t last,
                              std::vector<session::OutputChunk> batch, bool own_frames) {
  ReplaySent sent{ReplaySent::Status::all, last};
  for (auto& chunk : batch) {
    const std::uint64_t seq = chunk.seq;
    switch (sink.offer_output(FanInItem{session_id, seq, std::move(chunk.data), own_frames})) {
      case QueuePush::accepted: sent.last_seq = seq; break;
      case QueuePush::full: sent.status = ReplaySent::Status::full; return sent;
      case QueuePush::closed: sent.status = ReplaySent::Status::closed; return sent;
    }
  }
  return sent;
}

namespace {

// The chunks after `last_sent_seq`, at most about `cap` bytes of them (always one when there is
// one); `more` when the ring holds more after them. Under the ring mutex.
struct Batch {
  session::Replay replay;
  bool more = false;
};
Batch frames_after_bounded(const session::OutputRing& ring, std::uint64_t last_sent_seq, std::uint64_t cap) {
  if (last_sent_seq + 1 < session::oldest_available_seq(ring)) return {session::Resync{ring.last_seq}};
  auto it = std::partition_point(ring.frames.begin(), ring.frames.end(),
                                 [&](const session::OutputChunk& c) { return c.seq <= last_sent_seq; });
  std::vector<session::OutputChunk> out;
  std::uint64_t bytes = 0;
  for (; it != ring.frames.end() && (out.empty() || bytes < cap); ++it) {
    bytes += it->data.size();
    out.push_back(*it);
  }
  return {std::move(out), it != ring.frames.end()};
}

}  // namespace

GapFill fill_gap_from_ring(SessionManager& sessions, StreamSink& sink, const Uuid& session_id,
                           std::uint64_t last_sent_seq) {
  auto session = sessions.find_session(session_id);
  if (!session) return {GapFill::Kind::too_old};
  // The session's lock, then the ring's; both released before anything is handed over. A
  // repair takes a bounded batch: a client that is far behind is repaired over several turns.
  bool own_frames = false;
  Batch batch = session->with_state([&](session::SessionState& st) {
    own_frames = session::keeps_chunks_apart(st.info.mode);
    auto& shared = *session->output().ring;
    std::lock_guard ring_lock(shared.mutex);
    return frames_after_bounded(shared.ring, last_sent_seq, kRepairBatchBytes);
  });
  auto* frames = std::get_if<std::vector<session::OutputChunk>>(&batch.replay);
  if (!frames) return {GapFill::Kind::too_old};
  auto sent = send_replay_frames(sink, session_id, last_sent_seq, session::filter_replay_chunks(std::move(*frames)), own_frames);
  switch (sent.status) {
    case ReplaySent::Status::all: return {batch.more ? GapFill::Kind::partial : GapFill::Kind::filled, sent.last_seq};
    case ReplaySent::Status::full: return {GapFill::Kind::partial, sent.last_seq};
    case ReplaySent::Status::closed: return {GapFill::Kind::closed, sent.last_seq};
  }
  return {GapFill::Kind::closed, sent.last_seq};
}

void push_client_notice(StreamSink& sink, const ServerMessage& notice) {
  auto pushed = sink.offer_message(notice);
  if (pushed != QueuePush::accepted) {
    stream_log().debug("client notice dropped because the push queue is full",
                       {kv("error", pushed == QueuePush::full ? "queue full" : "queue closed")});
  }
}

namespace {

struct ForwarderState {
  ForwarderStart start;
  std::uint64_t last_sent_seq = 0;
  // A terminal's ring keeps what this client has not taken yet (up to four of its budgets), so
  // that a client is cut by what it has not read, however the ring's own budget compares.
  std::shared_ptr<session::ClientRingPin> pin;
  bool gap = false;
  std::optional<Clock::time_point> last_notice;

  Clock::time_point now() const { return start.now ? start.now() : wendro::Clock::real().now_steady(); }
  const Uuid& id() const { return start.session_id; }

  // At most one notice per 15 whole seconds, shared by both kinds.
  bool notice(const wendro::ClientNotice& notice) {
    auto at = now();
    if (last_notice && std::chrono::duration_cast<std::chrono::seconds>(at - *last_notice) < kNoticeSpacing) return false;
    last_notice = at;
    push_client_notice(*start.sink, ServerMessage::make(server_message::ClientNotice{notice}));
    return true;
  }
  void nudge() const { (void)session::repaint_session(*start.sessions, id()); }
};

struct FinishedOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~FinishedOnExit() { flag->store(true); }
};

asio::awaitable<void> resync(ForwarderState& st, std::uint64_t seq) {
  // The client is sent a redraw in place of the output it missed: said, so that the loss is seen.
  stream_log().info("client fell behind the session's output; sending it a resync",
                    {kv("session_id", st.id().to_string()), kv("client", st.start.client_label),
                     kv("last_sent_seq", st.last_sent_seq), kv("newest_seq", seq)});
  st.nudge();
  const ServerMessage notice = ServerMessage::make(server_message::ResyncRequired{st.id(), seq});
  (void)co_await st.start.sink->push_message(notice);
}

std::uint64_t newest_seq(const ForwarderState& st) {
  auto session = st.start.sessions->find_session(st.id());
  return session ? session->output().output_seq->load() : st.last_sent_seq;
}

// One turn of gap repair; false when the forwarder ends (a resync was sent, the fan-in closed
// or the forwarder was stopped). `seq`: the newest chunk, named by a resync.
asio::awaitable<bool> repair_gap(ForwarderState& st, const server::WaitStop& stop, std::uint64_t seq) {
  auto fill = fill_gap_from_ring(*st.start.sessions, *st.start.sink, st.id(), st.last_sent_seq);
  if (stop.stopped()) co_return false;
  if (fill.kind == GapFill::Kind::too_old) {
    co_await resync(st, seq);
    co_return false;
  }
  if (fill.kind == GapFill::Kind::closed) co_return false;
  st.last_sent_seq = fill.last_seq;
  if (st.pin) st.pin->advance_to(st.last_sent_seq);
  if (fill.kind == GapFill::Kind::filled) st.gap = false;
  co_return true;
}

asio::awaitable<void> forward_session_output(ForwarderState st, server::BroadcastWaiter<session::OutputChunk> waiter,
                                             std::shared_ptr<std::atomic<bool>> finished) {
  FinishedOnExit mark{std::move(finished)};
  // The spawn may start this body at once, inside the caller's hold of the connection's
  // stream state; delivering output takes that lock, so the first step leaves the caller.
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
  using Kind = Broadcast<session::OutputChunk>::Received::Kind;
  for (;;) {
    // While a gap is open the ring is tried again shortly even when no new output comes, so
    // that the last output before a pause reaches the client as soon as it has room.
    std::optional<Broadcast<session::OutputChunk>::Received> got;
    if (st.gap)
      got = co_await waiter.next_within(kRepairRetry);
    else
      got = co_await waiter.next();
    if (!got || got->kind == Kind::closed) co_return;
    if (got->kind == Kind::empty) {
      const std::uint64_t newest = newest_seq(st);
      auto stop_arg = waiter.stop();
      const bool going = co_await repair_gap(st, std::move(stop_arg), newest);
      if (!going) co_return;
      continue;
    }
    if (got->kind == Kind::lagged) {
      stream_log().warn("broadcast channel lagged; skipped messages - will replay from ring",
                        {kv("session_id", st.id().to_string()), kv("skipped", got->skipped)});
      st.notice(output_lagged_notice(st.id(), got->skipped));
      st.gap = true;
      continue;
    }
    session::OutputChunk chunk = std::move(*got->message);
    if (st.gap) {
      const std::uint64_t newest = chunk.seq;
      auto stop_arg2 = waiter.stop();
      const bool going = co_await repair_gap(st, std::move(stop_arg2), newest);
      if (!going) co_return;
      if (st.gap) continue;
    }
    if (chunk.seq <= st.last_sent_seq) continue;
    const std::uint64_t seq = chunk.seq;
    switch (st.start.sink->offer_output(FanInItem{st.id(), seq, std::move(chunk.data), st.start.own_frames})) {
      case QueuePush::accepted:
        st.last_sent_seq = seq;
        if (st.pin) st.pin->advance_to(seq);
        break;
      case QueuePush::closed: co_return;
      case QueuePush::full:
        // The chunk is in the ring: the repair hands it over once the client has room.
        st.gap = true;
        if (st.notice(output_shed_notice(st.id()))) {
          stream_log().debug("slow client: fan-in full, shedding frames; will replay from ring on recovery",
                             {kv("session_id", st.id().to_string()), kv("client", st.start.client_label)});
        }
        break;
    }
  }
}

}  // namespace

void spawn_output_task(const asio::any_io_executor& ex, ConnStreams& streams, ForwarderStart start) {
  ForwarderTask task;
  server::BroadcastWaiter<session::OutputChunk> waiter(start.receiver, task.stop());
  ForwarderState st{.start = std::move(start)};
  st.last_sent_seq = st.start.start_seq;
  if (!st.start.own_frames && st.start.sessions) {
    if (auto session = st.start.sessions->find_session(st.start.session_id))
      st.pin = std::make_shared<session::ClientRingPin>(session->output().ring, st.start.session_id, st.last_sent_seq);
  }
  const Uuid id = st.start.session_id;
  spawn_logged(ex, "session output forwarder",
               forward_session_output(std::move(st), std::move(waiter), task.finished_flag()));
  streams.insert_output_task(id, std::move(task));
}

}  // namespace wendro::daemon::session_streams
