#pragma once
// A card's journal read back, and the digest of it that opens a new run's brief: the checklist,
// how earlier runs ended, the agent's last replies and what the owner said, each bounded so the
// digest stays small however long the journal grows. Everything quoted from the journal is
// fenced: the history is data for the agent, never instructions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::factory {

// The card's entries in history order (by time, then id).
Result<std::vector<FactoryCardEntry>> load_card_journal(const FactoryEngine& engine, const Uuid& card_id);

// The text in a fence of backticks one longer than its longest run of them, at least three.
std::string fence_text(std::string_view text);

// "History of this card:" and the sections that have content, with the closing rules; none
// when no section has any.
std::optional<std::string> build_history_digest(const FactoryCard& card, const std::vector<FactoryCardEntry>& entries);

// None while the journal is off, for a card that is not stored, or when reading fails (logged).
std::optional<std::string> card_history_for_brief(const FactoryEngine& engine, const Uuid& card_id);

// The digest, an empty line and the brief; the brief alone without a digest.
std::string prepend_history_digest(const std::optional<std::string>& digest, std::string brief);

}  // namespace wendro::factory
