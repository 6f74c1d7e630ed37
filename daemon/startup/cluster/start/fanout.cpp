// The daemon channels whose events every peer of a started node hears.

#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "daemon/startup/cluster/start/parts.hpp"
#include "protocol/peer_message/changes.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "daemon/startup/cluster/factory_peers.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/scheduler/scheduler.hpp"

namespace wendro::daemon {

namespace pm = peer_message;

// The daemon channels whose events every peer hears, each as its peer message: the task
// scheduler's changes, the snapshots this node's forge pollers broadcast and its factory's.
std::vector<cluster_bridge::FanoutSource> broadcast_sources(const ServerState& state) {
  // A service missing from the state adds no source, so the length follows what is set when this
  // runs: scheduler and GitHub alone give 3 + 1 = 4, all five services give 3 + 3 + 2 = 8, and
  // none gives an empty list. A service set in the state later is not picked up by a list already
  // returned.
  std::vector<cluster_bridge::FanoutSource> sources;
  // The reference binds to the state's own pointer, and the test guards the dereferences in the
  // block.
  if (const auto& scheduler = state.scheduler) {
    sources.push_back(cluster_bridge::fanout_source<Task>(
        scheduler->task_events, [](const Task& task) { return PeerMessage::make(pm::PeerTaskUpserted{task}); }));
    // Removals have their own channel, which carries the id alone, so the message can name the
    // task but not its last contents.
    sources.push_back(cluster_bridge::fanout_source<Uuid>(
        scheduler->task_removals, [](const Uuid& id) { return PeerMessage::make(pm::PeerTaskRemoved{id}); }));
    sources.push_back(cluster_bridge::fanout_source<TaskRun>(
        scheduler->run_events, [](const TaskRun& run) { return PeerMessage::make(pm::PeerTaskRunUpdated{run}); }));
  }
  // Each forge is tested by itself, so one that is not set up leaves the others' snapshots
  // flowing.
  if (const auto& github = state.github)
    sources.push_back(cluster_bridge::fanout_source<wendro::GithubSnapshot>(
        github->snapshots_for_peers(),
        [](const wendro::GithubSnapshot& s) { return PeerMessage::make(pm::PeerGithubSnapshot{s}); }));
  if (const auto& azure = state.azure_devops)
    sources.push_back(cluster_bridge::fanout_source<wendro::AzureDevopsSnapshot>(
        azure->snapshots_for_peers(),
        [](const wendro::AzureDevopsSnapshot& s) { return PeerMessage::make(pm::PeerAzureDevopsSnapshot{s}); }));
  if (const auto& gitlab = state.gitlab)
    sources.push_back(cluster_bridge::fanout_source<wendro::GitlabSnapshot>(
        gitlab->snapshots_for_peers(),
        [](const wendro::GitlabSnapshot& s) { return PeerMessage::make(pm::PeerGitlabSnapshot{s}); }));
  // The factory's two sources come ready-made from helpers that take a reference, so the pointer
  // must be tested before it is dereferenced.
  if (const auto& factory = state.factory) {
    sources.push_back(factory_snapshot_source(*factory));
    sources.push_back(factory_shared_snapshots_source(*factory));
  }
  return sources;
}

}  // namespace wendro::daemon
