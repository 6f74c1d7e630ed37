/*
 * Answers questions about cards and journals in one pass over the caller's lists, leaving them
 * unchanged. Both maps point into the vector passed in, so it must outlive them and must not
 * reallocate meanwhile.
 */
#include "protocol/factory/card_rules.hpp"

#include <algorithm>

namespace wendro {

bool labels_contain(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

std::map<Uuid, const FactoryCardEntry*> latest_check_verifications(const std::vector<FactoryCardEntry>& journal) {
  std::map<Uuid, const FactoryCardEntry*> latest;
  for (const auto& e : journal) {
    if (e.kind != FactoryEntryKind::Verified || !e.check_id || !e.passed) continue;
    auto [it, added] = latest.try_emplace(*e.check_id, &e);
    // With entries at times 5, 9 and 9, the second replaces the first and the third changes
    // nothing.
    if (!added && e.at > it->second->at) it->second = &e;
  }
  return latest;
}

bool card_history_prunable(bool removed, Timestamp updated_at, Timestamp now) {
  // The bound is inclusive: a card changed at 1,000 s is prunable from 7,777,000 s.
  return removed && now >= Timestamp(updated_at.seconds() + kCardHistoryKeepSeconds, updated_at.nanos());
}

std::map<std::uint64_t, const FactoryCard*> index_board_issue_cards(const std::vector<FactoryCard>& cards,
                                                                    const FactoryProjectBoard& board) {
  std::map<std::uint64_t, const FactoryCard*> index;
  for (const auto& card : cards) {
    if (card.board_id != board.id || card.removed || !card.source) continue;
    if (const auto* issue = std::get_if<FactorySource::Issue>(&card.source->v)) index[issue->number] = &card;
  }
  return index;
}

}  // namespace wendro
