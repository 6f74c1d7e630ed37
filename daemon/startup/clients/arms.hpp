#pragma once
// The daemon-wide channels every client connection forwards, with the message each event
// becomes: sessions created, resized or otherwise changed, and claimed; and, to admin
// connections, the node's feature flags whenever they change.

#include <vector>

namespace wendro {
struct ServerMessage;
}
namespace wendro::config {
class FeatureService;
}
namespace wendro::daemon::server {
struct BroadcastArm;
}

namespace wendro::daemon {

struct ServerState;

std::vector<server::BroadcastArm> connection_arms(const ServerState& state);

// The `feature_flags` message of the flags as they stand now.
ServerMessage feature_flags_reply(const config::FeatureService& features);

}  // namespace wendro::daemon
