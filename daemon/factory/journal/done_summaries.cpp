/*
 * Writes summaries for finished cards and raises a card's tier. The regular pass takes a mark from
 * the engine, gathers the project ids and calls summarize_done_cards, which reads the journals
 * through goal_journal and stores each outcome on its card. A stored summary is also what marks a
 * card as handled, so a pass that stopped halfway can run again and picks up only the cards still
 * without one.
 */
#include "daemon/factory/journal/done_summaries.hpp"

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/factory/briefs/goal_context.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::factory {
namespace {

// Appends to what `out` already holds. After a failure it may contain part of this card's entries,
// and goal_journal then discards the whole list.
Result<void> append_entries(db::Database& db, const Uuid& card_id, std::vector<FactoryCardEntry>& out) {
  auto rows = db::load_factory_card_entries(db, card_id.to_string());
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    auto entry = rec::read<FactoryCardEntry>(row);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return {};
}

}  // namespace

Result<std::vector<FactoryCardEntry>> goal_journal(const FactoryEngine& engine, const FactoryCard& goal,
                                                   const std::vector<FactoryCard>& cards) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  // Entries stay grouped by card, the goal's first, and are not merged by time.
  std::vector<FactoryCardEntry> out;
  if (auto r = append_entries(**db, goal.id, out); !r) return std::unexpected(std::move(r.error()));
  for (const auto& part : goal_parts(goal, cards))
    if (auto r = append_entries(**db, part.id, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

Result<void> summarize_done_cards(const FactoryEngine& engine, const std::set<Uuid>& project_ids) {
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  for (const auto& card : *cards) {
    if (card.removed || card.column != FactoryColumn::Done || card.summary || !project_ids.contains(card.project_id)) continue;
    auto entries = goal_journal(engine, card, *cards);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // The loaded list stays as it is because later cards still look up their parts in it, so the
    // summary goes onto a copy.
    FactoryCard summarized = card;
    summarized.summary = card_outcome_summary(card, goal_parts(card, *cards), *entries);
    // Stored card by card, so summaries written before an error are kept.
    if (auto r = store_card(engine, std::move(summarized)); !r)
      return std::unexpected(std::move(r.error()));
  }
  return {};
}

void summarize_local_done_cards(const FactoryEngine& engine, const std::vector<FactoryProject>& projects) {
  // Only a pass after a card reached Done reads the cards again.
  if (!engine.take_unsummarized_done()) return;
  std::set<Uuid> ids;
  for (const auto& p : projects) ids.insert(p.id);
  if (auto r = summarize_done_cards(engine, ids); !r) {
    // The mark was taken at the start of this pass; unless it is set again, the next attempt would
    // wait for another card to reach Done.
    engine.note_unsummarized_done();  // tried again on the next pass
    factory_log().warn("could not summarize finished factory cards", {log::kv("error", r.error().to_string())});
  }
}

Result<void> raise_card_tier(const FactoryEngine& engine, const Uuid& card_id, FactoryTier tier) {
  if (!card_journal_enabled(engine)) return {};
  auto card = load_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  // A card without a tier takes the given one, and a card at the same or a higher tier is left
  // alone without a write. This relies on the tiers being declared in rising order.
  if (!*card || ((*card)->tier && *(*card)->tier >= tier)) return {};
  (*card)->tier = tier;
  if (auto r = store_card(engine, std::move(**card)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace wendro::factory
