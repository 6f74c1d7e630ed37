#pragma once
// A step only the owner can do, asked for by a run's agent ("Waits on owner:"), becomes a card
// of its own in Blocked that the run's card waits on; the agent's shell commands for it ride
// along as the step's script, tied to its SHA-256 so that an approval names that exact text.
// Asking again for the same step finds the same card (the step text compared with its white
// space folded) and at most replaces its script.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/cards/card_checks.hpp"  // kMaxCardDependencies
#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

// "Your step: {step}", its white space folded, the first 100 characters and "..." when longer.
std::string owner_step_title(std::string_view step);
// "your step: {step}", its white space folded.
std::string owner_step_note(std::string_view step);

FactoryStepScript step_script(std::string_view script);
// Replaces the card's script (none without one); whether that changed it.
bool set_step_script(FactoryCard& card, const std::optional<std::string>& script);

// The open owner-step card of `waiting` for this step, among `cards`.
const FactoryCard* find_owner_step(const std::vector<FactoryCard>& cards, const FactoryCard& waiting, std::string_view step);

// The step card, in `waiting`'s project and board, in Blocked, written by the planner.
FactoryCard new_owner_step_card(const FactoryCard& waiting, std::string_view step, const std::optional<std::string>& script,
                                Timestamp now);

// The run's card waits on the step's card (made, or found and its script replaced); the text
// the run ends with: "waits on your step: {step}", or the too-many-cards text.
struct OwnerStepWait {
  std::string text;
  bool waits = false;  // the run's card now depends on the step
};
Result<OwnerStepWait> owner_step(const FactoryEngine& engine, const FactoryItem& run, std::string_view step,
                                 const std::optional<std::string>& script);

}  // namespace wendro::factory
