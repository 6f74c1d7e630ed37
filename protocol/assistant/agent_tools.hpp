#pragma once
// The agent tool catalogue, built into the program: each tool's name, the description the
// model reads, its argument schema, which agents are offered it, and whether it changes state.
// The daemon and the client read the same text the same way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro {

// agent: every agent; messaging: ordinary agents, not the assistant; assistant: the assistant
// only. "chat" is read as agent.
enum class AgentToolScope : std::uint8_t { Agent, Assistant, Messaging };

struct AgentToolSpec {
  std::string name;
  std::string description;
  json::Value input_schema;
  AgentToolScope scope = AgentToolScope::Agent;
  bool mutating = false;
};

// Reads a catalogue document: one JSON array of entry objects. Unknown keys are skipped; a
// repeated key, a missing field or an unknown scope is refused naming it.
Result<std::vector<AgentToolSpec>> read_agent_tools(std::string_view document);

// Every built-in entry, in catalogue order.
std::vector<AgentToolSpec> load_agent_tools();
// The entries offered to the assistant (`assistant`) or to an ordinary agent, in order.
std::vector<AgentToolSpec> agent_tools_for(bool assistant);

}  // namespace wendro
