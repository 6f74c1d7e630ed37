#pragma once
// The daemon-wide channels every client connection forwards, with the message each event
// becomes: sessions created, resized or otherwise changed, and claimed; and, to admin
// connections, the node's feature flags whenever they change.

#include <vector>

#include "daemon/server/ws/broadcast_arms.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::vector<server::BroadcastArm> connection_arms(const ServerState& state);

// The `feature_flags` message of the flags as they stand now.
ServerMessage feature_flags_message(const config::FeatureService& features);

}  // namespace wendro::daemon
