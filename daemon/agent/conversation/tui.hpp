#pragma once
// Opening a durable agent in its program's own terminal UI: a plain terminal session tagged
// "chat-tui:<id>" runs the program resuming the agent's conversation, the headless runtime is
// stopped first (the two never run side by side), and a "wendro_tui" marker notes where the
// terminal took over. While the terminal lives the agent's messages are refused, and a second
// open answers the same terminal.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "protocol/session/info.hpp"

namespace wendro::daemon::agent {

struct TuiCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// The program and its resume arguments; "OpenRouter has no TUI".
Result<TuiCommand> agent_tui_command(AgentProvider provider, const std::string& program,
                                     const std::optional<std::string>& conversation_id);

// The live terminal session tagged for the agent, if any.
std::optional<SessionInfo> find_agent_tui_session(const AgentServices& services, const Uuid& agent_id);

boost::asio::awaitable<Result<SessionInfo>> handle_open_agent_in_tui(const ServicesHandle& services,
                                                                     const client_message::OpenAgentInTui& request);

}  // namespace wendro::daemon::agent
