#pragma once
// A connection that missed agent events gets the agent list again and the full state of every
// agent it has open, so that nothing it shows stays behind what the daemon holds.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

// Reads everything first: the first failed read sends nothing (WARN "failed to recover agent
// state"). Then sends in order and stops quietly at the first send that fails (the client has
// gone). Run as a task of its own: it owns its arguments.
boost::asio::awaitable<void> recover_agent_state(ServicesHandle services, std::vector<Uuid> opened,
                                                 server::ClientOutbound out);

}  // namespace wendro::daemon::agent
