// The re-attaches of the previous run's held sessions, run concurrently, and the removal of the
// rows of the sessions and holders none of them kept.

#include "daemon/startup/phases/previous_run.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// Runs the jobs concurrently and collects what they yielded, in job order.
asio::awaitable<std::vector<std::string>> run_reattach_jobs(SessionManager& sessions, const ReattachJob& reattach,
                                                            const std::vector<db::PtyHolderRecord>& holders,
                                                            const std::vector<db::SessionRow>& stored_sessions) {
  std::map<std::string, db::SessionRow> by_id;
  for (const auto& row : stored_sessions) by_id.insert_or_assign(row.id, row);
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::optional<std::string>> yielded(holders.size());
  std::size_t pending = holders.size();
  Timer all_done(ex, Timer::time_point::max());
  for (std::size_t i = 0; i < holders.size(); ++i) {
    std::optional<db::SessionRow> stored;
    if (auto it = by_id.find(holders[i].session_id); it != by_id.end()) stored = it->second;
    asio::co_spawn(ex, reattach(sessions, holders[i], std::move(stored)),
                   [&, i](std::exception_ptr e, std::optional<std::string> id) {
                     if (!e) yielded[i] = std::move(id);
                     if (--pending == 0) all_done.cancel();
                   });
  }
  if (pending > 0) {
    boost::system::error_code ec;
    co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::vector<std::string> ids;
  for (auto& id : yielded)
    if (id) ids.push_back(std::move(*id));
  co_return ids;
}

}  // namespace

ReattachJob no_reattach() {
  return [](SessionManager&, db::PtyHolderRecord, std::optional<db::SessionRow>)
             -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
}

asio::awaitable<PreviousRun> reattach_previous_run(asio::thread_pool& pool, db::Database& db,
                                                   SessionManager& sessions, const ReattachJob& reattach,
                                                   PreviousRunLoad& load) {
  static const Log log("wendro_daemon");
  static const Log held_log("wendro_daemon::session::held");
  PreviousRun run;
  run.conversation_ids = std::move(load.conversation_ids);
  run.agents_with_session = std::move(load.agents_with_session);

  if (load.holders && load.sessions) {
    run.reattached = co_await run_reattach_jobs(sessions, reattach, *load.holders, *load.sessions);
    if (!run.reattached.empty()) held_log.info("terminal sessions survived the restart", {kv("count", run.reattached.size())});
  }
  auto was_reattached = [&](const std::string& id) {
    return std::find(run.reattached.begin(), run.reattached.end(), id) != run.reattached.end();
  };

  // Exactly the rows the load found and no re-attach kept: the sessions (ghosts) and the holder
  // rows whose session has no row.
  std::vector<std::string> gone;
  if (load.sessions)
    for (auto& row : *load.sessions)
      if (!was_reattached(row.id)) {
        gone.push_back(row.id);
        run.ghosts.push_back(std::move(row));
      }
  if (load.holders)
    for (const auto& holder : *load.holders)
      if (!was_reattached(holder.session_id) &&
          std::find(gone.begin(), gone.end(), holder.session_id) == gone.end())
        gone.push_back(holder.session_id);

  auto cleared = co_await run_blocking(pool, [&db, &gone] { return db::remove_previous_run_sessions(db, gone); });
  if (!cleared)
    log.warn("failed to clear sessions on startup", {kv("error", cleared.error().to_string())});
  else if (*cleared > 0)
    log.info("cleared all sessions from previous run on startup", {kv("count", *cleared)});
  co_return run;
}

}  // namespace wendro::daemon
