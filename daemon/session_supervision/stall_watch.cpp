/*
 * Finds terminals that leave input unanswered, and publishes or clears a stall on their sessions.
 * `watch_stalls` sleeps while the `pending_inputs` table is empty and otherwise runs
 * `stall_watch_pass` once a period. A pass copies the table, classifies each entry by its last
 * output, its input count and its session's state, and then removes the entry, leaves it or hands
 * it to `report_stall`. The `reported` mark in the table joins both ends: it is set before a stall
 * is published, and read on removal to decide whether there is a stall to clear.
 */
#include "daemon/session_supervision/stall_watch.hpp"

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session_supervision/process_scan.hpp"
#include "daemon/session/terminal/stall.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;
using session::set_session_stall;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::stall");
  return l;
}
const Log& lifecycle_log() {
  static const Log l("wendro_daemon::pty_lifecycle");
  return l;
}

std::int64_t millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A copy of one table entry, so that the table's mutex is not held during session lookups or while
// the pass is suspended. The shared pointer keeps the output ring alive even if the entry is
// removed meanwhile.
struct PendingCopy {
  Uuid id;
  session::MonoTime first_input_at;
  std::uint32_t unanswered = 0;
  std::shared_ptr<session::SharedOutputRing> ring;
  bool reported = false;
};

// Read in a single `with_state` call, so the values belong to one moment and stay usable after the
// state is released, also across the suspension in `report_stall`.
struct TerminalFacts {
  bool alive = false;
  bool held = false;
  std::optional<std::uint32_t> child_pid;
  std::optional<std::string> run_as_user;
};

asio::awaitable<void> report_stall(SessionManager& sessions, asio::thread_pool& blocking, const PendingCopy& entry,
                                   const TerminalFacts& facts, session::MonoTime now) {
  const std::string id = entry.id.to_string();
  // Marked reported under the table's mutex, so that a stall is published once per entry.
  auto marked = sessions.side_tables().pending_inputs.with([&](auto& map) -> std::optional<session::PendingInput> {
    auto it = map.find(entry.id);
    // The entry may have been removed since the pass made its copy. In that case nothing is logged
    // or published.
    if (it == map.end()) return std::nullopt;
    it->second.reported = true;
    // The returned copy is newer than `entry`, so the report uses its input count and output time.
    return it->second;
  });
  if (!marked) co_return;
  std::vector<StalledProcess> processes;
  // Reading the process tree blocks, so it runs on the pool. Without a child pid the report goes
  // out with an empty process list.
  if (facts.child_pid) {
    const std::uint32_t root = *facts.child_pid;
    processes = co_await run_blocking(blocking, [root] { return describe_process_tree(root); });
  }
  std::optional<Timestamp> last_output_at;
  std::optional<std::int64_t> last_output_ago;
  if (marked->last_output_before) {
    // The last output is known only on the monotonic clock, so its age is subtracted from the
    // present wall time. With an age of 12000 ms and a wall time of 100000 ms, the output is dated
    // 88000 ms.
    last_output_ago = millis(now - *marked->last_output_before);
    last_output_at = Timestamp::from_unix_ms(Timestamp::now().unix_ms() - *last_output_ago);
  }
  log().warn("terminal stopped answering input",
             {kv("session_id", id), kv("run_as_user", facts.run_as_user.value_or("")), kv("held", facts.held),
              kv("child_pid", facts.child_pid ? std::to_string(*facts.child_pid) : std::string()),
              kv("unanswered_inputs", marked->unanswered), kv("waited_ms", millis(now - marked->first_input_at)),
              kv("last_output_ago_ms", last_output_ago ? std::to_string(*last_output_ago) : std::string()),
              kv("processes", stall_process_summary(processes))});
  SessionStall stall{.input_at = marked->first_input_wall,
                     .last_output_at = last_output_at,
                     .detected_at = Timestamp::now(),
                     .unanswered_inputs = marked->unanswered,
                     .processes = std::move(processes)};
  if (auto set = set_session_stall(sessions, entry.id, stall); !set)
    log().debug("could not publish the stall", {kv("session_id", id), kv("error", set.error().to_string())});
}

}  // namespace

std::string_view verdict_name(StallVerdict verdict) {
  switch (verdict) {
    case StallVerdict::Answered: return "Answered";
    case StallVerdict::Ended: return "Ended";
    case StallVerdict::Waiting: return "Waiting";
    case StallVerdict::Stalled: return "Stalled";
  }
  // Reached only by a value outside the enumeration.
  return "Waiting";
}

StallVerdict classify_stall(const std::optional<session::MonoTime>& last_output_at, session::MonoTime first_input_at,
                            std::uint32_t unanswered, bool alive, session::MonoTime now) {
  // Output is tested before life, so a terminal that answered and then ended counts as answered.
  // Output at exactly the time of the first input is enough.
  if (last_output_at && *last_output_at >= first_input_at) return StallVerdict::Answered;
  if (!alive) return StallVerdict::Ended;
  // Both conditions must be met. With two inputs, the first at 100 s, the verdict is Waiting at
  // 129 s and Stalled at 130 s, while a single input stays Waiting however long it lasts.
  if (unanswered < kStallInputs || now - first_input_at < kStallAfter) return StallVerdict::Waiting;
  return StallVerdict::Stalled;
}

