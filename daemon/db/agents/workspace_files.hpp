#pragma once
// db/agents: an agent's workspace manifest and the files still to fetch from peers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

struct AgentWorkspaceEntry {
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string hash;
  bool executable = false;
  bool operator==(const AgentWorkspaceEntry&) const = default;
};

struct PendingWorkspaceFile {
  AgentWorkspaceEntry entry;  // never a folder
  std::optional<std::string> local_hash;
  bool operator==(const PendingWorkspaceFile&) const = default;
};

// Replaces the manifest, sets the workspace stamp and raises the agent's update time.
Result<void> replace_agent_workspace_entries(Database& db, std::string_view agent_id,
                                             const std::vector<AgentWorkspaceEntry>& entries, Timestamp stamp);
// The same on a connection the caller holds inside its own transaction.
Result<void> write_agent_workspace_entries(Connection& c, std::string_view agent_id,
                                           const std::vector<AgentWorkspaceEntry>& entries, Timestamp stamp);
Result<std::vector<AgentWorkspaceEntry>> query_agent_workspace_entries(Connection& c, std::string_view agent_id);

Result<bool> agent_has_pending_workspace_files(Database& db, std::string_view agent_id,
                                               const std::optional<std::string>& path);
// All of the list or nothing.
Result<void> replace_agent_workspace_pending(Database& db, std::string_view agent_id,
                                             const std::vector<PendingWorkspaceFile>& files);
Result<std::vector<PendingWorkspaceFile>> load_agent_workspace_pending(Database& db, std::string_view agent_id);
Result<std::optional<PendingWorkspaceFile>> load_agent_workspace_pending_file(Database& db, std::string_view agent_id,
                                                                              std::string_view path);
// With a hash, only a row that still lists that hash goes.
Result<void> delete_agent_workspace_pending_file(Database& db, std::string_view agent_id, std::string_view path,
                                                 const std::optional<std::string>& hash);
Result<std::vector<std::string>> agents_with_pending_workspace_files(Database& db);

}  // namespace wendro::db
