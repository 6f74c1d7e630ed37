#pragma once
// What an agent's attached context looks like from this node: each effective attachment's status
// (on this node's disk, or held by another node whose files are not cached here) and, for the
// context listing agents read before they open a file, the files each attachment holds.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/agent_context.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxListedContextFiles = 4000;

// A local attachment is "local" with one file while its path exists, else "unavailable" with
// "path no longer exists on this node"; an attachment of another node has no cached copy on this
// node, so it is "unavailable" with no message. `workspace_default` is false. Blocking.
AgentAttachmentStatus attachment_status(const AgentAttachment& attachment, const std::optional<std::string>& this_node);
// The statuses of the effective attachments, workspace defaults marked. Blocking.
std::vector<AgentAttachmentStatus> serve_agent_context_request(const db::AgentInfoRow& agent, const std::optional<std::string>& this_node);
// Every effective attachment with its status and files: a file attachment is its own one entry,
// a local folder its regular files (no links followed, at most 4,000, then `truncated`). Blocking.
std::vector<AgentContextEntry> build_context_listing(const db::AgentInfoRow& agent, const std::optional<std::string>& this_node);

}  // namespace wendro::daemon::agent
