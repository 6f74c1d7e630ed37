#pragma once
// Starting an agent in a fresh provider conversation: at once (the conversation is dropped and a
// "wendro_fresh_start" marker written), or after a hand-off: the agent is asked for a summary
// of its work, and once that turn ends the summary goes into the marker, so that the next
// turn's prompt begins with it (`build_conversation_text`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

extern const std::string_view kHandoffPrompt;
inline constexpr auto kHandoffTurnLimit = std::chrono::seconds(1800);

// The answer of a finished hand-off turn: the newest user entry must be the hand-off prompt, no
// failure without recovery may follow it, and the turn's final reply text must not be blank.
std::optional<std::string> handoff_reply(AgentProvider provider, const std::vector<std::string>& lines);

// {"at":…,"handoff":…,"type":"wendro_fresh_start"} (null without a hand-off).
std::string fresh_start_marker(std::int64_t now_ms, const std::optional<std::string>& handoff);

// Ends the agent's runtime session, forgets the provider conversation and the session. The
// agent as left. The caller holds the agent's run lock.
boost::asio::awaitable<Result<db::AgentInfoRow>> drop_agent_conversation(const ServicesHandle& services, const Uuid& agent_id);
// The same under the agent's run lock.
boost::asio::awaitable<Result<db::AgentInfoRow>> drop_agent_conversation_locked(const ServicesHandle& services,
                                                                                const Uuid& agent_id);
// The conversation dropped, then the fresh-start marker carrying the hand-off text.
boost::asio::awaitable<Result<void>> start_agent_fresh(const ServicesHandle& services, const Uuid& agent_id,
                                                       const std::optional<std::string>& handoff);

boost::asio::awaitable<Result<void>> handle_start_fresh_agent(const ServicesHandle& services,
                                                              const client_message::StartFreshAgent& request);

}  // namespace wendro::daemon::agent
