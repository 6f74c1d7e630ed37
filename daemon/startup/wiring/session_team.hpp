#pragma once
// Session teams as this start builds them: the teams the store holds, the sessions, the team
// change and new-session channels, the agent programs of `[agents]`, the model tiers, the
// leader reply watcher; and the members of active teams that the restart ended, started again.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/daemon_config.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session_team/services.hpp"
#include "daemon/startup/server_state.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

std::shared_ptr<const session_team::SessionTeamServices> make_session_team_services(
    const std::shared_ptr<ServerState>& state, const config::DaemonConfig& settings);

// Its parts that run on the sessions (daemon/startup/wiring/session_team_tasks.cpp): the leader reply watcher
// (`watch_leader`), and the team skill writer the sessions' neighbours call.
std::function<void(const Uuid& leader, const Uuid& team)> team_leader_reply_watcher(const ServerState& state);
void set_team_skill_writer(SessionManager& sessions);

// The previous run's sessions that were not re-attached, as records; rows that do not read
// are left out. The caller keeps the arguments alive until it ends.
boost::asio::awaitable<void> revive_team_members(const std::shared_ptr<const session_team::SessionTeamServices>& services,
                                                 const std::vector<db::SessionRow>& ghosts,
                                                 const std::map<std::string, std::string>& conversation_ids);

}  // namespace wendro::daemon
