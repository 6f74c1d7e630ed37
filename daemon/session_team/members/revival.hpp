#pragma once
// After a restart: the headless members of active teams whose sessions the restart ended are
// started again under their previous ids, with the same command, wiring, folder, run-as account
// and conversation. A member that cannot be started is skipped with a warning.

#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_team/services.hpp"

namespace wendro::daemon::session_team {

// `conversation_ids`: previous session id to its agent conversation. Returns how many started.
// The caller keeps the arguments alive until it ends.
boost::asio::awaitable<std::size_t> revive_team_members(const SessionTeamServices& s, const std::vector<SessionInfo>& previous,
                                                        const std::map<std::string, std::string>& conversation_ids);

}  // namespace wendro::daemon::session_team
