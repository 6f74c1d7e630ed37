/*
 * Reduces a parsed card to its summary and parses a whole card back from wire text. The hold and
 * the claim shrink to plain flags, so their details need the whole card.
 */
#include "daemon/factory/engine/card_summary.hpp"

#include "protocol/rec/rec.hpp"

namespace wendro::factory {

CardSummary summarize_card(const FactoryCard& card) {
  CardSummary s;
  s.id = card.id;
  s.project_id = card.project_id;
  s.board_id = card.board_id;
  s.parent_id = card.parent_id;
  s.run_id = card.run_id;
  // A card with no source, or one of another kind, leaves the issue number empty.
  if (card.source)
    if (const auto* issue = std::get_if<FactorySource::Issue>(&card.source->v)) s.issue_number = issue->number;
  s.rank = card.rank;
  s.depends_on = card.depends_on;
  s.column = card.column;
  s.held = card.hold.has_value();
  s.claimed = card.claimed_by.has_value();
  s.removed = card.removed;
  return s;
}

Result<FactoryCard> card_from_wire(std::string_view wire) {
  auto card = rec::read_text<FactoryCard>(wire);
  if (!card) return std::unexpected(std::move(card.error()).context("invalid factory card JSON"));
  return std::move(*card);
}

}  // namespace wendro::factory
