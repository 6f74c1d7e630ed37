#pragma once
// What the agent shell requests reach of the server state: the node's sessions stand in for the
// agents a request names (their folder and account) until durable agents exist, and the frames
// go out on the agent event channel.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/shell_commands/agent_shell.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<const shell_commands::AgentShellServices> agent_shell_services(const std::shared_ptr<ServerState>& state);

// The factory's refusal of a person's input to an agent (a company employee's agent, or one the
// factory runs on an unfinished item); none on a node without a factory.
std::optional<std::string> agent_typing_block_reason(const ServerState& state, const Uuid& agent_id);
std::function<std::optional<std::string>(const Uuid& agent_id)> factory_typing_guard(std::weak_ptr<ServerState> state);

}  // namespace wendro::daemon
