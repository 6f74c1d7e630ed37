#pragma once
// The tools that read and type into a session whose id the user pasted: resolving the id
// against the visible sessions and agents, reading the screen, typing, and the answers.

#include <string>
#include <variant>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/session/info.hpp"

namespace wendro::client::mcp {

bool is_session_tool(std::string_view name);
Task<Result<std::string>> call_session_tool(const std::string& name, const json::Value& arguments,
                                            const ToolConnectSettings& settings);

using SessionOrAgent = std::variant<SessionInfo, AgentInfo>;
// The one session or agent the pasted text names: a full id, a unique id prefix of at least
// four characters, or a whole name or title (letter case ignored).
Result<SessionOrAgent> match_session_or_agent(std::string_view query, const std::vector<SessionInfo>& sessions,
                                              const std::vector<AgentInfo>& agents);

// The task id of the one subagent of `agent` that the text names: its task id or call id exactly,
// or its name (letter case ignored); refused for a stopped subagent or one with no task yet.
Result<std::string> find_subagent_task(const AgentInfo& agent, std::string_view text);

// The screen text of history lines: escape sequences removed, CR LF and CR made LF, empty
// lines at the end dropped.
std::string screen_text_from_lines(const std::vector<std::string>& lines);

}  // namespace wendro::client::mcp
