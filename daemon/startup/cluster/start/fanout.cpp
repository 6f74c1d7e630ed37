// The daemon channels whose events every peer of a started node hears.

#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "protocol/peer_message/changes.hpp"
#include "daemon/scheduler/scheduler.hpp"

namespace wendro::daemon {

namespace pm = peer_message;

// The daemon channels whose events every peer hears, each as its peer message. Only the task
// scheduler publishes such channels so far.
std::vector<cluster_bridge::FanoutSource> broadcast_sources(const ServerState& state) {
  std::vector<cluster_bridge::FanoutSource> sources;
  if (const auto& scheduler = state.scheduler) {
    sources.push_back(cluster_bridge::fanout_source<Task>(
        scheduler->task_events, [](const Task& task) { return PeerMessage::make(pm::PeerTaskUpserted{task}); }));
    sources.push_back(cluster_bridge::fanout_source<Uuid>(
        scheduler->task_removals, [](const Uuid& id) { return PeerMessage::make(pm::PeerTaskRemoved{id}); }));
    sources.push_back(cluster_bridge::fanout_source<TaskRun>(
        scheduler->run_events, [](const TaskRun& run) { return PeerMessage::make(pm::PeerTaskRunUpdated{run}); }));
  }
  return sources;
}

}  // namespace wendro::daemon
