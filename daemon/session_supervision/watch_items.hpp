#pragma once
// The terminal sessions of a companion device's overview: one item per session that is not
// hidden, not SDK-mode and not tagged "dev-server", with its title, project, node, state
// (waiting with what it waits for, working, done or idle) and last activity.

#include <map>
#include <string>
#include <vector>

#include "protocol/session/info.hpp"
#include "protocol/watch/watch_reply.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr std::size_t kWatchNameLimit = 60;
inline constexpr std::size_t kWatchPromptLimit = 300;

// Appends the items in the order of `sessions`.
void append_session_watch_items(std::vector<WatchSession>& items, const std::vector<SessionInfo>& sessions,
                                const std::map<Uuid, std::string>& project_names,
                                const std::map<Uuid, std::string>& node_names);

}  // namespace wendro::daemon::session_supervision
