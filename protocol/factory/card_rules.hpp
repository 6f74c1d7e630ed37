#pragma once
// Rules over factory cards and their journals that the board, the importer and the card table
// share: the last verdict of each acceptance check, when a removed card's journal may go, and
// a board's cards by the issue they came from.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// One of the labels is `label`, byte for byte.
bool labels_contain(const std::vector<std::string>& labels, std::string_view label);

// Per acceptance check, its latest `verified` entry that carries a verdict; of entries with
// one time the first in the journal stays.
std::map<Uuid, const FactoryCardEntry*> latest_check_verifications(const std::vector<FactoryCardEntry>& journal);

// A removed card's journal is kept 90 days after its last change.
inline constexpr std::int64_t kCardHistoryKeepSeconds = 7'776'000;
bool card_history_prunable(bool removed, Timestamp updated_at, Timestamp now);
inline bool card_history_prunable(const FactoryCard& card, Timestamp now) {
  return card_history_prunable(card.removed, card.updated_at, now);
}

// The board's live cards that came from an issue, by issue number; of two with one number the
// later in the list. The pointers are into `cards`.
std::map<std::uint64_t, const FactoryCard*> index_board_issue_cards(const std::vector<FactoryCard>& cards,
                                                                    const FactoryProjectBoard& board);

}  // namespace wendro
