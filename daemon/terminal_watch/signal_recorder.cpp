/*
 * Takes program signals off a broadcast channel and writes them into the record of the session
 * they name. The start function subscribes and spawns a coroutine whose loop hands each message to
 * a dispatcher, which picks one setter by the signal's kind. The setters differ in the
 * compare-and-assign step they pass to one shared helper; that helper does the lookup, the locking
 * and the sending. A failed write is logged and the loop goes on with the next signal.
 */
#include "daemon/terminal_watch/signal_recorder.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/timed_receive.hpp"

namespace wendro::daemon::terminal_watch {
namespace asio = boost::asio;
namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::crud");
  return l;
}

// Two empty values count as equal, an empty and a filled one do not. Only state and percent are
// compared.
bool same_progress(const std::optional<TerminalProgress>& a, const std::optional<TerminalProgress>& b) {
  if (!a || !b) return !a && !b;
  return a->state == b->state && a->percent == b->percent;
}

// Applies `change` (false: the record already held the values) under the session's lock; a
// change is published and announced after the lock is released.
template <class F>
Result<void> update_info(SessionManager& sessions, const Uuid& id, F change) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(s.error());
  // The lambda hands out a copy of the info taken while the state is held, so the sends below work
  // on a snapshot. An empty optional means that nothing changed.
  auto info = (*s)->with_state([&](session::SessionState& st) -> std::optional<SessionInfo> {
    if (!change(st.info)) return std::nullopt;
    return st.info;
  });
  if (!info) return {};
  sessions.updates().send(*info);
  sessions.announce_session_updated(**s);
  return {};
}

}  // namespace

Result<void> set_agent_done(SessionManager& sessions, const Uuid& id, bool done) {
  // `std::exchange` stores the new value and yields the old one, so one expression both assigns
  // and reports the change: false to true gives true, true to true gives false.
  return update_info(sessions, id, [&](SessionInfo& info) { return std::exchange(info.agent_done, done) != done; });
}

Result<void> set_progress(SessionManager& sessions, const Uuid& id, const std::optional<TerminalProgress>& progress) {
  return update_info(sessions, id, [&](SessionInfo& info) {
    if (same_progress(info.progress, progress)) return false;
    info.progress = progress;
    return true;
  });
}

Result<void> set_attention(SessionManager& sessions, const Uuid& id, bool awaiting_input,
                           std::optional<std::string> reason, std::optional<std::string> prompt) {
  // Cleared before the comparison, so that a repeated "not awaiting" signal that still carries a
  // reason equals the cleared record and publishes nothing.
  if (!awaiting_input) {
    reason.reset();
    prompt.reset();
  }
  return update_info(sessions, id, [&](SessionInfo& info) {
    if (info.awaiting_input == awaiting_input && info.attention_reason == reason && info.attention_prompt == prompt)
      return false;
    info.awaiting_input = awaiting_input;
    info.attention_reason = reason;
    info.attention_prompt = prompt;
    return true;
  });
}

Result<void> record_program_signal(SessionManager& sessions, const session::ProgramSignal& s) {
  using Kind = session::ProgramSignal::Kind;
  switch (s.kind) {
    case Kind::Done:
      return set_agent_done(sessions, s.session_id, s.agent_done);
    case Kind::Progress:
      return set_progress(sessions, s.session_id, s.progress);
    case Kind::Attention:
      return set_attention(sessions, s.session_id, s.awaiting_input, s.attention_reason, s.attention_prompt);
  }
  return {};
}

asio::awaitable<void> record_program_signals(const std::shared_ptr<Broadcast<session::ProgramSignal>::Receiver>& signals,
                                             SessionManager& sessions) {
  // An idle recorder sleeps until the next send: it runs on a strand, which the waker needs.
  const auto strand = co_await asio::this_coro::executor;
  TimedReceiver<session::ProgramSignal> receiver(signals, strand);
  for (;;) {
    auto got = co_await receiver.next();
    using Kind = Broadcast<session::ProgramSignal>::Received::Kind;
    // `got.message` is dereferenced below only after the closed and lagged cases are ruled out.
    if (got.kind == Kind::closed) co_return;
    if (got.kind == Kind::lagged) continue;  // the oldest signals are lost; later ones compare afresh
    if (auto r = record_program_signal(sessions, *got.message); !r)
      log().debug("failed to record program signal",
                  {kv("session_id", got.message->session_id.to_string()), kv("error", r.error().to_string())});
  }
}

void start_program_signal_recorder(asio::any_io_executor ex, std::shared_ptr<SessionManager> sessions) {
  // Subscribing before the spawn gives a signal sent ahead of the coroutine's first step a
  // receiver already.
  auto signals =
      std::make_shared<Broadcast<session::ProgramSignal>::Receiver>(sessions->terminal_events().signal.subscribe());
  spawn_logged(asio::make_strand(ex), "program signal recorder", [sessions, signals]() -> asio::awaitable<void> {
    co_await record_program_signals(signals, *sessions);
  });
}

}  // namespace wendro::daemon::terminal_watch
