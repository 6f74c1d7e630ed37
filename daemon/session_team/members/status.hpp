#pragma once
// What the team handlers read of a member's session on this node: where it works (the base of
// workers' workspaces, merges and clean-up) and how it is doing (the roster). A member whose
// session lives on another node is not found here.

#include <optional>
#include <string>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/session/info.hpp"
#include "daemon/session_team/rules.hpp"
#include "protocol/team/team_member.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::session_team {

struct MemberLiveStatus {
  std::optional<std::string> name;
  std::optional<AgentProvider> provider;  // the session's agent back end
  std::optional<std::string> working_dir;
  // What the agent's output reported of its token usage; none for a session not on this node.
  std::optional<UsageCounters> counters;
  std::optional<Timestamp> last_activity;
  MemberState state = MemberState::Unknown;
};

// "unknown" with nothing else when this node holds no such session; else "exited" once the
// session recorded an exit, "working" while its agent process runs and "idle" otherwise.
MemberLiveStatus member_live_status(const SessionManager& sessions, const Uuid& session_id);
inline constexpr auto& member_session_snapshot = member_live_status;

// The working folder of a session this node holds.
std::optional<std::string> session_working_dir(const SessionManager& sessions, const Uuid& session_id);

// The listing entry of a session this node holds; the manager's error when it holds none.
Result<SessionInfo> held_session_info(const SessionManager& sessions, const Uuid& session_id);

}  // namespace wendro::daemon::session_team
