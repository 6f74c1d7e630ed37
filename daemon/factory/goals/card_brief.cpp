/*
 * Builds the text about a goal that goes into a card's brief. card_brief finds the card, then its
 * goal, the goal's parts and their journal, and joins the sections written from them. With
 * with_project set it adds the project digest and the rules from colleague_message_rules, which
 * depend on the team's names.
 */
#include "daemon/factory/goals/card_brief.hpp"

#include <algorithm>

#include "daemon/factory/answers/ledger.hpp"
#include "daemon/factory/briefs/goal_context.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/done_summaries.hpp"
#include "daemon/factory/journal/entries.hpp"

namespace wendro::factory {

std::string colleague_message_rules(const std::vector<RosterEmployee>& members) {
  std::vector<std::string> names;
  // Names stay in roster order and an exact repeat is dropped: Ana, Bo, Ana gives Ana, Bo.
  for (const RosterEmployee& e : members)
    if (is_colleague_name(e.name) && std::ranges::find(names, e.name) == names.end()) names.push_back(e.name);
  return ledger_lines_rules(names);
}

std::optional<std::string> card_brief(const FactoryEngine& engine, const Uuid& card_id, bool with_project) {
  if (!goals_enabled(engine)) return std::nullopt;
  auto warn = [&](const Error& error) {
    journal_log().warn("could not read a card's goal for its brief", {log::kv("card_id", card_id.to_string()), log::kv("error", error.to_string())});
    return std::nullopt;
  };
  auto card = load_card(engine, card_id);
  if (!card) return warn(card.error());
  // A card that does not exist ends quietly, while a failed read is logged.
  if (!*card) return std::nullopt;
  auto cards = load_cards(engine);
  if (!cards) return warn(cards.error());
  // A part's goal is its parent; a card without one is a goal itself.
  const Uuid goal_id = (*card)->parent_id.value_or(card_id);
  const auto goal = std::ranges::find(*cards, goal_id, &FactoryCard::id);
  // The goal is sought in a list read after the card, so a parent missing from that list also ends
  // without a brief.
  if (goal == cards->end()) return std::nullopt;
  const std::vector<FactoryCard> parts = goal_parts(*goal, *cards);
  auto journal = goal_journal(engine, *goal, *cards);
  if (!journal) return warn(journal.error());

  std::string out;
  // The blank line is added only between two sections, so skipping an empty one leaves no stray
  // separator.
  auto add = [&](const std::optional<std::string>& section) {
    if (!section || section->empty()) return;
    if (!out.empty()) out += "\n\n";
    out += *section;
  };
  add(goal_brief_section(**card, *goal, parts, *journal));
  if (with_project) {
    add(project_digest((*card)->project_id, *cards, goal->id, goal_files(*journal)));
    // What the agent's final message may add to the goal's journal, and to whom it may write.
    std::vector<RosterEmployee> members;
    // A project that is missing or cannot be read leaves the list empty; the ledger rules are
    // still added, only without names.
    if (auto project = load_project(engine, (*card)->project_id); project && *project) members = project_team_members(engine, **project);
    add(colleague_message_rules(members));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace wendro::factory
