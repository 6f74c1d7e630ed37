#pragma once
// The daemon's own writes into an agent's transcript, each stored, then broadcast to clients
// with the agent as it is after the write. Blocking: callers run them on the blocking pool.

#include <string>
#include <string_view>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

// Sends `agent_updated` with the row.
void broadcast_agent(const AgentServices& services, const db::AgentInfoRow& row);

// Stores the line as a new entry and broadcasts `agent_history` {agent, [entry], append true}.
Result<AgentTranscriptEntry> append_transcript_line(const AgentServices& services, const Uuid& agent_id, std::string line);

// Ends the background tasks the transcript still lists (claude), then, when the newest turn is
// open, appends the provider's failure line with `text`. Calling it twice appends once.
// Ends the background tasks the agent's transcript still lists as running (claude only): the
// closing line, once; nothing when none runs.
Result<void> close_background_tasks(const AgentServices& services, const Uuid& agent_id, AgentProvider provider);
Result<void> close_open_turn(const AgentServices& services, const Uuid& agent_id, AgentProvider provider,
                             std::string_view text);

// Whether the stored line is a "wendro_user" entry (a message sent to the agent).
bool is_user_entry_line(std::string_view line);

// The entry id of the newest "wendro_user" line; none without one.
Result<std::optional<Uuid>> last_user_entry_id(const AgentServices& services, const Uuid& agent_id);

}  // namespace wendro::daemon::agent
