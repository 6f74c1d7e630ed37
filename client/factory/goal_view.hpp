#pragma once
// One goal for a person and for an agent: the text view of `wendro factory goal` and the
// document the goal tool answers with (its brief, acceptance checks with their latest
// verdicts, parts, what waits on the owner and the newest findings), and an owner step's text.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/console.hpp"
#include "protocol/factory/board.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::factory {

// White space runs folded to one space and the ends trimmed; over `limit` characters, the
// first `limit` and "...".
std::string fold_and_cut(std::string_view text, std::size_t limit);

// The goal a card belongs to: its parent when the board holds it and it is not removed, else
// the card itself.
const FactoryCard& goal_of(const FactoryCard& card, const std::vector<FactoryCard>& cards);

json::Value factory_goal_document(const FactoryCard& goal, const std::vector<FactoryCard>& cards,
                                  const std::vector<FactoryCardEntry>& entries);
std::string factory_goal_text(const FactoryCard& goal, const std::vector<FactoryCard>& cards,
                              const std::vector<FactoryCardEntry>& entries);
// The goal's text view written to the console's output.
void print_factory_card(const Console& console, const FactoryCard& goal, const std::vector<FactoryCard>& cards,
                        const std::vector<FactoryCardEntry>& entries);

// One check of the goal document: its number from 1, id, text, latest verification ("not
// verified" without one) and its command when it has one.
json::Value acceptance_check_row(const FactoryAcceptanceCheck& check, std::size_t position, const FactoryCardEntry* latest);
// Each check with its number from 1 and its verdict: "passed", "failed" or "not verified".
struct AcceptanceVerdict {
  const FactoryAcceptanceCheck* check;
  std::size_t position;
  std::string_view verdict;
};
std::vector<AcceptanceVerdict> acceptance_verdicts(const std::vector<FactoryAcceptanceCheck>& checks,
                                                   const std::map<Uuid, const FactoryCardEntry*>& latest);

// The step, its ops user and its script with the script's sha256; "card {} is not an owner
// step" for a card without the label.
Result<std::string> owner_step_text(const FactoryCard& card, const FactoryProject* project);

}  // namespace wendro::client::factory
