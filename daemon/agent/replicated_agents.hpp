#pragma once
// Agents that reach this node from peers: a peer's copy is made real here (its row, its folder,
// the workspace files still to fetch), and lines for an agent this node does not hold yet bring
// the agent first. The cluster bridge calls these through the functions start-up hands it; the
// agent record it passes is the cluster state's merged copy.

#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/agent_services.hpp"
#include "protocol/agent/agent_record.hpp"

namespace wendro::daemon::agent {

// Where a replicated agent's folder may live on this node.
struct ReplicaFolders {
  std::filesystem::path workspaces;    // the agent workspaces folder (dedicated and assistant agents)
  std::filesystem::path agent_folder;  // the folder of agents without a workspace (common agents)
  std::filesystem::path notes_vault;   // empty: this node keeps no notes vault
  std::optional<std::filesystem::path> project_folder;  // a project agent whose project lives elsewhere
};

// This node's folders for the record: the workspaces and agent folders of the default run-as
// account, the first notes vault kept here, and the project's folder when the project lives on
// another node and names one. Errors: the folder resolutions' own, and "no notes vault is kept
// on this node for Notes agent {id}".
Result<ReplicaFolders> replica_folders(const AgentServices& services, const AgentRecord& record);

// Blocking. Places the agent's folder (creating it), stores the row section by section (nothing
// for an agent with a tombstone) and records the listed workspace files this node does not hold
// as pending. Whether the row was created. Errors: "replicated agent {id} has an unusable
// workspace name {name}" for a name that is not one plain folder name, and the store's.
Result<bool> apply_replicated_agent_blocking(const AgentServices& services, const AgentRecord& record,
                                             const ReplicaFolders& folders);

// The two steps above, the apply on the blocking pool, then the fetch of pending workspace files
// (not awaited). Whether the row was created.
boost::asio::awaitable<Result<bool>> materialize_replicated_agent(std::shared_ptr<const AgentServices> services,
                                                                  AgentRecord record);

// Before lines of `agent_id` are stored: an agent this node does not hold yet but the cluster
// state does (`cluster_agent`) is materialized and announced with `agent_created`. Failures are
// logged, never returned: the caller stores the lines either way.
boost::asio::awaitable<void> ensure_agent_for_incoming_lines(
    std::shared_ptr<const AgentServices> services, Uuid agent_id,
    std::function<std::optional<AgentRecord>(const Uuid&)> cluster_agent);

// Hands the agent's current record, with its section times, to the peers; nothing on a
// standalone node. Errors: the store's, "agent {} not found". Blocking.
Result<void> replicate_agent(const AgentServices& services, const Uuid& agent_id);

}  // namespace wendro::daemon::agent
