#pragma once
// The workspace files a peer's copy of an agent listed that this node does not hold yet: one
// fetch task per agent brings them in passes, from the agent's runtime and pinned nodes first,
// then every linked peer; files that stay missing are tried again 30, 60, 120 ... seconds later,
// at most 600 apart. The transfer of one file belongs to the cluster (`transfer`).

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

enum class FileFetch { fetched, failed, skipped };

struct WorkspaceFetchHooks {
  // The peers with a live link now (node ids).
  std::function<std::vector<std::string>()> linked_peers;
  // Brings one pending file from the first source that has it, writes it in place and removes its
  // pending row; an error fails the whole pass.
  std::function<boost::asio::awaitable<Result<FileFetch>>(Uuid agent_id, db::PendingWorkspaceFile file,
                                                          std::vector<std::string> sources)>
      transfer;
};

// Which agents have a fetch task, and which asked for another pass while it ran.
class WorkspaceFetches {
 public:
  // True when the caller is to start the task; else the running one makes another pass.
  bool begin(const Uuid& agent_id);
  // The task asks, after a pass, whether another one was requested meanwhile.
  bool take_again(const Uuid& agent_id);
  void end(const Uuid& agent_id);

 private:
  std::mutex mutex_;
  std::set<Uuid> in_progress_, requested_again_;
};

// The node ids to ask for the agent's files: its runtime node and pinned node, then the linked
// peers; only linked ones, never this node, each once.
std::vector<std::string> workspace_fetch_sources(const db::AgentInfoRow& agent, const std::vector<std::string>& linked,
                                                 const std::optional<std::string>& this_node);

// Starts the agent's fetch task unless one runs (then it makes another pass); nothing when the
// agent has no pending file or there are no hooks.
void start_workspace_fetch(std::shared_ptr<const AgentServices> services, std::shared_ptr<WorkspaceFetches> fetches,
                           std::shared_ptr<const WorkspaceFetchHooks> hooks, Uuid agent_id);
// The same for every agent with pending files (at start-up).
void schedule_pending_workspace_fetches(std::shared_ptr<const AgentServices> services,
                                        std::shared_ptr<WorkspaceFetches> fetches,
                                        std::shared_ptr<const WorkspaceFetchHooks> hooks);

}  // namespace wendro::daemon::agent
