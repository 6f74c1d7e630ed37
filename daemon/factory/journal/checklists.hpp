#pragma once
// A card's checklist: people add, edit, tick and remove items; a run's agent ticks items with
// `Checked: <text>` lines and adds missing steps with `Todo: <text>` lines in its final
// message. Every change writes a "checklist" journal entry with its change text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxChecklistItems = 50;
inline constexpr std::size_t kMaxChecklistItemChars = 300;

// The text trimmed, or "a checklist item needs text" / "a checklist item is at most 300 characters".
Result<std::string> check_item_text(std::string_view text);
// A whole list, as it may arrive with a new card.
Result<void> check_checklist(const std::vector<FactoryCheckItem>& items);

// Changes `items` and returns the change text ("Added: {}", "Done: {}", "Open again: {}",
// "Changed: {} -> {}", "Removed: {}"), or the refusal with `items` unchanged.
Result<std::string> apply_checklist_op(std::vector<FactoryCheckItem>& items, const FactoryChecklistOp& op,
                                       const FactoryEntryAuthor& author, Timestamp now);

struct ChecklistLines {
  std::vector<std::string> checked;
  std::vector<std::string> todo;
};
ChecklistLines parse_checklist_lines(std::string_view message);
// The operations a final message asks of the checklist as it stands: ticks first, then adds.
std::vector<FactoryChecklistOp> checklist_ops_from_message(const std::vector<FactoryCheckItem>& items,
                                                           std::string_view message);

// Applies one operation to the stored card, stores it and journals the change.
Result<std::string> edit_card_checklist(const FactoryEngine& engine, const Uuid& card_id, const FactoryChecklistOp& op,
                                        const FactoryEntryAuthor& author, const std::optional<ClientIdentity>& person);

}  // namespace wendro::factory
