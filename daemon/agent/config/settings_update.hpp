#pragma once
// Changing a durable agent's settings: the checks, the workspace node pin (a cluster matter: a
// standalone node refuses a pin and lets a stored one go), storing, and bringing a running
// runtime in line: a Claude program takes a new model or permission mode live, any other
// change restarts the runtime (closing a running reply with a note); a change that arrives
// while a reply runs waits, with the settings the reply runs under remembered, for the next
// turn.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/config/pin_rules.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kSettingsRestartText =
    "Chat settings changed, so the agent restarted and this reply was interrupted. Send the message again to answer it "
    "under the new settings.";
inline constexpr std::string_view kPinBusyText = "Wait for the current reply to finish before changing the workspace node.";
inline constexpr std::string_view kPinNodeGoneText =
    "The workspace node was unavailable and its pin was removed. Send the message again to retry this reply here.";

// The hyphenated lower-case text of an id that may be absent, as the agent rows store it.
inline std::optional<std::string> optional_id_text(const std::optional<Uuid>& id) {
  return id ? std::optional<std::string>(id->to_string()) : std::nullopt;
}

// Model, permission mode, effort, MCP servers and run-as account: what a running program
// depends on.
bool runtime_settings_equal(const db::AgentInfoRow& a, const db::AgentInfoRow& b);

// Stops what this node runs for the agent (capture, runtime session), ends the background tasks
// its transcript lists and clears its session; the conversation id stays. A missing agent is
// not an error.
boost::asio::awaitable<Result<void>> stop_agent_runtime(const ServicesHandle& services, const Uuid& agent_id);

// Applies `agent`'s runtime settings over those the runtime runs with (`baseline`): live for a
// running Claude program whose model or permission mode alone changed (none returned); else the
// runtime is stopped, an open reply closed with the restart note, and the agent returned for a
// new start. None as well when no runtime runs.
boost::asio::awaitable<Result<std::optional<db::AgentInfoRow>>> switch_agent_settings(const ServicesHandle& services,
                                                                                          const db::AgentInfoRow& agent,
                                                                                          const db::AgentInfoRow& baseline);

boost::asio::awaitable<Result<void>> handle_update_agent_settings(const ServicesHandle& services,
                                                                  const client_message::UpdateAgentSettings& request);

// Before a turn: settings stored while the previous reply ran reach the runtime now, once (the
// snapshot is taken out of the table). Nothing while the agent still shows a reply in progress.
boost::asio::awaitable<Result<void>> apply_pending_agent_settings(const ServicesHandle& services, const db::AgentInfoRow& agent);
// The same for the stored agent, loaded first.
boost::asio::awaitable<Result<void>> sync_agent_settings(const ServicesHandle& services, const Uuid& agent_id);

}  // namespace wendro::daemon::agent
