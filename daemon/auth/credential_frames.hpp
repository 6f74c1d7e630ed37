#pragma once
// What a session credential's connection is sent of the node's sessions and agents: only those
// that run as its account. The daemon sends lists and changes unasked (the session list to a
// new connection and after each change, every agent's records and transcript lines to every
// connection), so holding the listing requests to the account is not enough.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.hpp"

namespace wendro::daemon {

// A frame with the sessions of other accounts taken out: a session list keeps only the
// account's, a session's creation or change that runs as another account is withheld (none),
// every other frame passes unchanged.
std::optional<std::string> session_frame_for_account(std::string text, std::string_view account,
                                                     std::string_view daemon_account);

// One connection's filter. The account an agent runs as is looked up once per agent id and
// remembered; an agent the look-up does not know is withheld.
class CredentialFrameScope {
 public:
  // The account the agent runs as (none inside: the daemon's own); none: no such agent.
  using AgentAccount = std::function<std::optional<std::optional<std::string>>(const Uuid&)>;

  CredentialFrameScope(std::string account, std::string daemon_account, AgentAccount agent_account)
      : account_(std::move(account)), daemon_account_(std::move(daemon_account)), agent_account_(std::move(agent_account)) {}

  // The text to send, or none to withhold it.
  std::optional<std::string> filter(std::string text);

 private:
  bool agent_visible(std::string_view id);

  const std::string account_, daemon_account_;
  const AgentAccount agent_account_;
  std::mutex mutex_;
  std::map<std::string, bool, std::less<>> agents_;
};

}  // namespace wendro::daemon
