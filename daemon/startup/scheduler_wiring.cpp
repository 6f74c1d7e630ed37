#include "daemon/startup/scheduler_wiring.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/scheduler/session_shells.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

std::shared_ptr<scheduler::Scheduler> make_scheduler(const std::shared_ptr<ServerState>& state,
                                                     const config::DaemonConfig& settings) {
  if (!state->sessions || !state->blocking) return nullptr;
  scheduler::SchedulerDeps deps;
  deps.sessions = scheduler::session_manager_shells(state->sessions, *state->blocking, state->db);
  deps.db = state->db;
  deps.blocking = state->blocking;
  deps.loop = state->session_loop;
  deps.default_run_as = state->default_session_user;
  // Every start is standalone until the daemon runs a cluster node: no cluster identity, so
  // failover sets are refused and agent task agents are not pinned.
  (void)settings;
  deps.find_project = [projects = state->projects, lock = state->projects_lock](const Uuid& id) -> std::optional<Project> {
    if (!projects || !lock) return std::nullopt;
    std::shared_lock guard(*lock);
    auto found = projects->find(id.to_string());
    if (found == projects->end()) return std::nullopt;
    Project p;
    p.id = id;
    p.name = found->second.name;
    p.working_dir = found->second.working_dir;
    p.run_as_users = found->second.run_as_users;
    return p;
  };
  return scheduler::Scheduler::create(std::move(deps));
}

boost::asio::awaitable<void> start_scheduler(const std::shared_ptr<scheduler::Scheduler>& scheduler,
                                                         boost::asio::thread_pool& blocking) {
  auto restored = co_await run_blocking(blocking, [&] { return scheduler->restore_tasks_from_db(); });
  if (!restored) {
    static const Log log("wendro_daemon");
    log.warn("failed to restore tasks from database", {kv("error", restored.error().to_string())});
  }
  co_await scheduler->end_interrupted_sessions();
  scheduler->start();
}

}  // namespace wendro::daemon
