#pragma once
// Agents that reach this node from peers: a peer's copy is made real here (its row, its folder,
// the workspace files still to fetch), and lines for an agent this node does not hold yet bring
// the agent first. The cluster bridge calls these through the functions start-up hands it; the
// agent record it passes is the cluster state's merged copy.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "protocol/agent/record.hpp"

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

// A folder name from the agent's title: lower-case ASCII letters and digits, other characters
// as single "-", at most 48, then "-" and the id's first 8 characters ("chat" for a title with
// nothing left; the bare id for a blank title).
std::string default_workspace_folder_name(std::string_view title, const Uuid& id);

// Whether a renamed workspace's folder moves to its new name: without a former name only when
// the metadata times are equal and no other agent uses it; with one when nobody else uses the
// folder, or when the folder still carries the former name.
bool should_move_replicated_folder(const AgentRecord& record, const std::filesystem::path& existing, bool in_use,
                                   bool equal_times);

// Whether an incoming entry needs work against the entries held (`known`: path to whether it is
// a folder): a path not held, or one held as the other kind (a file that became a folder or the
// reverse). An unchanged entry of the same kind is left to the content check.
bool entry_is_new_or_changed_kind(const std::map<std::string, bool>& known, const AgentWorkspaceEntry& entry);

// Makes the folder follow the list: entries gone from it, and entries the list gives the other
// kind, removed deepest first (a folder only when empty), listed folders created; the listed
// files this node lacks, with the digest of what it holds instead. Entry paths that leave the
// folder or pass a link are refused. Blocking.
Result<std::vector<db::PendingWorkspaceFile>> apply_workspace_entries(const std::filesystem::path& folder,
                                                                      const std::vector<AgentWorkspaceEntry>& previous,
                                                                      const std::vector<AgentWorkspaceEntry>& entries);

// Blocking. Places the agent's folder (a peer's workspace name only when it is one this node
// accepts, else the default name; a rename moves the folder as should_move_replicated_folder
// says), applies the workspace list, stores the row section by section (nothing for an agent
// with a tombstone) and records the files still to fetch. Whether the row was created.
Result<bool> store_replicated_agent(const AgentServices& services, const AgentRecord& record, const ReplicaFolders& folders);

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
Result<void> replicate_agent(const AgentServices& services, std::string_view agent_id);

}  // namespace wendro::daemon::agent
