// The turn's activity queue and the steps of an opencode turn: the next activity (queued
// stream and prompt events, or an interrupt), and the next event or reply the turn acts on.
#include "daemon/session/agent_program/opencode/serve.hpp"

#include <fcntl.h>

#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "util/json/parser.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

namespace {

// The logger is a function-local static, built on the first call and shared by every later one.
const Log& opencode_log() {
  static const Log log("wendro_daemon::session::opencode_serve");
  return log;
}

}  // namespace

void TurnActivityQueue::push(TurnActivity activity) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(activity));
  }
  // Notified after the lock is released, so a woken reader does not run straight into a held
  // mutex.
  changed_.notify();
}

std::optional<TurnActivity> TurnActivityQueue::pop() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  auto a = std::move(items_.front());
  items_.pop_front();
  return a;
}

asio::awaitable<TurnActivity> next_turn_activity(TurnActivityQueue& queue, TurnChannel* interrupts) {
  // Decides which source is looked at first on each pass, so a stream that keeps the queue full
  // cannot hold back interrupts for good, nor the reverse.
  thread_local std::minstd_rand coin(std::random_device{}());
  auto executor = co_await asio::this_coro::executor;
  // The interrupt channel's wake pipe, watched through a descriptor of our own.
  std::optional<asio::posix::stream_descriptor> interrupt_pipe;
  for (;;) {
    // Taken before the looks below, so that an activity pushed between an empty look and the wait
    // still wakes this pass. With the listener taken after the looks, that push could go
    // unnoticed.
    auto listener = queue.listen(executor);
    const bool queue_first = !interrupts || coin() % 2 == 0;
    for (int look = 0; look < 2; ++look) {
      // With queue_first true, look 0 reads the queue and look 1 the interrupts; with it false the
      // comparison flips and the interrupts come first. Without an interrupt channel queue_first
      // stays true and look 1 does nothing.
      if ((look == 0) == queue_first) {
        if (auto a = queue.pop()) co_return std::move(*a);
      } else if (interrupts) {
        if (interrupts->take_interrupts() > 0) co_return TurnActivity{.kind = TurnActivity::Kind::interrupt};
        if (interrupts->closed()) co_return TurnActivity{.kind = TurnActivity::Kind::interrupts_closed};
      }
    }
    if (interrupts && !interrupt_pipe) {
      // A stream_descriptor closes what it holds, so it gets a duplicate and the channel keeps its
      // own descriptor. The lower bound of 3 keeps the copy off the standard streams' numbers. If
      // duplication fails, this pass waits on the queue alone and the next one tries again.
      const int own = ::fcntl(interrupts->wake_fd(), F_DUPFD_CLOEXEC, 3);
      if (own >= 0) interrupt_pipe.emplace(executor, own);
    }
    if (!interrupt_pipe) {
      (void)co_await listener.wait();
      continue;
    }
    using namespace asio::experimental::awaitable_operators;
    boost::system::error_code ec;
    // Whichever wait finishes first cancels the other. An error on the pipe lands in ec instead of
    // being thrown, and neither result is read, since the next pass looks at both sources again.
    auto wait_arg = listener.wait() || interrupt_pipe->async_wait(asio::posix::stream_descriptor::wait_read,
                                                                  asio::redirect_error(asio::use_awaitable, ec));
    (void)co_await on_own_strand(std::move(wait_arg));
  }
}

std::optional<json::Value> next_opencode_event(EventStreamDecoder& decoder) {
  while (!decoder.events.empty()) {
    auto text = std::move(decoder.events.front());
    // Taken off the queue before parsing, so a malformed event is logged once and the loop moves
    // on.
    decoder.events.pop_front();
    auto v = json::parse(text);
    if (v) return std::move(*v);
    opencode_log().debug("skipping a malformed opencode event", {kv("error", json::describe(text, v.error()))});
  }
  return std::nullopt;
}

asio::awaitable<OpencodeTurnStep> await_opencode_turn_step(EventStreamDecoder& decoder, TurnActivityQueue& queue, TurnChannel* interrupts) {
  using Kind = OpencodeTurnStep::Kind;
  for (;;) {
    // Decoded events go first because one chunk can complete several: two events in a chunk give
    // two steps, the second without waiting.
    if (auto event = next_opencode_event(decoder)) co_return OpencodeTurnStep{.kind = Kind::event, .event = std::move(*event)};
    auto a = co_await next_turn_activity(queue, interrupts);
    switch (a.kind) {
      case TurnActivity::Kind::chunk: push_event_bytes(decoder, a.text); break;
      case TurnActivity::Kind::subscribed:
        if (a.status >= 400)
          co_return OpencodeTurnStep{.kind = Kind::event,
                                     .failure = Error(http::status_text(a.status)).context("could not subscribe to opencode events")};
        break;
      case TurnActivity::Kind::stream_end: co_return OpencodeTurnStep{.kind = Kind::event};
      case TurnActivity::Kind::stream_failed:
        co_return OpencodeTurnStep{.kind = Kind::event, .failure = Error(a.text).context("the opencode event stream failed")};
      case TurnActivity::Kind::prompt_ok: co_return OpencodeTurnStep{.kind = Kind::prompt_reply};
      case TurnActivity::Kind::prompt_error: co_return OpencodeTurnStep{.kind = Kind::prompt_reply, .prompt_error = std::move(a.error)};
      case TurnActivity::Kind::prompt_failed: co_return OpencodeTurnStep{.kind = Kind::prompt_reply, .failure = Error(a.text)};
      case TurnActivity::Kind::interrupt: co_return OpencodeTurnStep{.kind = Kind::interrupt, .interrupt = true};
      case TurnActivity::Kind::interrupts_closed: co_return OpencodeTurnStep{.kind = Kind::interrupt, .interrupt = false};
    }
  }
}

}  // namespace wendro::daemon::session
