#include "daemon/server/ws/outbound/writer.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

const log::Log& writer_log() {
  static const log::Log log("wendro_daemon::server::client_writer");
  return log;
}

// Wakes the idle writer. Whoever fires it runs inside the writer's own executor (the filer,
// the door's filer, the stall timer, a give-up posted there), so the writer resumes inside the
// firing call rather than a turn of the loop later: a reply is on its way to the socket before
// the call that filed it returns. The resumption is called as it stands: a dispatch to the
// executor the caller is already inside would only run it there too, through two type-erased
// hops. A fire while the writer is busy is kept for its next wait.
class WriterWake {
 public:
  // Not a coroutine itself: a wait costs the writer no frame of its own.
  asio::awaitable<void> wait() {
    if (std::exchange(pending_, false)) return woken_already();
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) { waiter_.emplace(std::move(handler)); }, asio::use_awaitable);
  }
  void fire() {
    if (!waiter_) {
      pending_ = true;
      return;
    }
    auto resume = std::move(*waiter_);
    waiter_.reset();
    resume();
  }
  // Lets go of a writer that will never be woken (its loop stopped with the writer waiting):
  // the waiting writer holds the state that holds it.
  void abandon() {
    auto dropped = std::move(waiter_);
    waiter_.reset();
  }

 private:
  static asio::awaitable<void> woken_already() { co_return; }

  std::optional<std::move_only_function<void()>> waiter_;
  bool pending_ = false;
};

// Queues below this are left out of the daemon-wide count: it bounds what many slow readers
// pile up, which a queue this small is not, and an interactive round trip (a reply queued,
// then sent) then never takes the lock every connection shares.
constexpr std::uint64_t kBudgetGrain = 64 * 1024;

// What the writer and its filer share; both run on the connection's thread.
struct WriterState final : DirectFiling {
  WriterState(asio::any_io_executor ex, std::shared_ptr<const ClientWriterInputs> in)
      : inputs(std::move(in)), scheduler(wendro::Clock::real().now_steady()), stall_timer(ex), cut_timer(ex) {}
  std::shared_ptr<const ClientWriterInputs> inputs;
  OutboundScheduler scheduler;
  WriterWake wake;
  wendro::Timer stall_timer;  // set while the writer waits for a stalled window
  wendro::Timer cut_timer;    // set once the connection is closing: ends a close that hangs
  std::unique_ptr<OutboundBudget::Share> share;  // none without a daemon-wide budget
  std::optional<SinkClose> given_up;  // the writer gave up on the client, with this close
  bool closing = false;   // every handle is gone
  bool done = false;      // the writer has stopped
  bool finished = false;  // the connection's close is through
  bool evicted = false;   // the daemon-wide budget chose this connection to close

  // Publishes the queued bytes: to the producers, which pace themselves on the terminal output
  // among them, and to the budget.
  void note_queued(const ClientWriterInputs& in) {
    const auto queued = scheduler.queued_bytes();
    in.backlog->store(queued, std::memory_order_relaxed);
    if (in.queued_output) in.queued_output->store(scheduler.queued_output_bytes(), std::memory_order_relaxed);
    if (share) share->update(queued >= kBudgetGrain ? queued : 0);
  }

  // Files one item taken from the channel, or handed over through the door, and wakes the
  // writer for it.
  void file(WriterItem item) override {
    if (given_up) return;  // nothing more is sent to a client given up on
    std::uint64_t output_bytes = 0;
    if (const auto* out = std::get_if<WriterItem::SessionOutput>(&item.v)) output_bytes = out->payload.size();
    if (auto notice = scheduler.enqueue(std::move(item))) inputs->resync->try_push(*notice);
    // Counted before the writer runs again: producers pace themselves on this figure.
    note_queued(*inputs);
    if (inputs->unfiled && output_bytes) inputs->unfiled->fetch_sub(output_bytes, std::memory_order_relaxed);
    wake.fire();
  }
};

// Files items as they come, waking the writer for each.
asio::awaitable<void> file_items(std::shared_ptr<WriterState> st, std::shared_ptr<WriterChannel> items) {
  // Whether the filer ends or is destroyed with its loop, nothing is left to wake the writer.
  struct AbandonWriter {
    WriterState& st;
    ~AbandonWriter() { st.wake.abandon(); }
  } abandon{*st};
  for (;;) {
    auto item = co_await items->pop();
    if (st->done) co_return;
    if (!item) {
      st->closing = true;
      st->wake.fire();
      co_return;
    }
    st->file(std::move(*item));
  }
}

