#pragma once
// A subagent that the agent program started through a tool call.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class AgentSubagentStatus : std::uint8_t { Running, Idle, Completed, Failed, Stopped };
REC_DECLARE(AgentSubagentStatus)

struct AgentSubagent {
  std::string tool_use_id;
  std::optional<std::string> task_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> agent_type;
  bool background = false;
  AgentSubagentStatus status{};
};
REC_DECLARE(AgentSubagent)

}  // namespace wendro
