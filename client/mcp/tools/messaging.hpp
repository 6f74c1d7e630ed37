#pragma once
// The agent tool server's messaging tools: an agent lists the other agents of its account,
// messages them, asks to hear when one goes idle, reads one's last turns, and starts or
// closes the members of the team it leads. The daemon delivers, watches and keeps the limits;
// these bodies read the arguments, find the target and word the answers for the model.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "protocol/agent/info.hpp"

namespace wendro::client::mcp {

bool is_messaging_tool(std::string_view name);
// One call, on a connection the caller opened for it, for the agent `self`.
Task<Result<std::string>> call_messaging_tool(const std::string& name, const json::Value& arguments,
                                              DaemonConnection& connection, const Uuid& self);

// The calling agent's id, from WENDRO_AGENT_ID (or ZAPH_AGENT_ID).
Result<Uuid> current_agent_id();

// The trimmed title, or "(untitled)".
std::string agent_display_title(const AgentInfo& agent);
// The agent a reference names: an id (any but the caller's), else an exact title or a member
// name of the caller's team, letter case ignored.
Result<Uuid> resolve_agent_target(std::string_view reference, const Uuid& self, const std::vector<AgentInfo>& agents);
// The answer of wendro_list_agents: one line per other agent (or per agent of the caller's team).
std::string format_agent_list(const std::vector<AgentInfo>& agents, const Uuid& self, bool team_only);
// The answer of wendro_read_agent for the turns of the agent named `label`.
std::string format_agent_tail(const std::vector<AgentTailTurn>& turns, std::string_view label);

}  // namespace wendro::client::mcp