// From the moment a close starts, the client has the grace to take its close frame; a write
// it never reads is cut with the connection.
void arm_cut(const std::shared_ptr<WriterState>& st, const std::shared_ptr<FrameSink>& sink,
             std::chrono::milliseconds grace) {
  st->cut_timer.expires_after(grace);
  st->cut_timer.async_wait([weak = std::weak_ptr<WriterState>(st), sink = std::weak_ptr<FrameSink>(sink)](
                               const boost::system::error_code& ec) {
    auto state = weak.lock();
    if (ec || !state || state->finished) return;
    if (auto s = sink.lock()) s->abort();
  });
}

// Drops what was queued for the client, which it will never get, and closes with the reason.
void give_up(const std::shared_ptr<WriterState>& st, const ClientWriterInputs& in, std::string reason) {
  if (st->given_up) return;
  st->given_up = SinkClose{kTooSlowCloseCode, std::move(reason)};
  st->scheduler = OutboundScheduler(wendro::Clock::real().now_steady());
  st->note_queued(in);
  arm_cut(st, in.sink, in.give_up_grace);
  st->wake.fire();
}

void log_eviction(const ClientWriterInputs& in, std::uint64_t queued) {
  writer_log().warn("ws writer: the daemon's queued output is over its limit; closing the slowest client",
                    {log::kv("peer", in.peer), log::kv("queued_bytes", queued),
                     log::kv("daemon_queued_bytes", in.budget->total()), log::kv("limit", in.budget->limit())});
}

// Frames up to this size are held to go out with the others queued behind them, up to the
// round's total; a larger frame goes out on its own (copying it would cost more than the call).
constexpr std::size_t kHeldFrameBytes = 16 * 1024;
constexpr std::size_t kHeldRoundBytes = 64 * 1024;

}  // namespace

