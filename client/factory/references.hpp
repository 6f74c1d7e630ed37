#pragma once
// How a text a person or an agent typed names a factory project, board, card, column or
// factory user: one resolver each, shared by the commands and the tools, so that the same text
// names the same thing everywhere. Every failure is the text to show instead.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/error.hpp"

namespace wendro::client::factory {

// By id (any UUID text form), else by name with ASCII case ignored.
Result<const FactoryProject*> resolve_factory_project(const std::vector<FactoryProject>& projects,
                                                      std::string_view reference);
// A board of `project`, by id or by name with ASCII case ignored.
Result<const FactoryProjectBoard*> resolve_factory_board(const std::vector<FactoryProjectBoard>& boards,
                                                         const FactoryProject& project, std::string_view reference);
// A card by the start (at least 4 characters, any case) of its hyphenated id.
Result<const FactoryCard*> resolve_card_prefix(const std::vector<FactoryCard>& cards, std::string_view reference);
// "In progress", "in-progress", "in_progress" and "working" alike; `shown` is what the
// refusal quotes (the commands quote the argument as typed, the tools the trimmed word).
Result<FactoryColumn> parse_card_column(std::string_view word, std::string_view shown);
inline Result<FactoryColumn> parse_card_column(std::string_view word) { return parse_card_column(word, word); }

// "Backlog", "Ready", "In progress", "Review", "Done", "Blocked".
std::string_view card_column_name(FactoryColumn column);
// "T0" .. "T3".
std::string_view tier_text(FactoryTier tier);

// A factory user's account name as typed, or a name such as "Web-Team" as its account
// ("wendro-factory-web-team"); anything else is refused.
Result<std::string> factory_user_arg(std::string_view reference);

// The owner-step label of a card that asks its owner to do something by hand.
inline constexpr std::string_view kOwnerStepLabel = "owner-step";
bool is_owner_step(const FactoryCard& card);

// The parts of `card`: cards whose parent is it and that are not removed, oldest first, ties
// by id.
std::vector<const FactoryCard*> card_parts(const FactoryCard& card, const std::vector<FactoryCard>& cards);
// The highest tier of the card and its parts, when any is set.
std::optional<FactoryTier> effective_tier(const FactoryCard& card, const std::vector<const FactoryCard*>& parts);

}  // namespace wendro::client::factory
