#pragma once
// The daemon-wide channels every client connection forwards, with the message each event
// becomes: sessions created, resized or otherwise changed, and claimed.

#include <vector>

#include "daemon/server/broadcast_arms.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::vector<server::BroadcastArm> connection_arms(const ServerState& state);

}  // namespace wendro::daemon
