#pragma once
// The watcher task of each agent whose shared workspace folder this node watches: at most one a
// agent; a finished one is replaced by the next watch request, a live one is aborted only when
// the agent's runtime is taken down or a newer watcher took its place.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "util/uuid.hpp"

namespace wendro::daemon::agent {

struct WorkspaceWatchHandle {
  std::atomic<bool> finished{false};
  std::function<void()> abort;  // safe from any thread
};

class AgentWorkspaceWatchers {
 public:
  // True while a watcher runs for the agent; a finished one is dropped.
  bool running(const Uuid& agent_id);
  // Keeps `handle` for the agent, aborting one that got there first.
  void insert(const Uuid& agent_id, std::shared_ptr<WorkspaceWatchHandle> handle);
  // Removes and aborts the agent's watcher; whether there was one.
  bool stop(const Uuid& agent_id);

 private:
  std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<WorkspaceWatchHandle>> handles_;
};

}  // namespace wendro::daemon::agent
