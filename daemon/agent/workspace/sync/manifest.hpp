#pragma once
// The list of files and folders of an agent's own workspace folder (dedicated and assistant
// agents), kept in the store with the workspace time: scanned without following links, each file
// with its SHA-256, the build and dependency folders left out, within per-file and per-workspace
// limits. Peers are sent the difference; a standalone node stores the list when it changed. The
// node that holds the files answers reads of one chunk of a listed file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::agent {

struct ScanLimits {
  std::uint64_t max_file_bytes = 512ull << 20;
  std::uint64_t max_total_bytes = 2ull << 30;
  std::size_t max_entries = 50'000;
};
inline constexpr std::uint64_t kWorkspaceChunkBytes = 1'048'576;

// Sorted by path. Errors: "failed to open agent workspace {}", "agent workspace has more than {}
// entries", "workspace path is not valid UTF-8". Files over a limit are left out (logged once).
// Blocking.
Result<std::vector<db::AgentWorkspaceEntry>> scan_workspace_entries(const std::filesystem::path& folder, const ScanLimits& limits = {});

// The digest of a file just placed in the folder, reused by the next scan while its size and
// modification time stay the same.
void remember_workspace_digest(const std::filesystem::path& folder, const std::string& path, std::uint64_t size,
                               std::int64_t mtime_ns, std::string hash);

// Logs once per file that it is left out of replication, with the reason.
void note_unreplicated_workspace_file(const std::filesystem::path& file, std::string reason);

// The files still to fetch from a peer, folded into this node's own listing: a pending file
// whose local copy is unchanged since the row was made (or that is not here yet) is listed as
// the peer has it; one changed or removed here since is dropped from the pending rows, the
// local change winning. The listing comes back sorted by path.
Result<void> reconcile_pending_workspace_files(db::Database& db, const std::string& agent_id,
                                               std::vector<db::AgentWorkspaceEntry>& listing);

// New or changed entries and the paths that are gone, against the replicated list.
AgentWorkspaceChange compute_workspace_change(const std::vector<db::AgentWorkspaceEntry>& replicated, const std::optional<Timestamp>& base,
                                              const std::vector<db::AgentWorkspaceEntry>& scanned);

// Scans the folder and, when the list differs from the stored one, stores it with a new workspace
// time and announces the agent. Agents pinned elsewhere and kinds without a folder of their own
// are left alone. Whether the list changed. Blocking.
Result<bool> reconcile_shared_agent_workspace(const AgentServices& services, const Uuid& agent_id);

// The same on the blocking pool, started from the agent loop and not awaited; a failure is logged.
void reconcile_workspace_in_background(std::shared_ptr<const AgentServices> services, const Uuid& agent_id);

// The file walked to one component at a time below the folder, never through a link. Errors:
// "workspace path is empty", "failed to open agent workspace {}", "{} is not a regular file".
Result<platform::UniqueFd> open_workspace_file(const std::string& folder, const std::string& path);

// One chunk (at most 1 MiB) of a file the agent's workspace list holds. Errors: "agent {} not
// found", "{} is not a replicated file of agent {}", "{} of agent {} has not reached this node
// yet", "workspace path is empty", "failed to open agent workspace {}", "{} is not a regular
// file", "offset {} is past the end of {} ({} bytes)", "failed to read {}". Blocking.
Result<server_message::AgentWorkspaceFileChunk> serve_workspace_file_read(const AgentServices& services,
                                                                          const client_message::ReadAgentWorkspaceFile& request);

}  // namespace wendro::daemon::agent
