#pragma once
// Attachments: files and folders linked into an agent as context it may read. An agent holds
// its own list (on its row) and, when it has a workspace folder of its own, inherits the
// workspace defaults kept in that folder's `context.json`. These are the rules of making new
// entries (trimmed paths, duplicates skipped, at most 64), the merged list, the test of which
// attachment a path lies in, and the confined read of an attached file on this node: no ".."
// step, no link below the attachment, regular UTF-8 text files of at most 1 MiB.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/context.hpp"
#include "protocol/agent/parts.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxAttachments = 64;
inline constexpr std::uint64_t kMaxContextFileBytes = 1'048'576;

// A Windows verbatim path ("\\?\...") gets every "/" turned into "\"; anything else as given.
std::string normalize_attachment_path(std::string_view path);

// The new entries for `inputs`, in order, given what the list holds already: paths trimmed
// ("attachment path is required" when nothing is left), duplicates of the same node and path
// skipped, "an agent can hold at most 64 attachments" past the limit (then nothing is added).
Result<std::vector<AgentAttachment>> resolve_new_attachments(const std::vector<AgentAttachment>& held,
                                                             const std::vector<AgentAttachmentInput>& inputs,
                                                             std::string_view default_label, Timestamp now);

// Whether the requested path lies in the attachment: a file is only itself, a folder itself and
// what is below it; a path with a ".." segment never does.
bool attachment_contains(const AgentAttachment& attachment, std::string_view path);

// The agent's own list as stored (an unreadable list is empty).
std::vector<AgentAttachment> own_attachments(const db::AgentInfoRow& agent);

// The workspace defaults of a folder (`.wendro/context.json`, or an older `.zaph` one): a
// missing file is an empty list; "invalid workspace context <file>" for one that does not read.
Result<std::vector<AgentAttachment>> read_workspace_context(const std::filesystem::path& folder);
// Writes the defaults, two spaces per level, creating the settings folder when missing.
Result<void> write_workspace_context(const std::filesystem::path& folder, const std::vector<AgentAttachment>& attachments);

struct EffectiveAttachment {
  AgentAttachment attachment;
  bool workspace_default = false;
};
// The agent's own attachments, then the workspace defaults of a dedicated folder that are not
// among them. Reads the context file (blocking).
std::vector<EffectiveAttachment> effective_attachments(const db::AgentInfoRow& agent);

// The same list without the flag.
std::vector<AgentAttachment> effective_attachment_records(const db::AgentInfoRow& agent);

// The text of a file of the agent's attached context on this node. Blocking.
Result<std::string> read_local_context_file(const AgentAttachment& attachment, std::string_view path);
// The attachment of the effective list the path belongs to: when `node_id` names this node, the
// first local one holding it; else the first of the named node (or of none, both absent), else
// the first of any node. "<path> is not part of this agent's attached context" when none holds it.
Result<AgentAttachment> find_context_attachment(const std::vector<AgentAttachment>& list, std::string_view path,
                                                const std::optional<Uuid>& node_id, const std::optional<std::string>& this_node);

}  // namespace wendro::daemon::agent
