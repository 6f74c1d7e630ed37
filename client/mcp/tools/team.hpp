#pragma once
// The team tool server's tools: the members of an agent team (a leader and its headless
// workers) see the roster, message each other, set standing instructions and summaries, list
// models, restart the leader's conversation, spawn and await workers, report results and
// merge the workers' branches. Every call reads the team session's environment and connects
// before it looks at the tool's name; the daemon decides what the caller's role may do.

#include <optional>
#include <string>
#include <vector>

#include "client/mcp/tools/team_args.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/team/team.hpp"
#include "protocol/team/team_member.hpp"

namespace wendro::client::mcp {

Task<Result<std::string>> call_team_tool(const std::string& name, const json::Value& arguments,
                                         const ToolConnectSettings& settings);

// One team tool on an open connection, after the context was read: the tool's arguments are
// checked before anything is sent.
Task<Result<std::string>> run_team_tool(const std::string& name, const json::Value& arguments,
                                        DaemonConnection& connection, const TeamContext& team);

// Serves `wendro team mcp` on standard input and output until the input ends.
Task<Result<void>> run_team_mcp_server(const ToolConnectSettings& settings);

// The advice for a context share: nearly full from 75 to 100, filling up from 60 to 74.
std::optional<std::string> context_advice(const std::optional<std::uint8_t>& context_pct);
// The members whose result the stop hook salvaged (success unknown), in roster order.
std::vector<Uuid> unverified_result_ids(const std::vector<TeamMember>& members);
// A team's worker results as JSON: the session id of each worker to its result.
json::Value team_worker_results_json(const Team& team);

}  // namespace wendro::client::mcp
