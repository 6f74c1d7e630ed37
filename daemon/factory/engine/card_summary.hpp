#pragma once
// What the engine keeps of each stored card between reads: the fields the board, the tick and
// the card rules read of every card, beside the card's wire text. The whole card is read back
// from that text only for the few cards a caller acts on, so thousands of cards cost a small
// record each rather than a parsed card of every field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/card.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

struct CardSummary {
  Uuid id;
  Uuid project_id;
  Uuid board_id;
  std::optional<Uuid> parent_id;
  std::optional<Uuid> run_id;
  std::optional<std::uint64_t> issue_number;  // the forge issue the card mirrors
  std::string rank;
  std::vector<Uuid> depends_on;
  FactoryColumn column{};
  bool held = false;     // it has a hold
  bool claimed = false;  // a runner node claimed it
  bool removed = false;
};

CardSummary summarize_card(const FactoryCard& card);

// The whole card again, from its wire text (`rec::to_json` of the card).
Result<FactoryCard> card_from_wire(std::string_view wire);

}  // namespace wendro::factory
