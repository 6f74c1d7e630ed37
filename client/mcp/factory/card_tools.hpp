#pragma once
// The eighteen factory board tools of the full tool server: read the projects, cards, a card's
// history and a goal; file, propose, edit and move cards; take and release them, comment,
// tick checklists, record acceptance verdicts and run an owner step; the company teams.

#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/factory/board.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_factory_board_tool(std::string_view name);
Task<Result<std::string>> run_factory_card_tool(std::string name, json::Value arguments, const ToolConnectSettings& settings);

// One row of `wendro_factory_cards`: the card's id, title, column, brief, waiting list and
// whether an agent may start it, with its goal, parts and checks as they apply.
struct ListingFields {
  bool brief = false, checklist = false, acceptance = false;
};
json::Value card_listing_entry(const FactoryCard& card, const FactoryBoard& board, ListingFields fields);

// The caller of a hold or journal tool: the agent or session of the environment, else the owner.
FactoryHolder read_holder_identity();

}  // namespace wendro::client::mcp
