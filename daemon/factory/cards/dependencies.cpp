/*
 * Follows the waits-on lists of stored cards in two ways, each with an explicit stack and a
 * visited set, so that a circle in the lists cannot keep the walk going. The check only reads, and
 * answers for a card whose list is being proposed. The promotion gathers the eligible Backlog
 * cards behind a card, sorts them into layers and stores them one by one in Ready.
 */
#include "daemon/factory/cards/dependencies.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"

namespace wendro::factory {

using log::kv;

// The walk starts from the list in `card`, while the lists beyond it come from the store. If B
// waits on C and C on A, offering A the list [B] visits B, then C, then meets A itself and is
// refused.
Result<void> check_card_dependencies(const FactoryEngine& engine, const FactoryCard& card) {
  if (card.depends_on.empty()) return {};
  auto cards = load_parsed_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  std::map<Uuid, const CardSummary*> by_id;
  for (const auto& c : *cards) by_id.emplace(c->record.id, &c->record);
  for (const auto& id : card.depends_on)
    if (!by_id.contains(id)) return fail("a card it waits on does not exist");
  std::vector<Uuid> stack(card.depends_on.rbegin(), card.depends_on.rend());
  std::set<Uuid> visited;
  while (!stack.empty()) {
    const Uuid id = stack.back();
    stack.pop_back();
    if (id == card.id) return fail("those cards already wait on this one, so neither could ever start");
    if (!visited.insert(id).second) continue;
    const auto at = by_id.find(id);
    // A removed card passes the existence test above, but what it waits on is not followed.
    if (at != by_id.end() && !at->second->removed)
      stack.insert(stack.end(), at->second->depends_on.rbegin(), at->second->depends_on.rend());
  }
  return {};
}

Result<std::size_t> promote_waited_cards(const FactoryEngine& engine, const Uuid& card_id) {
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  std::map<Uuid, const FactoryCard*> by_id;
  for (const auto& c : *cards) by_id.emplace(c.id, &c);
  const auto start = by_id.find(card_id);
  if (start == by_id.end()) return std::size_t{0};

  std::vector<const FactoryCard*> candidates;
  std::vector<Uuid> stack(start->second->depends_on.rbegin(), start->second->depends_on.rend());
  // Seeded with the card itself, so that a circle leading back to it cannot make it one of its own
  // candidates.
  std::set<Uuid> visited{card_id};
  while (!stack.empty()) {
    const Uuid id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    const auto at = by_id.find(id);
    if (at == by_id.end()) continue;
    const FactoryCard& c = *at->second;
    // A card that fails this test also ends the walk through it: Backlog cards behind it move only
    // when another path reaches them.
    if (c.project_id != start->second->project_id || c.removed || c.column != FactoryColumn::Backlog || c.claimed_by || c.hold)
      continue;
    candidates.push_back(&c);
    stack.insert(stack.end(), c.depends_on.rbegin(), c.depends_on.rend());
  }

  // In layers: each card after the candidates it waits on; a circle goes as collected.
  std::vector<const FactoryCard*> ordered;
  while (!candidates.empty()) {
    // If B waits on C, the candidates [B, C] split into the layer [C] and the rest [B], and the
    // next pass takes B, which gives C, B.
    std::set<Uuid> remaining;
    for (const auto* c : candidates) remaining.insert(c->id);
    std::vector<const FactoryCard*> layer, rest;
    for (const auto* c : candidates) {
      const bool waits = std::any_of(c->depends_on.begin(), c->depends_on.end(), [&](const Uuid& d) { return remaining.contains(d); });
      (waits ? rest : layer).push_back(c);
    }
    if (layer.empty()) {
      ordered.insert(ordered.end(), rest.begin(), rest.end());
      break;
    }
    ordered.insert(ordered.end(), layer.begin(), layer.end());
    candidates = std::move(rest);
  }

  std::size_t moved = 0;
  for (const auto* c : ordered) {
    FactoryCard copy = *c;
    // Asked again for each card, after the one before it was stored, so that the ranks follow the
    // computed order.
    auto rank = next_column_rank(engine, copy.board_id, FactoryColumn::Ready);
    if (!rank) return std::unexpected(std::move(rank.error()));
    copy.rank = std::move(*rank);
    copy.column = FactoryColumn::Ready;
    // A failure here leaves the cards already stored in Ready; the caller gets the error instead
    // of the count.
    if (auto r = store_card(engine, std::move(copy)); !r) return std::unexpected(std::move(r.error()));
    ++moved;
  }
  if (moved > 0)
    factory_log().info("factory card brought the cards it waits on to Ready", {kv("card_id", card_id.to_string()), kv("moved", moved)});
  return moved;
}

}  // namespace wendro::factory
