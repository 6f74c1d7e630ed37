// Start-up's reads of the previous run from the store: its sessions, holders and agents settled
// before serving, the gate the re-attaches open, and the projects and teams.

#include "daemon/startup/phases/previous_run.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

asio::awaitable<PreviousRunLoad> load_previous_run(asio::thread_pool& pool, db::Database& db,
                                                   const std::optional<Uuid>& local_node) {
  static const Log log("wendro_daemon");
  static const Log held_log("wendro_daemon::session::held");
  PreviousRunLoad load;

  // One trip to the blocking pool for the five: each trip waits for a pool thread and then for
  // the loop again, which adds up on a start that is busy re-attaching held sessions.
  struct Read {
    Result<std::vector<db::SessionRow>> sessions = fail("not read");
    Result<std::map<std::string, std::string>> resume = fail("not read");
    Result<std::vector<db::PtyHolderRecord>> held = fail("not read");
    bool held_threw = false;  // the load broke down, as opposed to reporting a failure
    // Neither depends on which sessions re-attach: both are settled before anything can start
    // an agent or a task.
    Result<std::set<std::string>> had_session = fail("not read");
    Result<std::uint64_t> ended = fail("not read");
  };
  auto read = co_await run_blocking(pool, [&db, &local_node] {
    Read r;
    r.sessions = db::load_sessions(db);
    r.resume = db::load_session_resume_ids(db);
    try {
      r.held = db::load_pty_holders(db);
    } catch (const std::exception& e) {
      r.held_threw = true;
      r.held = fail(e.what());
    }
    r.had_session = db::clear_agent_session_ids(db);
    r.ended = db::end_stale_background_tasks(db, local_node);
    return r;
  });

  if (read.sessions)
    load.sessions = std::move(*read.sessions);
  else
    log.warn("failed to load previous-run sessions for ghost cleanup", {kv("error", read.sessions.error().to_string())});

  if (read.resume)
    load.conversation_ids = std::move(*read.resume);
  else
    log.warn("failed to load previous-run agent conversation ids", {kv("error", read.resume.error().to_string())});

  if (read.held)
    load.holders = std::move(*read.held);
  else
    held_log.warn(read.held_threw ? "terminal holder load task failed; held sessions end"
                                  : "could not load terminal holders; held sessions end",
                  {kv("error", read.held.error().to_string())});

  if (read.had_session)
    load.agents_with_session = std::move(*read.had_session);
  else
    log.warn("failed to clear stale agent session ids on startup", {kv("error", read.had_session.error().to_string())});

  if (!read.ended)
    log.warn("failed to end agent background tasks on startup", {kv("error", read.ended.error().to_string())});
  else if (*read.ended > 0)
    log.info("ended agent background tasks from previous run", {kv("count", *read.ended)});
  co_return load;
}

asio::awaitable<PreviousRun> restore_previous_run(asio::thread_pool& pool, db::Database& db,
                                                  SessionManager& sessions, const ReattachJob& reattach,
                                                  const std::optional<Uuid>& local_node) {
  auto load = co_await load_previous_run(pool, db, local_node);
  co_return co_await reattach_previous_run(pool, db, sessions, reattach, load);
}

void RestoreGate::open(PreviousRun run) {
  if (open_.load(std::memory_order_acquire)) return;
  run_ = std::move(run);
  open_.store(true, std::memory_order_release);
  opened_.notify();
}

asio::awaitable<void> RestoreGate::wait() {
  auto ex = co_await asio::this_coro::executor;
  while (!is_open()) {
    auto listener = opened_.listen(ex);
    if (is_open()) break;
    co_await listener.wait();
  }
}

asio::awaitable<std::map<std::string, db::ProjectRow>> restore_projects(asio::thread_pool& pool, db::Database& db) {
  static const Log log("wendro_daemon");
  std::map<std::string, db::ProjectRow> projects;
  auto rows = co_await run_blocking(pool, [&db] { return db::load_projects(db); });
  if (!rows) {
    log.warn("failed to load projects from database", {kv("error", rows.error().to_string())});
    co_return projects;
  }
  for (auto& project : *rows) {
    auto id = project.id;
    projects.insert_or_assign(std::move(id), std::move(project));
  }
  if (!projects.empty()) log.info("restored projects from database", {kv("count", projects.size())});
  co_return projects;
}

asio::awaitable<RestoredTeams> restore_teams(asio::thread_pool& pool, db::Database& db, SessionManager& sessions) {
  static const Log log("wendro_daemon");
  RestoredTeams restored;
  auto rows = co_await run_blocking(pool, [&db]() -> Result<std::vector<db::TeamRow>> {
    auto conn = db::lock_db(db.reader());
    if (!conn) return std::unexpected(std::move(conn.error()));
    return db::query_team_rows(conn->conn());
  });
  if (!rows) {
    log.warn("failed to load teams from database", {kv("error", rows.error().to_string())});
    co_return restored;
  }
  for (auto& team : *rows) {
    if (team.leader_instructions || team.worker_instructions)
      sessions.set_team_instructions(team.id, {team.leader_instructions, team.worker_instructions});
    auto id = team.id;
    restored.teams.insert_or_assign(std::move(id), std::move(team));
  }
  if (!restored.teams.empty()) log.info("restored teams from database", {kv("count", restored.teams.size())});
  co_return restored;
}

}  // namespace wendro::daemon
