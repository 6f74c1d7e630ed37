#pragma once
// The owner's actions on a run. Each checks the run's state first and refuses with its fixed
// text; work on one run is exclusive: every entry here holds the run's in-flight mark (a busy
// run answers at once, nothing waits) and wakes the loop when it lets go.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/briefs/follow_ups.hpp"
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

// An owner's answer that goes on with a turn of the run's agent. The run is stored as it goes on
// only once the agent layer took the turn (a refused turn changes nothing), and its mark is held
// until then: the agent's end of turn is looked at after that.
struct OwnerTurn {
  std::shared_ptr<void> mark;
  Uuid agent_id;
  std::string text;
  std::function<Result<std::string>()> store;  // stores the run; the answer's text
};
// An owner's answer that is long work of its own (a deploy): run by the request handler while
// the run's mark is held.
struct OwnerJob {
  std::shared_ptr<void> mark;
  std::function<boost::asio::awaitable<Result<std::string>>()> run;
};
using OwnerAnswer = std::variant<std::string, OwnerTurn, OwnerJob>;

// The answer's text; a refusal for an answer that would send a turn (its caller cannot send one).
Result<std::string> without_turn(Result<OwnerAnswer> answer);

// Sends the answer's turn, if it has one, then stores the run; or runs the answer's job.
boost::asio::awaitable<Result<std::string>> finish_owner_answer(const FactoryEngine& engine, const Result<OwnerAnswer>& answer);

// Holds the run's mark while `action` runs; clears it and wakes the loop whatever the outcome.
Result<OwnerAnswer> with_item_guard_answer(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                           FactoryItemActionKind action, const std::optional<ClientIdentity>& person);
// The same for an action that sends no turn (abandon, merge, address review, ...).
Result<std::string> with_item_guard(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                    FactoryItemActionKind action, const std::optional<ClientIdentity>& person);

// Stores the notes as the run's plan notes (none when blank), then approves the plan.
Result<OwnerAnswer> approve_plan_with_notes(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                            std::string_view notes, const std::optional<ClientIdentity>& person);

// Sends the owner's answer to the question a blocked run asked; the run goes on coding.
Result<OwnerAnswer> answer_factory_decision(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                            std::string_view answer, const std::optional<ClientIdentity>& person);

// A change waiting for review goes back to its agent with the owner's note (under the mark).
Result<OwnerAnswer> send_back_with_note_guarded(const FactoryEngine& engine, const Uuid& project_id, const Uuid& item_id,
                                                const std::string& note, std::string answer);

// The plan-approval and decision turns (the texts live with the other follow-up turns).
inline std::string plan_approval_text(const std::optional<std::string>& notes) { return plan_approved_message(notes); }
inline std::string decision_answer_text(std::string_view question, std::string_view answer) {
  return decision_answer_message(question, answer);
}

// What a sent turn leaves in the run's bookkeeping: a turn open since now.
void note_turn_sent(Internal& internal);


}  // namespace wendro::factory
