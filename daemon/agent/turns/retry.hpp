#pragma once
// "Try again": the agent's latest message goes to it once more as a new turn, with a
// "wendro_retry" marker in the transcript in place of a second copy of the message.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "protocol/agent/transcript/turns.hpp"

namespace wendro::daemon::agent {

struct LastUserMessage {
  std::string text;
  std::vector<std::string> linked_notes;
  std::vector<AgentUserFile> files;
  std::size_t position = 0;
};
// The newest "wendro_user" entry of a turn that has ended. Errors: "the reply is still running",
// "this agent has no message to retry", "unreadable agent message", the reader's.
Result<LastUserMessage> last_user_message(AgentProvider provider, const std::vector<std::string>& lines);

// {"at":…,"source":"user","type":"wendro_retry"}.
std::string retry_marker_line(std::int64_t now_ms);

boost::asio::awaitable<Result<void>> handle_agent_turn_request(const ServicesHandle& services, const Uuid& agent_id);

}  // namespace wendro::daemon::agent
