#pragma once
// The assistant's action cards as lines of its agent's transcript, the only place they live: a
// proposal line when the assistant proposes an action, a result line when the user applied,
// declined or failed it. The state of every card is read back from the lines, and before each
// user message the assistant is told which cards were resolved since and which still wait.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/assistant/assistant_action.hpp"
#include "util/uuid.hpp"

namespace wendro {

// One card as the lines tell it; no status: still pending.
struct AssistantActionRecord {
  Uuid id;
  std::string kind;  // the action's "type" tag
  std::string summary;
  std::optional<std::string> status;
  std::optional<std::string> detail;
};

// {"action","at","id","summary","type":"wendro_action"}, keys in ascending order.
std::string assistant_proposal_line(const AssistantAction& action, const Uuid& id, std::string_view summary,
                                    std::int64_t at_ms);
// {"at","detail","id","status","type":"wendro_action_result"}; the detail cut to 1000
// characters, null without one.
std::string assistant_result_line(const Uuid& id, const AssistantActionOutcome& outcome, std::int64_t at_ms);

// The cards in the order of their proposals, each with its first result; unreadable lines and
// results of no earlier card are skipped.
std::vector<AssistantActionRecord> parse_assistant_action(const std::vector<std::string>& lines);

// "Action cards:" and one line per card resolved since the newest user message and per card
// still waiting (the newest five); none when there is neither.
std::optional<std::string> build_action_card_note(const std::vector<std::string>& lines);

}  // namespace wendro
