#pragma once
// The owner's actions on a run. Each checks the run's state first and refuses with its fixed
// text; work on one run is exclusive: every entry here holds the run's in-flight mark (a busy
// run answers at once, nothing waits) and wakes the loop when it lets go.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

inline constexpr std::string_view kItemBusy = "the factory is working on this item right now; try again in a moment";
inline constexpr std::size_t kMaxOwnerTextBytes = 65536;

// The project, when this node runs it; else "this request belongs on the project's runner node".
Result<FactoryProject> runner_project(const FactoryEngine& engine, const Uuid& project_id);

// Holds the run's mark while `action` runs; clears it and wakes the loop whatever the outcome.
Result<std::string> with_item_guard(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                    FactoryItemActionKind action, const std::optional<ClientIdentity>& person);

// The action itself; the caller holds the run's mark.
Result<std::string> run_owner_action(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                     FactoryItemActionKind action, const std::optional<ClientIdentity>& person);

// Stores the notes as the run's plan notes (none when blank), then approves the plan.
Result<std::string> approve_plan_with_notes(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                            std::string_view notes, const std::optional<ClientIdentity>& person);

// Sends the owner's answer to the question a blocked run asked; the run goes on coding.
Result<std::string> answer_factory_decision(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                            std::string_view answer, const std::optional<ClientIdentity>& person);

// A change waiting for review goes back to its agent with the owner's note (under the mark).
Result<void> send_back_with_note_guarded(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                         const std::string& note);

// The next turn of the run's agent: "the item has no agent yet" without one.
Result<void> send_item_turn(const FactoryEngine& engine, const FactoryItem& item, const std::string& text);

std::string plan_approval_text(const std::optional<std::string>& notes);
std::string decision_answer_text(std::string_view question, std::string_view answer);

}  // namespace wendro::factory
