#pragma once
// The cache this node keeps of attachments another node of the cluster owns: under the data
// folder's "chat-context", one folder per agent and in it one per remote attachment, holding the
// owning node's last folder listing (`tree.json`), the outcome of the last refresh
// (`state.json`) and mirrored copies of files read from the owner. It lets agents list and read
// remote context while the owner is offline. Reading never fails a caller: an unreadable file
// counts as absent. Nothing ages the cache; a failed refresh keeps the older content.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/services.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/attachment_cache_files.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kStandaloneRemoteTarget = "target node is remote but this daemon is standalone";

// Remote: this node is in a cluster, the attachment names an owning node and it is another one.
bool is_remote_attachment(const AgentAttachment& attachment, const std::optional<std::string>& this_node);

// "<data folder>/chat-context/<agent id>"; fails when the daemon has no data folder.
Result<std::filesystem::path> chat_context_dir(const AgentServices& s, const Uuid& agent_id);
Result<std::filesystem::path> attachment_cache_dir(const AgentServices& s, const Uuid& agent_id, const Uuid& attachment_id);

// Where the copy of the owner's path P lies in a cache folder: P split at "/" and "\", empty,
// "." and ".." segments dropped, ":" turned into "_" ("C:\src\a.rs" -> C_/src/a.rs).
std::filesystem::path mirrored_cache_path(const std::filesystem::path& folder, std::string_view path);

// A mirrored copy, its folders made ("failed to create {}"), written whole ("failed to write {}":
// a half-written copy is removed); read back, and its modification time.
Result<void> write_mirrored_copy(const std::filesystem::path& copy, std::string_view content);
std::optional<std::string> read_mirrored_copy(const std::filesystem::path& copy);
std::optional<Timestamp> cached_copy_modified_at(const std::filesystem::path& copy);

std::optional<AttachmentTreeCache> read_tree_cache(const std::filesystem::path& folder);
Result<void> write_tree_cache(const std::filesystem::path& folder, const AttachmentTreeCache& tree);
std::optional<AttachmentStateCache> read_state_cache(const std::filesystem::path& folder);
// Failures are ignored: an outcome that was not recorded is still returned by the refresh.
void write_state_cache(const std::filesystem::path& folder, const std::optional<Timestamp>& last_ok_at,
                       const std::optional<std::string>& last_error);

// The files and `truncated` flag of the attachment's listing; empty and false without one.
std::pair<std::vector<FsTreeFile>, bool> cached_tree_files(const AgentServices& s, const Uuid& agent_id,
                                                           const AgentAttachment& attachment);
// A folder's listing time, or the modification time of a file's mirrored copy.
std::optional<Timestamp> attachment_cached_at(const AgentServices& s, const Uuid& agent_id, const AgentAttachment& attachment);

// Both ignore every error, a missing folder included.
void remove_agent_context_cache(const AgentServices& s, const Uuid& agent_id);
void remove_attachment_cache(const AgentServices& s, const Uuid& agent_id, const Uuid& attachment_id);

// Asks the owning node for the folder's listing or the file's content, stores it and records
// the outcome in `state.json`. A local attachment returns at once and is never cached.
boost::asio::awaitable<Result<void>> refresh_attachment_cache(const AgentServices& s, const Uuid& agent_id,
                                                              const AgentAttachment& attachment);

// One file's text read by its owning node from its own disk (`read_agent_context_file` naming
// the owner). A snapshot the owner served from a cache of its own is refused.
boost::asio::awaitable<Result<std::string>> fetch_context_file_from_owner(const AgentServices& s, const Uuid& agent_id,
                                                                          const std::string& path, const Uuid& owner);

// The new attachments of another node cached at once (after they are added, or an agent is
// made with them), so the agent can read them while their owner is offline later; a failure is
// only logged, and the status shows it.
boost::asio::awaitable<void> cache_remote_attachments(const AgentServices& s, const Uuid& agent_id,
                                                      const std::vector<EffectiveAttachment>& added);

}  // namespace wendro::daemon::agent
