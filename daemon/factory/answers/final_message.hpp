#pragma once
// The fixed lines an engineer ends its final message with, read back: `Risk: T2`, the markers
// (`No change:`, `Other repository:`, `Waits on owner:`, `Blocked:`), `Option:` lines and an
// owner-step script block; and the outcome text of a run that made no commits. No reader fails:
// a missing or malformed line gives none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/enums.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxMarkerChars = 500;
inline constexpr std::size_t kMaxNoCommitsChars = 300;
inline constexpr std::size_t kMaxOwnerStepScriptChars = 8000;
inline constexpr std::size_t kMaxDecisionOptions = 6;

// The rest of the last line that starts with `prefix` and says something.
std::optional<std::string> marker_line(std::string_view message, std::string_view prefix);
// The rest of the first line that starts with `marker` (after leading spaces, "-" and "*"),
// trimmed, without trailing "*", at most 500 characters; none when that rest is empty.
std::optional<std::string> reply_marker_text(std::string_view message, std::string_view marker);
// The tier the agent declares: the last `Risk:` line that names one.
std::optional<FactoryTier> risk_tier(std::string_view message);
std::optional<std::string> other_repository(std::string_view message);
std::string no_commits_reason(std::optional<std::string_view> message);
// One "Option: <label> - <description>" line, bullets and bold marks allowed before it.
std::optional<FactoryDecisionOption> parse_option_line(std::string_view line);
// Two to six options, or none.
std::vector<FactoryDecisionOption> decision_options(std::string_view message);
// The last closed "owner-step" block, trimmed; none when empty or over the limit (logged).
std::optional<std::string> owner_step_script(std::string_view message);

}  // namespace wendro::factory
