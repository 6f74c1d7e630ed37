#pragma once
// What a member of a session team reads around every prompt written into its agent program:
// the worker or coordinator instruction block, then the team's standing instructions for its
// role, or (for a lead whose team has none yet) the intake notice. Sessions outside a team get
// their message unchanged.

#include <optional>
#include <string>

namespace wendro::daemon::session {

std::string frame_team_message(std::string message, bool is_team_member, bool is_lead,
                               const std::optional<std::string>& role_instructions);

}  // namespace wendro::daemon::session