std::string stall_process_summary(const std::vector<StalledProcess>& processes) {
  if (processes.empty()) return "none found";
  std::string out;
  for (const auto& p : processes) {
    // Process 42 "bash" with parent 7, state S and 15 ms of CPU time gives "42:bash<7[S,15ms]".
    // Without a parent and a CPU time it is "42:bash[S,-]".
    if (!out.empty()) out += ' ';
    out += fmt::format("{}:{}", p.pid, p.name);
    if (p.parent_pid) out += fmt::format("<{}", *p.parent_pid);
    out += fmt::format("[{},{}]", p.state.value_or("-"), p.cpu_ms ? fmt::format("{}ms", *p.cpu_ms) : std::string("-"));
  }
  return out;
}

void prune_spawn_specs(SessionManager& sessions) {
  auto& specs = sessions.side_tables().spawn_specs;
  // With no specs stored, the snapshot of all sessions is not needed.
  if (specs.size() == 0) return;
  std::set<Uuid> ids;
  for (const auto& [id, handle] : sessions.snapshot_sessions()) ids.insert(id);
  specs.with([&](auto& map) { std::erase_if(map, [&](const auto& entry) { return !ids.contains(entry.first); }); });
}

asio::awaitable<void> stall_watch_pass(SessionManager& sessions, asio::thread_pool& blocking, session::MonoTime now) {
  auto& table = sessions.side_tables().pending_inputs;
  auto entries = table.with([](auto& map) {
    std::vector<PendingCopy> out;
    out.reserve(map.size());
    for (const auto& [id, e] : map)
      out.push_back({.id = id, .first_input_at = e.first_input_at, .unanswered = e.unanswered, .ring = e.ring, .reported = e.reported});
    return out;
  });
  prune_spawn_specs(sessions);
  for (const auto& entry : entries) {
    std::optional<session::MonoTime> last_output;
    if (entry.ring) {
      // The ring has a mutex of its own. The lock ends with this block, so it is not held when the
      // pass suspends further down.
      std::lock_guard lock(entry.ring->mutex);
      last_output = entry.ring->ring.last_output_at;
    }
    auto s = sessions.find_session(entry.id);
    // With the session gone there is nothing to clear a stall on, so the entry is simply dropped.
    if (!s) {
      table.erase(entry.id);
      continue;
    }
    auto facts = s->with_state([](const session::SessionState& st) {
      // A terminal counts as alive only while it is present and no exit time has been recorded.
      return TerminalFacts{.alive = st.terminal.has_value() && !st.exited_at,
                           .held = st.terminal && std::holds_alternative<std::shared_ptr<pty_holder::HolderLink>>(*st.terminal),
                           .child_pid = st.child_pid,
                           .run_as_user = st.info.run_as_user};
    });
    const auto verdict = classify_stall(last_output, entry.first_input_at, entry.unanswered, facts.alive, now);
    if (verdict == StallVerdict::Answered || verdict == StallVerdict::Ended) {
      // `take` removes the entry and hands it back, so `reported` is read from the table's own
      // entry and not from the earlier copy. An entry that was never reported goes without a log
      // line or an update.
      auto removed = table.take(entry.id);
      if (removed && removed->reported) {
        lifecycle_log().info("terminal stall cleared",
                             {kv("session_id", entry.id.to_string()), kv("verdict", verdict_name(verdict))});
        if (auto cleared = set_session_stall(sessions, entry.id, std::nullopt); !cleared)
          log().debug("could not clear the stall",
                      {kv("session_id", entry.id.to_string()), kv("error", cleared.error().to_string())});
      }
      continue;
    }
    // A reported entry stays in the table and is classified again in later passes, which is how
    // its stall is cleared once output comes or the process ends.
    if (verdict == StallVerdict::Stalled && !entry.reported) co_await report_stall(sessions, blocking, entry, facts, now);
  }
}

asio::awaitable<void> watch_stalls(std::weak_ptr<SessionManager> weak, asio::thread_pool& blocking, Clock& clock) {
  std::shared_ptr<session::WakeSignal> arrived;
  // The watcher shares ownership of the signal, so it can wait on it without holding the manager.
  if (auto manager = weak.lock()) arrived = manager->side_tables().pending_inputs.arrived;
  if (!arrived) co_return;
  Timer timer(co_await asio::this_coro::executor, clock);
  const auto forever = Clock::Duration::max();
  for (;;) {
    {
      auto manager = weak.lock();
      if (!manager) co_return;
      const bool waiting = manager->side_tables().pending_inputs.size() > 0;
      manager.reset();  // not held while asleep: the manager's end wakes the watcher to end it
      if (!waiting) {
        // Nothing to watch: asleep until input waits (a wake-up left over from a past entry only
        // brings the watcher back here).
        co_await arrived->async_wait_for(forever);
        continue;
      }
    }
    // Input waits: a pass every period until none is left.
    auto next = clock.now_steady() + kStallPeriod;
    for (;;) {
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
      next += kStallPeriod;
      // With a period of 1 s, a timer set for 11 s but served at 13.5 s moves `next` to 12 s,
      // which is then raised to 13.5 s. One pass follows at once instead of one for each missed
      // second.
      if (auto now = clock.now_steady(); next < now) next = now;  // missed ticks are skipped
      auto manager = weak.lock();
      if (!manager) co_return;
      co_await stall_watch_pass(*manager, blocking, clock.now_steady());
      // Back to the outer loop, which sleeps until input waits again.
      if (manager->side_tables().pending_inputs.size() == 0) break;
    }
  }
}

void start_stall_watcher(asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                         asio::thread_pool& blocking, Clock& clock) {
  // The pool and the clock are captured by reference, so both must outlive the task, while the
  // manager may end before it.
  std::weak_ptr<SessionManager> weak = sessions;
  spawn_logged(ex, "stall watch", [weak, &blocking, &clock]() -> asio::awaitable<void> {
    co_await watch_stalls(weak, blocking, clock);
  });
}

}  // namespace wendro::daemon::session_supervision