asio::awaitable<void> run_client_writer(ClientWriterInputs in) {
  auto ex = co_await asio::this_coro::executor;
  auto inputs = std::make_shared<const ClientWriterInputs>(in);
  auto st = std::make_shared<WriterState>(ex, inputs);
  if (in.budget) {
    // Told on another connection's thread; the writer may be inside a write that a reader
    // who reads nothing never completes, so the connection is ended under it.
    // The close waits for the frame in flight, which the grace bounds.
    st->share = in.budget->join([weak = std::weak_ptr<WriterState>(st), inputs, ex] {
      asio::post(ex, [weak, inputs] {
        auto state = weak.lock();
        if (!state || state->done) return;
        state->evicted = true;
        log_eviction(*inputs, state->scheduler.queued_bytes());
        give_up(state, *inputs, "the daemon's queued output is over its limit; this client reads too slowly");
      });
    });
  }
  // The first frame of every connection is a round-trip probe.
  st->scheduler.enqueue(WriterItem{WriterItem::Control{WsFrame{WsFrame::Type::ping, {}}}});
  spawn_logged(ex, "client writer filing", file_items(st, in.items));
  // Shut however the writer ends, its loop's destruction included.
  struct ShutDoor {
    WriterDoor* door;
    ~ShutDoor() {
      if (door) door->shut();
    }
  } shut_door{in.door.get()};
  if (in.door) in.door->open(st);

  bool dropped = false;
  bool holding = false;   // the sink holds what is written
  std::size_t held = 0;   // the bytes of the frames it holds
  bool yielded = false;   // this round has let the filer run once
  // What the session backlog limit was last told from (none yet: told on the first turn).
  std::uint64_t limit_samples = std::numeric_limits<std::uint64_t>::max();
  bool limit_enabled = true;
  for (;;) {
    if (st->closing && !dropped) {
      st->scheduler.window().enabled = false;
      st->scheduler.drop_all_session_output();
      dropped = true;
    }
    auto& sched = st->scheduler;
    st->note_queued(in);
    // The limit moves only with the window's rate samples and its switch: told again when they did.
    if (in.session_limit && (sched.window().sample_count != limit_samples || sched.window().enabled != limit_enabled)) {
      limit_samples = sched.window().sample_count;
      limit_enabled = sched.window().enabled;
      in.session_limit->store(sched.session_backlog_limit(), std::memory_order_relaxed);
    }
    if (st->given_up) break;
    if (sched.queued_bytes() > kMaxQueuedBytes) {
      writer_log().warn("ws writer: client is too far behind; closing the connection",
                        {log::kv("peer", in.peer), log::kv("queued_bytes", sched.queued_bytes())});
      give_up(st, in, "this client is too far behind: more than " + std::to_string(kMaxQueuedBytes) +
                          " bytes are queued for it");
      break;
    }
    // With nothing queued and no acknowledgement due the scheduler has no frame to give: a
    // writer back from its write to an empty queue (every reply of a round trip) waits without
    // reading the clock.
    std::optional<OutFrame> frame;
    if (!sched.idle() || sched.ack_request_due()) frame = sched.next_frame(wendro::Clock::real().now_steady());
    if (!frame && holding && !yielded && in.items->size() > 0) {
      // Items wait on the channel for the filer, which runs on this thread: it files them
      // first, and they go with this round (a new connection's pushes behind its ping).
      yielded = true;
      co_await asio::post(ex, asio::use_awaitable);
      continue;
    }
    if (!frame && holding) {
      // Nothing more is queued: what was held goes out now, before any wait.
      yielded = false;
      holding = false;
      held = 0;
      if (auto ec = co_await in.sink->send_held(); ec) break;
      continue;
    }
    if (!frame) {
      if (st->closing) break;
      auto deadline = sched.stall_deadline();
      if (deadline) {
        st->stall_timer.expires_at(*deadline);
        st->stall_timer.async_wait([weak = std::weak_ptr<WriterState>(st)](const boost::system::error_code& ec) {
          if (auto state = weak.lock(); state && !ec) state->wake.fire();
        });
      }
      co_await st->wake.wait();
      if (deadline) {
        st->stall_timer.cancel();
        sched.on_stall(wendro::Clock::real().now_steady());  // nothing unless the deadline has passed
      }
      continue;
    }
    if (writer_log().enabled(log::Level::trace)) {
      writer_log().event(log::Level::trace, "ws writer: frame",
                         {log::kv("peer", in.peer), log::kv("bulk_bytes", frame->bulk_bytes)});
    }
    const std::size_t size = frame->frame.data.size();
    const bool small = size <= kHeldFrameBytes;
    if (holding && (!small || held + size > kHeldRoundBytes)) {
      yielded = false;
      holding = false;
      held = 0;
      if (auto ec = co_await in.sink->send_held(); ec) break;
    }
    // A message with nothing queued behind it (not even the window's ping it completes) goes
    // straight out: holding it would only cost a turn of the loop before the same single write. The connection's first round (its probe
    // ping, the pushes behind it, the sign-in's answer the transport holds) is always held.
    const bool message = frame->frame.type == WsFrame::Type::text || frame->frame.type == WsFrame::Type::binary;
    const bool alone = message && !holding && !in.sink->holding() && sched.idle() && !sched.ack_request_due() &&
                       in.items->size() == 0;
    if (small && !holding && !alone) {
      in.sink->hold();
      holding = true;
    }
    if (holding) held += size;
    // Not held: the frame goes out within this call where the socket takes it at once, and the
    // writer is back at its queue (or its wait) with no turn of the loop between.
    net::error_code ec;
    const FrameSink::Now now = holding ? FrameSink::Now::none : in.sink->try_write_now(frame->frame);
    if (now == FrameSink::Now::part) {
      ec = co_await in.sink->write_rest();
    } else if (now == FrameSink::Now::none) {
      ec = co_await in.sink->write(frame->frame);
    }
    if (ec && st->given_up) break;  // cut at the end of the grace
    if (ec) {
      writer_log().debug("ws writer: send error; closing socket", {log::kv("peer", in.peer), log::kv("error", ec.message())});
      break;
    }
  }
  // A round cut short by a give-up or a failure: its frames go before the close frame, which
  // must not be held behind them.
  if (holding) (void)co_await in.sink->send_held();
  st->done = true;
  if (in.door) in.door->shut();  // later items go to the channel, which is closed below
  in.backlog->store(0, std::memory_order_relaxed);
  if (in.queued_output) in.queued_output->store(0, std::memory_order_relaxed);
  st->share.reset();  // what this connection queued no longer counts
  in.items->close_and_clear();  // later sends fail: the writer is gone
  if (!st->given_up) arm_cut(st, in.sink, in.give_up_grace);
  const SinkClose how = st->given_up.value_or(SinkClose{});
  co_await in.sink->close(how);
  st->finished = true;
  st->cut_timer.cancel();
}

}  // namespace wendro::daemon::server
