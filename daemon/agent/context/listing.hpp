#pragma once
// What an agent's attached context looks like from this node: each effective attachment's status
// (on this node's disk; or another node's, fresh, cached or unavailable by this node's cache of
// it) and, for the context listing agents read before they open a file, the files each
// attachment holds. Only a status request that asks for it contacts other nodes.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/context.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxListedContextFiles = 4000;
// A remote attachment refreshed successfully within this time is not asked again.
inline constexpr std::chrono::seconds kAttachmentRefreshInterval{60};

// A local attachment is "local" with one file while its path exists, else "unavailable" with
// "path no longer exists on this node". Another node's attachment reads its cache: "unavailable"
// without a cached copy, else "fresh" or, after a failed refresh, "cached" with that error.
// `workspace_default` is false. Blocking; never contacts another node.
AgentAttachmentStatus attachment_status(const AgentServices& s, const Uuid& agent_id, const AgentAttachment& attachment);
// Whether a status request with refresh asks the owning node again: never refreshed, failed,
// or the last success 60 s or more ago. Blocking.
bool attachment_refresh_due(const AgentServices& s, const Uuid& agent_id, const AgentAttachment& attachment);
// The statuses of the effective attachments, workspace defaults marked; with `refresh` each
// remote attachment that is due is refreshed first, one after another.
boost::asio::awaitable<std::vector<AgentAttachmentStatus>> serve_agent_context_request(const AgentServices& s,
                                                                                      const db::AgentInfoRow& agent, bool refresh);
// Every effective attachment with its status and files: a file attachment is its own one entry,
// a local folder its regular files (no links followed, at most 4,000, then `truncated`), a remote
// folder its cached listing. Blocking.
std::vector<AgentContextEntry> build_context_listing(const AgentServices& s, const db::AgentInfoRow& agent);

}  // namespace wendro::daemon::agent
