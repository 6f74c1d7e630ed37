#pragma once
// The node events the bridge serves without waiting for them: what they start runs as a task of
// its own, or the change is applied at once. The rest `handle_node_event` awaits itself.

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"

namespace wendro::daemon::cluster_bridge {

// Every event `handle_node_event` does not await; an event served by no service here is logged.
void apply_node_event_at_once(BridgeLoop& loop, const cluster::NodeEvent& event);

}  // namespace wendro::daemon::cluster_bridge
