#pragma once
// The factory tools that file a new project's proposal and reach the company teams.

#include <string>

#include "client/mcp/factory/tool_link.hpp"
#include "protocol/factory/board.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// The proposal's repository (a bare name takes the source forge project's owner), its cards
// and description; the cards to move are resolved by the caller.
Result<FactoryProjectProposal> read_project_proposal_args(const json::Value& arguments, const FactoryProject& source,
                                                          std::vector<Uuid> move_cards);

// `wendro_factory_propose_project` and the four team tools; "unknown factory tool: {}" else.
Task<Result<std::string>> run_factory_team_tool(const std::string& name, const json::Value& arguments, ToolLink& link);

}  // namespace wendro::client::mcp
