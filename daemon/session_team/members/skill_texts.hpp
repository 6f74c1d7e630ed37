#pragma once
// The two documents of the team skill `wendro-team`: the same for leaders and workers and for
// every agent program. A change of wording changes their digest, so an upgrade replaces the
// copies still unchanged on disk and leaves edited ones alone.

#include <string_view>

namespace wendro::daemon::session_team {

extern const std::string_view kTeamSkillText;        // SKILL.md
extern const std::string_view kTeamCoordinatorText;  // coordinator.md

}  // namespace wendro::daemon::session_team
