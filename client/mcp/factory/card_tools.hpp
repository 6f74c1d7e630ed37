#pragma once
// The eighteen factory board tools of the full tool server: read the projects, cards, a card's
// history and a goal; file, propose, edit and move cards; take and release them, comment,
// tick checklists, record acceptance verdicts and run an owner step; the company teams.

#include <string>
#include <string_view>

#include "client/factory/card_edit.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/factory/board.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_factory_board_tool(std::string_view name);
Task<Result<std::string>> run_factory_card_tool(std::string name, json::Value arguments, const ToolConnectSettings& settings);

// What `wendro_factory_cards` adds to each row: the whole brief, the checklist, the checks.
struct CardFieldFlags {
  bool brief = false, checklist = false, acceptance = false;
};
// The `fields` argument: "brief", "checklist", "acceptance".
Result<CardFieldFlags> read_card_fields(const json::Value& arguments);

// One row of `wendro_factory_cards`: the card's id, title, column, brief, waiting list and
// whether an agent may start it, with its goal, parts and checks as they apply.
json::Value factory_card_row(const FactoryCard& card, const std::vector<FactoryCard>& cards, CardFieldFlags fields);
// {"done", "text"} of one checklist item.
json::Value checklist_item_row(const FactoryCheckItem& item);

// `wendro_factory_projects`: per project its autonomy, card counts by column, id, name, paused
// flag, pipeline stage labels and source; one row per project in the board's order.
json::Value factory_project_row(const FactoryProject& project, const FactoryBoard& board);
json::Array project_rows(const FactoryBoard& board);

// `wendro_factory_file_card`'s project, title (at most 200 characters), body (at most 60000
// bytes) and the cards it waits on.
struct CardFiling {
  std::string project, title, body;
  std::vector<std::string> depends_on;
};
Result<CardFiling> read_card_filing_args(const json::Value& arguments);
// `wendro_factory_edit_card`: the card reference and the edit, its stages by stage id.
Result<std::pair<std::string, factory::CardEdit>> read_card_edit_args(const json::Value& arguments);
// Exactly one of add, check, uncheck or remove; an item named by its exact text or id prefix.
Result<FactoryChecklistOp> read_checklist_op(const json::Value& arguments, const std::vector<FactoryCheckItem>& checklist);

// The caller of a hold or journal tool: the agent or session of the environment, else the owner.
FactoryHolder read_holder_identity();

}  // namespace wendro::client::mcp
