#pragma once
// Peers' news for this node's clients, handed on as it arrives without being looked into: a
// peer's task, run and report changes and its agents' idle notices. Each kind goes out on a
// channel of its own, apart from this node's own events, so that nothing is gossiped back.

#include "cluster/node/node_events.hpp"
#include "daemon/core/broadcast.hpp"
#include "protocol/report/report_change.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::cluster_bridge {

struct PeerNewsChannels {
  // `task_updated`, `task_deleted` and `task_run_updated` as JSON documents, in arrival order.
  Broadcast<json::Value> remote_task;
  Broadcast<ReportChange> remote_report;
  // `agent_idle` as JSON documents.
  Broadcast<json::Value> remote_agent_idle;
};

// Whether the event was such news; a send without receivers drops the item.
bool hand_on_peer_news(const cluster::NodeEvent& event, PeerNewsChannels& channels);

}  // namespace wendro::daemon::cluster_bridge
