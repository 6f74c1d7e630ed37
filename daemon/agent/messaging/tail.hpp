#pragma once
// Another agent's conversation as the messaging tools show it: its last turns, text only, each
// and all of them capped in size.

#include <cstdint>
#include <vector>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "protocol/server_message/agents/agents.hpp"

namespace wendro::daemon::agent {

inline constexpr std::uint32_t kAgentTailMaxTurns = 20;
inline constexpr std::size_t kAgentTailTurnMaxBytes = 8192;
inline constexpr std::size_t kAgentTailTurnCutBytes = 8186;  // then " [...]"
inline constexpr std::size_t kAgentTailMaxBytes = 32768;

// The transcript as turns, oldest first: each "wendro_user" line a user turn, the reply texts
// between them one assistant turn (joined by a blank line, timed by its last line). Lines that
// are no JSON, and lines without reply text, are skipped.
std::vector<AgentTailTurn> conversation_turns(AgentProvider provider, const std::vector<AgentTranscriptEntry>& entries);

// The newest `last_n` turns (1 to 20), oldest first: a text over 8192 bytes cut, and turns
// dropped from the oldest end once the texts would pass 32768 bytes (the newest always stays).
std::vector<AgentTailTurn> tail_turns(std::vector<AgentTailTurn> turns, std::uint32_t last_n);

// `agent_tail` for the agent. Errors: "agent storage is unavailable", "agent {} not found",
// "the Wendro Assistant's agents are not readable by other agents", the store's.
Result<server_message::AgentTail> read_agent_conversation(const AgentServices& services, const Uuid& agent_id,
                                                          std::uint32_t last_n);

}  // namespace wendro::daemon::agent
