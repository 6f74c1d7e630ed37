// The agent presence scan of activity.hpp: one pass over the terminal sessions' process trees,
// repeated on a period and whenever a terminal title changes.
#include "daemon/session_supervision/activity.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/info_update.hpp"
#include "daemon/session/terminal/events.hpp"
#include "daemon/session_supervision/process_scan.hpp"
#include "daemon/session_supervision/subagent_tracker.hpp"
#include "daemon/core/timed_receive.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& activity_log() {
  static const Log l("wendro_daemon::session::activity");
  return l;
}

struct PresenceTriple {
  Uuid id;
  std::uint32_t child_pid = 0;
  bool agent_running = false;
};

}  // namespace

// Session data is copied first, the process trees are then read on the blocking pool without
// holding any session's state, and last only the sessions whose result differs from the copied
// flag are updated.
asio::awaitable<void> agent_presence_pass(SessionManager& sessions, asio::thread_pool& blocking) {
  std::vector<PresenceTriple> triples;
  for (const auto& [id, session] : sessions.snapshot_sessions()) {
    session->with_state([&, &id = id](const session::SessionState& st) {
      // A session without a terminal or a child pid has no root to scan, so its flag is left as it
      // is.
      if (st.terminal && st.child_pid)
        triples.push_back({.id = id, .child_pid = *st.child_pid, .agent_running = st.info.agent_running});
    });
  }
  if (triples.empty()) co_return;
  std::vector<std::uint32_t> roots;
  for (const auto& t : triples) roots.push_back(t.child_pid);
  // The job on the pool writes this local by reference. That works because the coroutine's frame
  // stays suspended until the job's result arrives.
  bool broke = false;
  // Only the sessions' own trees are read: with hundreds of sessions open, a pass over every
  // process of the machine would cost each pass several times as much.
  auto snapshot = co_await run_blocking(blocking, [&broke, &roots]() -> std::vector<ProcessRecord> {
    try {
      return snapshot_process_trees(roots);
    } catch (const std::exception&) {
      // An empty snapshot alone would read as "no agent anywhere" and clear every running flag, so
      // a failure is passed on separately and ends the pass without changes.
      broke = true;
      return {};
    }
  });
  if (broke) {
    activity_log().warn("agent presence scan task failed", {kv("error", "process scan task failed")});
    co_return;
  }
  for (const auto& t : triples) {
    const bool present = agent_in_process_tree(snapshot, t.child_pid);
    if (present == t.agent_running) continue;
    auto recorded = session::update_session_info(sessions, t.id, [&](session::SessionState& st) {
      if (st.info.agent_running == present) return false;  // changed meanwhile by another path
      st.info.agent_running = present;
      // The flag and the subagent list change in the same update, so an agent that is gone leaves
      // no subagent shown as active.
      if (!present) end_active_subagents(sessions, t.id, st.info.subagents);
      return true;
    });
    if (!recorded)
      activity_log().debug("could not record agent presence",
                           {kv("session_id", t.id.to_string()), kv("error", recorded.error().to_string())});
  }
}

void start_presence_scan(asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                         asio::thread_pool& blocking) {
  // The task holds the manager weakly, so the scan does not keep it alive.
  std::weak_ptr<SessionManager> weak = sessions;
  // The subscription is made here and not inside the task, so it exists before the task first
  // runs.
  auto titles =
      std::make_shared<Broadcast<session::TerminalTitleEvent>::Receiver>(sessions->terminal_events().title.subscribe());
  spawn_logged(asio::make_strand(ex), "agent presence", [weak, titles, &blocking]() -> asio::awaitable<void> {
    const auto strand = co_await asio::this_coro::executor;
    TimedReceiver<session::TerminalTitleEvent> title_events(titles, strand);
    using Kind = Broadcast<session::TerminalTitleEvent>::Received::Kind;
    auto next_tick = Clock::real().now_steady();  // the first pass runs at once
    for (;;) {
      const auto now = Clock::real().now_steady();
      if (now < next_tick) {
        // A title event and a timeout both lead on to a pass, and so does a lagged receiver, since
        // a pass reads everything afresh. Only a closed channel ends the task.
        auto got = co_await title_events.next(next_tick - now);
        if (got && got->kind == Kind::closed) co_return;
      }
      // A pass caused by a title leaves the tick where it was, so frequent titles cannot push the
      // periodic pass back. A tick that is due is moved on from the present time, so a slow pass
      // is not followed by a burst of overdue ones.
      if (Clock::real().now_steady() >= next_tick) next_tick = Clock::real().now_steady() + kPresencePeriod;
      // The strong reference lasts for one pass and is dropped at the end of the round, before the
      // next wait.
      auto manager = weak.lock();
      if (!manager) co_return;
      co_await agent_presence_pass(*manager, blocking);
    }
  });
}

}  // namespace wendro::daemon::session_supervision
