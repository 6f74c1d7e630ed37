#pragma once
// How the subagent reports of a session's coding agent change its subagent list: spawns append
// entries, returns and stops finish them, teammates go idle and wake on messages, the agent's
// end stops every active one. Beside the list each session keeps the map from a started
// subagent's id to the entry it was matched to (the manager's `subagent_texts` side table).

#include <map>
#include <string>
#include <vector>

#include "daemon/session/session_manager.hpp"
#include "protocol/agent/transcript/subagent.hpp"
#include "protocol/session/subagent_event.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr std::size_t kKeptFinishedSubagents = 10;
inline constexpr std::size_t kSubagentDescriptionLimit = 200;

// Applies the event to the list and the map; true when the list as clients see it changed.
bool apply_subagent_event(std::vector<AgentSubagent>& list, std::map<std::string, std::string>& started,
                          const SessionSubagentEvent& event);

// With any running or idle entry: forgets the session's started map and stops every active
// entry; true then. The caller holds the session's mutex.
bool end_active_subagents(SessionManager& sessions, const Uuid& id, std::vector<AgentSubagent>& list);

}  // namespace wendro::daemon::session_supervision
