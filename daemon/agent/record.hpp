#pragma once
// An agent's stored row as clients see it (`AgentInfo`), and the loads every agent request
// starts with.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/agent/info.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

// JSON columns that do not read are left out (an unreadable attachment list is empty).
// `this_node` is this node's id in a cluster (none standalone): an agent whose runtime is this
// node runs a program only while it has a session here.
AgentInfo agent_info_of(const db::AgentInfoRow& row, const std::optional<std::string>& this_node = std::nullopt);

// Error "agent <id> not found" for a missing row.
Result<db::AgentInfoRow> load_agent_record(db::Database& db, const Uuid& agent_id);

// A record another node sent keeps this node's own folder of the agent, when this node holds it.
void reconcile_forwarded_agent(db::Database& db, AgentInfo& agent);
// The folder beside `path` (trailing separators dropped) called `name`.
std::string sibling_path(std::string_view path, std::string_view name);
// Whether the agent's next message opens a new provider conversation (never for OpenRouter,
// which builds every request from the transcript). Errors: "agent {} not found", the store's.
Result<bool> agent_has_no_conversation(db::Database& db, const Uuid& agent_id);

}  // namespace wendro::daemon::agent
