#include "daemon/session/lifecycle/reaper.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/session/lifecycle/process_liveness.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/events.hpp"
#include "util/run_blocking.hpp"
#include "util/clock.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& reaper_log() {
  static const Log log("wendro_daemon::session::reaper");
  return log;
}

}  // namespace

std::vector<Uuid> reap_dead_sessions(SessionManager& sessions, std::chrono::steady_clock::time_point now) {
  struct Candidate {
    Uuid id;
    bool expired = false;
    std::optional<std::uint32_t> pid;
    std::optional<std::int64_t> started;
  };
  std::vector<Candidate> candidates;
  for (const auto& [id, s] : sessions.snapshot_sessions())
    s->with_state([&](const SessionState& st) {
      const bool adopted = st.info.mode == SessionMode::Adopted;
      const bool expired = st.exited_at && now - *st.exited_at >= kReapAfter;
      if (adopted || expired)
        candidates.push_back({.id = id, .expired = expired, .pid = st.info.adopted_pid, .started = st.adopted_started});
    });
  std::vector<Uuid> removals;
  for (const auto& c : candidates) {
    if (c.expired) {
      removals.push_back(c.id);
      continue;
    }
    const auto pid = c.pid ? platform::pid_from_number(*c.pid) : std::nullopt;
    if (c.pid && sessions.is_owned_here(c.id) && (!pid || !process_is_alive(*pid, c.started)))
      removals.push_back(c.id);
  }
  for (const auto& id : removals) {
    sessions.remove_session(id);
    sessions.side_tables().spawn_specs.erase(id);  // the stall watcher, which also prunes them, sleeps when idle
    sessions.unmark_live_owned(id);
    reaper_log().info("reaped dead session", {kv("session_id", id.to_string())});
  }
  for (const auto& id : removals) {
    delete_session_row(sessions.db(), id, "reaper: failed to delete session from db: ");
    sessions.announce_session_removed(id);
  }
  return removals;
}

asio::awaitable<void> run_session_reaper(SessionManager& sessions, asio::thread_pool& blocking) {
  wendro::Timer timer(co_await asio::this_coro::executor);
  auto next = wendro::Clock::real().now_steady();
  for (;;) {
    co_await run_blocking(blocking, [&] { return reap_dead_sessions(sessions); });
    next += kReapPeriod;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace wendro::daemon::session
