#pragma once
// Turns a daemon restart cut short: at start-up the finder picks the agents whose newest turn
// was still open when the previous run ended, and each is continued in a new runtime (a
// restart marker, then the continuation prompt) through at most two restarts per user
// message; the third start that finds the same turn open closes it with a note.
//
// A standalone node records no runtime node and start-up clears every agent's session id, so
// the finder is handed the agents that had one before that clearing: without them it would
// find nothing and such turns would look open for ever.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/agent/services.hpp"

namespace wendro::daemon::agent {

struct RestartContinuation {
  Uuid agent_id;
  std::optional<Uuid> newest_user_entry;  // the user turn the continuation belongs to
};

// The live local session tagged "chat-tui:<agent id>": the agent's turn goes on in that
// terminal, so nothing here touches it.
std::optional<Uuid> find_live_chat_tui_session(const AgentServices& services, const std::string& agent_id);
// Blocking. A claude agent whose newest background-task line still lists tasks gets the line
// that ends them: the tasks died with the previous run.
Result<void> end_stale_background_tasks(const AgentServices& services, const Uuid& agent_id, AgentProvider provider);

// Blocking. Errors of the store end the scan.
Result<std::vector<RestartContinuation>> find_open_agent_turns(const AgentServices& services,
                                                               const std::set<std::string>& had_session,
                                                               const std::optional<Uuid>& this_node);

// One task per entry, in order.
void start_restart_continuations(std::shared_ptr<const AgentServices> services, std::vector<RestartContinuation> entries);

}  // namespace wendro::daemon::agent
