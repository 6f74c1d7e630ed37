#pragma once
// One MCP server that an agent's tool configuration defines, as clients are shown it.

#include <cstdint>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

// Where the server is defined: the agent's user-level configuration, the workspace folder's
// entry inside it, or the workspace's own MCP configuration file.
enum class McpServerScope : std::uint8_t { User, Project, Workspace };
REC_DECLARE(McpServerScope)

struct McpServerInfo {
  std::string name;
  McpServerScope scope{};
  std::string transport;  // free text: the configuration's type, else "http" or "stdio"
  std::string detail;     // the URL, or the command and its arguments
};
REC_DECLARE(McpServerInfo)

}  // namespace wendro
