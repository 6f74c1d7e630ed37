#pragma once
// The checks every action the assistant proposes passes before it is recorded: the summary and
// each kind's fields, in a fixed order, the first failure's text being the answer. Pure; the
// factory's rule-file check is handed in by the caller, since only the factory reads rules.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/assistant/assistant_action.hpp"
#include "util/timestamp.hpp"

namespace wendro {

// "<field> cannot be empty" for a blank text, "<field> cannot exceed <limit> characters" for a
// longer one (characters are code points, counted untrimmed).
std::optional<std::string> check_text_limit(std::string_view text, std::string_view field, std::size_t limit);

struct AssistantActionChecks {
  // The time a pause end must lie after.
  Timestamp now;
  // The factory rules check of a rule file: its error text, none when it passes. None: not
  // checked here.
  std::function<std::optional<std::string>(std::string_view factory_toml)> factory_rules;
};

// None when the proposal is acceptable, else the text of the first failing check. `summary`
// is already trimmed.
std::optional<std::string> validate_assistant_action(const AssistantAction& action, std::string_view summary,
                                                     const AssistantActionChecks& checks);

}  // namespace wendro
