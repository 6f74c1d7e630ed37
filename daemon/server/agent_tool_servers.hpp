#pragma once
// Tool servers one agent gets beside the daemon's own for as long as the daemon runs (the
// factory's headless browser for a run's agent): a feature registers them under the agent's id
// and the agent's program start adds them to its tool configuration.

#include <string>
#include <utility>
#include <vector>

#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

// `config` is the server's entry as the program reads it ({"command": ..., "args": [...]}). A
// second registration of the same name replaces the first.
void register_agent_tool_server(const Uuid& agent_id, std::string name, json::Value config);
std::vector<std::pair<std::string, json::Value>> agent_tool_servers(const Uuid& agent_id);

}  // namespace wendro::daemon::server
