/*
 * Starts, tracks and stops the tasks that relist an agent's shared folder when files in it change.
 * A start request passes the eligibility checks, opens the folder watch, reconciles once, then
 * spawns the loop and registers a handle for it. That handle links the registry to the task: the
 * task sets its finished flag, and the registry calls its abort function. Registry methods may run
 * on different threads, so the map is touched only under the mutex.
 */
#include "daemon/agent/workspace/sync/watch.hpp"

#include <atomic>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/agent/workspace/sync/watch_loop.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/clock.hpp"
#include "util/platform/files/watch.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

const Log& workspace_watch_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

namespace {

// The folder's watch, begun before the folder is listed so that no change falls between the
// listing and the watch.
Result<platform::DirWatcher> begin_folder_watch(const asio::any_io_executor& executor, const fs::path& folder) {
  auto watcher = platform::DirWatcher::create(executor);
  if (!watcher) return std::unexpected(std::move(watcher.error()));
  if (auto watched = watcher->watch(folder, true); !watched) return std::unexpected(std::move(watched.error()));
  return watcher;
}

}  // namespace

asio::awaitable<void> reconcile_once(const AgentServices& s, const Uuid& agent_id, std::string_view warning) {
  // The listing runs on the blocking pool, so the event loop stays free. Capturing by reference
  // works because this coroutine stays suspended until the pool call is done.
  auto reconciled = co_await run_blocking(*s.blocking, [&] { return reconcile_shared_agent_workspace(s, agent_id); });
  if (!reconciled)
    workspace_watch_log().warn(warning, {kv("agent_id", agent_id.to_string()), kv("error", reconciled.error().to_string())});
}

bool AgentWorkspaceWatchers::running(const Uuid& agent_id) {
  std::lock_guard hold(mutex_);
  auto it = handles_.find(agent_id);
  if (it == handles_.end()) return false;
  if (!it->second->finished) return true;
  // Finished tasks don't remove themselves from the map; their entry goes here, or when a newer
  // handle or a stop takes it out.
  handles_.erase(it);
  return false;
}

void AgentWorkspaceWatchers::insert(const Uuid& agent_id, std::shared_ptr<WorkspaceWatchHandle> handle) {
  // Declared outside the locked block so that the replaced handle is aborted, and possibly
  // destroyed, after the mutex is released.
  std::shared_ptr<WorkspaceWatchHandle> older;
  {
    std::lock_guard hold(mutex_);
    auto& slot = handles_[agent_id];
    older = std::exchange(slot, std::move(handle));
  }
  if (older && older->abort) older->abort();
}

bool AgentWorkspaceWatchers::stop(const Uuid& agent_id) {
  std::shared_ptr<WorkspaceWatchHandle> found;
  {
    std::lock_guard hold(mutex_);
    auto it = handles_.find(agent_id);
    if (it == handles_.end()) return false;
    found = std::move(it->second);
    handles_.erase(it);
  }
  if (found->abort) found->abort();
  return true;
}

bool watches_shared_workspace(const db::AgentInfoRow& agent, const std::optional<std::string>& this_node) {
  // A pinned agent needs a known, equal node id: with a pin of "n1", both an unset `this_node` and
  // "n2" give false. An unpinned agent passes whatever `this_node` is.
  if (agent.pinned_node_id && (!this_node || *agent.pinned_node_id != *this_node)) return false;
  return agent.workspace_kind == AgentWorkspaceKind::Dedicated || agent.workspace_kind == AgentWorkspaceKind::Assistant;
}

asio::awaitable<void> watch_shared_agent_workspace(std::shared_ptr<const AgentServices> services, db::AgentInfoRow agent) {
  const auto& s = *services;
  if (!s.db || !s.blocking || !watches_shared_workspace(agent, s.this_node) || agent.workspace_dir.empty()) co_return;
  auto id = Uuid::parse(agent.id);
  if (!id) co_return;
  const Uuid agent_id = *id;
  // Not atomic with the insert at the end: two calls for one agent can both get past this while
  // the other is suspended. The later insert then aborts the earlier watcher.
  if (s.workspace_watchers->running(agent_id)) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto watcher = begin_folder_watch(executor, fs::path(agent.workspace_dir));
  // Runs even when the watch could not be opened, so the folder is still listed once before the
  // error is logged.
  co_await reconcile_once(s, agent_id, "failed to reconcile shared agent workspace before watching");
  if (!watcher) {
    workspace_watch_log().warn("agent workspace watcher failed", {kv("agent_id", agent_id.to_string()), kv("error", watcher.error().to_string())});
    co_return;
  }
  auto watching = std::make_shared<platform::DirWatcher>(std::move(*watcher));
  // With its expiry at the maximum time point, this timer serves as a stop signal: a wait on it
  // ends by cancellation.
  auto stop = std::make_shared<Timer>(executor, Timer::time_point::max(), *s.clock);
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_shared<WorkspaceWatchHandle>();
  // The flag is set at once on the calling thread, while the cancel is posted to the executor. A
  // cancel wakes only a wait that is already pending, so the loop also reads the flag.
  handle->abort = [stop, stopping, executor] {
    *stopping = true;
    asio::post(executor, [stop] { stop->cancel(); });
  };
  spawn_logged(executor, "agent workspace watcher",
               run_agent_workspace_watcher(services, agent_id, std::move(watching), stop, stopping),
               [handle] { handle->finished = true; });
  // The task may already have ended by now; the handle then arrives marked finished, and the next
  // `running` call drops it.
  s.workspace_watchers->insert(agent_id, std::move(handle));
}

void watch_all_shared_agent_workspaces(std::shared_ptr<const AgentServices> services) {
  if (!services->db || !services->blocking) return;
  spawn_logged(services->loop, "agent workspace watches", [services]() -> asio::awaitable<void> {
    auto agents = co_await run_blocking(*services->blocking, [&] { return db::load_all_agents(*services->db); });
    if (!agents) {
      workspace_watch_log().warn("failed to list agents for their workspace watches", {kv("error", agents.error().to_string())});
      co_return;
    }
    // Agents are taken one after another, so the first reconcile of one ends before the next one's
    // begins.
    for (auto& agent : *agents) co_await watch_shared_agent_workspace(services, std::move(agent));
  });
}

}  // namespace wendro::daemon::agent
