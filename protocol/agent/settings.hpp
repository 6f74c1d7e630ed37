#pragma once
// The settings of an agent that a client changes in one request; every key may be left out.

#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct AgentSettings {
  std::optional<Uuid> pinned_node_id;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> effort;
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> run_as_user;
  bool accept_agent_messages = true;
};
REC_DECLARE(AgentSettings)

}  // namespace wendro
