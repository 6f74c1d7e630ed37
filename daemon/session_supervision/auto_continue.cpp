/*
 * Turns a failed agent turn into delayed terminal input that can still be called off. The
 * scheduler classifies the failure, looks up its delay, claims a place in the `user_input` side
 * table and spawns a coroutine that waits and then checks its claim. The claim is a generation
 * number: the coroutine goes on only while the pending entry of its session holds that same
 * number, so removing or replacing the entry cancels it. `user_input_mutex` guards the table in
 * both places and is not held across a wait or a terminal write.
 */
#include "daemon/session_supervision/auto_continue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/side_tables.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::auto_continue");
  return l;
}

using Kind = session::AgentFailureKind;

// The variant names, as the log shows them.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::cli_missing: return "CliMissing";
    case Kind::cli_outdated: return "CliOutdated";
    case Kind::auth_required: return "AuthRequired";
    case Kind::model_unavailable: return "ModelUnavailable";
    case Kind::usage_limit: return "UsageLimit";
    case Kind::overloaded: return "Overloaded";
    case Kind::network: return "Network";
    case Kind::context_too_long: return "ContextTooLong";
    case Kind::crashed: return "Crashed";
    case Kind::unknown: return "Unknown";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "Unknown";
}

// The age is cut to whole seconds before the comparison: 599.9 s counts as 599 and is young, 600 s
// is not.
bool young(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - at) < kContinueWindow;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  Timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> run_auto_continue(SessionManager& sessions, const Uuid& id, std::uint64_t generation,
                                        std::chrono::milliseconds delay) {
  // The wait comes before the claim is checked, so anything that changes the pending entry during
  // the delay takes effect.
  co_await sleep_for(delay);
  const std::string id_text = id.to_string();
  // Checking and erasing happen under one lock, so a claim is used at most once. A different
  // generation means a later claim replaced this one, and its entry must stay. The lambda's end
  // releases the mutex before the coroutine suspends again.
  const bool still_pending = [&] {
    auto& tables = sessions.side_tables();
    std::lock_guard lock(tables.user_input_mutex);
    auto it = tables.user_input.pending.find(id);
    if (it == tables.user_input.pending.end() || it->second != generation) return false;
    tables.user_input.pending.erase(it);
    return true;
  }();
  if (!still_pending) {
    log().warn("auto-continue cancelled: the user typed first", {kv("session_id", id_text)});
    co_return;
  }
  auto written = write_auto_continue_input(sessions, id, "continue");
  if (written) {
    // Enter goes out as a separate write, and only if the text was accepted. `written` then holds
    // the result of the last write tried, so the log below covers a failure of either one.
    co_await sleep_for(kEnterAfter);
    written = write_auto_continue_input(sessions, id, "\r");
  }
  if (!written)
    log().warn("auto-continue not delivered", {kv("session_id", id_text), kv("error", written.error().to_string())});
}

}  // namespace

std::optional<std::chrono::milliseconds> auto_continue_delay(session::AgentFailureKind kind) {
  if (kind == Kind::overloaded) return kOverloadedDelay;
  if (kind == Kind::network) return kNetworkDelay;
  return std::nullopt;
}

std::optional<std::uint64_t> claim_auto_continue(SessionManager& sessions, const Uuid& id,
                                                 std::chrono::steady_clock::time_point now) {
  auto& tables = sessions.side_tables();
  std::lock_guard lock(tables.user_input_mutex);
  auto& record = tables.user_input;
  // Drops sessions whose attempts have all aged out, so the map does not keep an entry for every
  // session that ever failed. `none_of` is true for an empty list, which removes those too.
  std::erase_if(record.attempts, [&](const auto& entry) {
    return std::none_of(entry.second.begin(), entry.second.end(), [&](auto at) { return young(at, now); });
  });
  auto& attempts = record.attempts[id];
  // The sweep above keeps a session's whole list if a single attempt is young, so this session's
  // old ones are removed here before counting. With attempts at 0, 100 and 200 s, a claim at 300 s
  // is refused, while one at 600 s finds two left and passes.
  std::erase_if(attempts, [&](auto at) { return !young(at, now); });
  if (attempts.size() >= kContinuesPerWindow) return std::nullopt;
  // The attempt counts from the claim, not from the typing, so a continue that is later not
  // delivered still uses up budget.
  attempts.push_back(now);
  // Numbers come from one counter shared by all sessions. Overwriting the pending entry makes an
  // older coroutine of the same session fail its check.
  const std::uint64_t generation = ++record.next_generation;
  record.pending[id] = generation;
  return generation;
}

void schedule_auto_continue(asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions, const Uuid& id,
                            const std::string& error, const std::optional<std::string>& message) {
  const auto kind = session::failure_kind(session::TurnFailure{.message = message ? *message : error});
  const std::string id_text = id.to_string();
  // Looked up before claiming, so that a failure that is not retried uses no budget.
  auto delay = auto_continue_delay(kind);
  if (!delay) {
    log().debug("auto-continue: failure is final", {kv("session_id", id_text), kv("error", error), kv("kind", kind_name(kind))});
    return;
  }
  auto generation = claim_auto_continue(*sessions, id, Clock::real().now_steady());
  if (!generation) {
    log().warn("auto-continue: budget spent, leaving it to the user", {kv("session_id", id_text), kv("kind", kind_name(kind))});
    return;
  }
  log().warn("auto-continue scheduled",
             {kv("session_id", id_text), kv("kind", kind_name(kind)), kv("delay_ms", delay->count())});
  spawn_logged(ex, "auto continue", [sessions, id, g = *generation, d = *delay]() -> asio::awaitable<void> {
    co_await run_auto_continue(*sessions, id, g, d);
  });
}

Result<void> write_auto_continue_input(SessionManager& sessions, const Uuid& id, std::string bytes) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(s.error());
  // The state is read only inside the callback, which hands out a plain bool rather than a
  // reference into the session.
  const bool has_terminal = (*s)->with_state([](const session::SessionState& st) { return st.terminal.has_value(); });
  if (!has_terminal) return failf("session {} has no PTY", id.to_string());
  // Not the user's typing: neither the pending continue nor the stall watch sees it.
  return session::send_terminal_input(**s, std::move(bytes));
}

}  // namespace wendro::daemon::session_supervision
