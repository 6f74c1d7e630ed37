#pragma once
// A running agent was set up for the attached context it had when it started: when it gets its
// first attachment or loses its last one, its session is started again. A reply in progress is
// cut off and closed with a note that says why.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

inline constexpr std::string_view kContextRelinkText =
    "The agent's attached context changed, so the agent restarted and this reply was interrupted. Send the message "
    "again to answer it with the new context.";

// Ends the capture and the session, closes an open reply with the note, clears the session and
// starts a new one. The agent with its new session. Errors: "agent {} not found", "agent {}
// disappeared while relinking context", closing the reply's and the session start's.
boost::asio::awaitable<Result<db::AgentInfoRow>> relink_agent_context(std::shared_ptr<const AgentServices> services,
                                                                      Uuid agent_id);

}  // namespace wendro::daemon::agent
