// The held sessions' re-attaches: made ready by the restore step, begun once the client port is
// served, and the gate they open when they are through.

#include "daemon/startup/phases/steps.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/terminal/held_sessions.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

void prepare_reattach(RunContext& ctx, Startup& s, std::shared_ptr<PreviousRunLoad> load) {
  auto& pool = *ctx.blocking;
  // Held terminals are re-attached concurrently, each on a strand of its own, so that the loop's
  // threads share the work of many; the clean-up of the previous run's rows follows them. The
  // task owns what it reads: the start may fail and end before it does.
  ReattachJob reattach = [&pool, db = s.db, io = ctx.io](SessionManager& sessions, db::PtyHolderRecord row,
                                                         std::optional<db::SessionRow> stored) {
    return asio::co_spawn(asio::make_strand(io),
                          session::reattach_held_terminal(sessions, std::move(row), std::move(stored), pool, db),
                          asio::use_awaitable);
  };
  // Begun once the client port is served (begin_reattach): 200 re-attaches keep the main loop's
  // threads busy for a while, and the rest of the start would wait behind them. On a strand:
  // the re-attach jobs' completions count down on the task's executor.
  s.begin_reattach = [io = ctx.io, &pool, db = s.db, sessions = s.sessions, gate = s.restore, load,
                      early = s.running_holders, reattach = std::move(reattach)]() mutable {
    spawn_logged(asio::make_strand(io), "held session re-attach",
                 [&pool, db, sessions, gate, load, early, reattach = std::move(reattach)]() -> asio::awaitable<void> {
                   // The holders running now (or found as the store opened), before the re-attaches
                   // and before anything can start a session (whatever does waits for the gate):
                   // those no re-attach keeps are ended afterwards, and a holder started later is
                   // never among them. The scan reads every process of the machine, which is why a
                   // node alone runs it here, once its port is served.
                   const auto holders_dir = sessions->settings().holders_dir;
                   std::vector<pty_holder::RunningHolder> running;
                   if (early)
                     running = *early;
                   else
                     running = co_await run_blocking(pool, [&] { return pty_holder::find_running_holders(holders_dir); });
                   auto previous = co_await reattach_previous_run(pool, *db, *sessions, reattach, *load);
                   // A holder started for a session the store never kept (the daemon stopped, or the
                   // disk was full, between the start and the save) is ended too.
                   const auto& kept = previous.reattached;
                   auto unowned = co_await run_blocking(pool, [&] { return pty_holder::end_holders_not_kept(running, kept); });
                   static const Log held_log("wendro_daemon::session::held");
                   for (const auto& id : unowned)
                     held_log.warn("ended a terminal holder that no stored session owns", {kv("session_id", id)});
                   gate->open(std::move(previous));
                 },
                 // Whatever ended the task, nothing waits for the gate forever.
                 [gate] { gate->open({}); });
  };
}

asio::awaitable<std::shared_ptr<const std::vector<pty_holder::RunningHolder>>> find_running_holders_early(
    RunContext& ctx) {
  const auto dir = pty_holder::holders_dir(ctx.data_dir);
  auto found = co_await run_blocking(*ctx.blocking, [&] { return pty_holder::find_running_holders(dir); });
  co_return std::make_shared<const std::vector<pty_holder::RunningHolder>>(std::move(found));
}

void begin_reattach(Startup& s) {
  if (auto begin = std::exchange(s.begin_reattach, nullptr)) begin();
}

}  // namespace wendro::daemon
