#pragma once
// Where a stored piece of agent configuration applies: operating systems, nodes, OS accounts
// and coding tools. An empty list limits nothing, so an all-empty record applies everywhere.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class AgentOs : std::uint8_t { Linux, Windows, Macos };
REC_DECLARE(AgentOs)

struct AgentApplicability {
  std::vector<AgentOs> os;
  std::vector<Uuid> nodes;
  std::vector<std::string> users;
  std::vector<std::string> providers;  // coding-tool keys
};
REC_DECLARE(AgentApplicability)

}  // namespace wendro
