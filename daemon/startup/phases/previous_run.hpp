#pragma once
// Start-up's restore of the previous run from the database: which sessions survived in their
// terminal holders, which did not (ghosts), the stale rows removed, and the projects and teams
// read back. The store is read before serving; the re-attaches run while the daemon already
// answers, behind a gate.
// Every database call runs on the blocking pool; no failure here stops start-up.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/db/teams/team_rows.hpp"
#include "util/async/change_signal.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

class SessionManager;

// Re-attaches one holder's session; the session id when it did. Runs on the caller's executor.
using ReattachJob = std::function<boost::asio::awaitable<std::optional<std::string>>(
    SessionManager&, db::PtyHolderRecord, std::optional<db::SessionRow>)>;

// Until terminal holders can be linked to, nothing is re-attached.
ReattachJob no_reattach();

struct PreviousRun {
  std::vector<db::SessionRow> ghosts;                 // previous-run sessions not re-attached
  std::map<std::string, std::string> conversation_ids;  // session id -> resume id
  std::vector<std::string> reattached;                // in holder-row order
  // Agents that had a session id before start-up cleared them: the agents whose turns the
  // restart may have cut off, for the scan of open turns.
  std::set<std::string> agents_with_session;
};

// What the previous run left in the store, read (and the agents' session ids and open
// background task lists settled) before the daemon serves anything.
struct PreviousRunLoad {
  std::optional<std::vector<db::SessionRow>> sessions;  // none: unreadable
  std::optional<std::vector<db::PtyHolderRecord>> holders;  // none: unreadable (nothing re-attaches)
  std::map<std::string, std::string> conversation_ids;
  std::set<std::string> agents_with_session;
};

// `local_node` is the cluster section's node id: background task lists of agents whose process
// ran on another node are that node's to close.
boost::asio::awaitable<PreviousRunLoad> load_previous_run(boost::asio::thread_pool& pool, db::Database& db,
                                                          const std::optional<Uuid>& local_node);

// Re-attaches the loaded holders concurrently, then removes the rows of exactly the loaded
// sessions and holders that were not re-attached: a session started while this runs keeps its
// rows. Takes what it needs out of `load`, which must outlive the task.
boost::asio::awaitable<PreviousRun> reattach_previous_run(boost::asio::thread_pool& pool, db::Database& db,
                                                          SessionManager& sessions, const ReattachJob& reattach,
                                                          PreviousRunLoad& load);

// Both in order.
boost::asio::awaitable<PreviousRun> restore_previous_run(boost::asio::thread_pool& pool, db::Database& db,
                                                         SessionManager& sessions, const ReattachJob& reattach,
                                                         const std::optional<Uuid>& local_node);

// The end of the re-attaches, which finish after the daemon has begun to answer "/health":
// whatever lists, starts or reads sessions (client requests, the scheduler, team revival, the
// cluster start) waits for it, so that none sees the sessions half restored. Opened once.
class RestoreGate {
 public:
  void open(PreviousRun run);
  bool is_open() const { return open_.load(std::memory_order_acquire); }
  // Returns at once when open; on any executor.
  boost::asio::awaitable<void> wait();
  // What the restore found; read only after wait() or is_open().
  const PreviousRun& run() const { return run_; }

 private:
  std::atomic<bool> open_{false};
  PreviousRun run_;
  async::ChangeSignal opened_;
};

// The stored projects by id; a later row with the same id wins.
boost::asio::awaitable<std::map<std::string, db::ProjectRow>> restore_projects(boost::asio::thread_pool& pool,
                                                                              db::Database& db);

struct RestoredTeams {
  std::map<std::string, db::TeamRow> teams;  // by id; a later row with the same id wins
};

// Reads the teams and gives the session manager the instructions of those that have any.
boost::asio::awaitable<RestoredTeams> restore_teams(boost::asio::thread_pool& pool, db::Database& db,
                                                    SessionManager& sessions);

}  // namespace wendro::daemon
