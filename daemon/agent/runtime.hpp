#pragma once
// An agent's runtime: the SDK-mode session its program runs in, made (or found) under the
// agent's run lock, tagged with the agent, stored on its row and read by its output capture.
// No program starts here: the session's first input starts it.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kPinnedNodeRefusal =
    "This agent must run on its pinned node; reopen it through the cluster.";

// The agent with a live runtime session. Errors: "agent {} not found", the pin, run-as and
// folder refusals, the session start's and the store's.
// The caller keeps both arguments alive until the result.
// In a cluster this node becomes the agent's runtime node (announced to the peers), unless
// `keep_remote_runtime` is set and another node runs it: then the agent comes back as it is.
boost::asio::awaitable<Result<db::AgentInfoRow>> ensure_agent_runtime(const std::shared_ptr<const AgentServices>& services,
                                                                      const Uuid& agent_id, bool keep_remote_runtime = false);

// Starts the output capture of the agent's session unless one already reads it.
void start_agent_capture(std::shared_ptr<const AgentServices> services, const Uuid& agent_id, const Uuid& session_id,
                         AgentProvider provider);

// The account the agent runs as (its own, else the node's default), checked; none is the
// daemon's own account, which a daemon running as root refuses.
Result<std::optional<std::string>> agent_run_as_user(const AgentServices& services, const db::AgentInfoRow& agent);

// The newest line that is not a daemon-written user turn tells of a lost provider conversation.
bool last_line_lost_conversation(const std::vector<std::string>& lines);

}  // namespace wendro::daemon::agent
