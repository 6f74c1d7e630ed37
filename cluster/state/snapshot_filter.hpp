#pragma once
// What a node takes from a peer that may not control it. From such a peer a node accepts only
// other nodes' records: never its own sessions, projects, agents, workspaces or the plugins
// that apply to it, and none of the configuration classes (agent documents, assets, variables,
// knowledge, factory, company and local-team records). The same ownership rules guard a whole
// snapshot (`filter_peer_snapshot`) and a single change (`change_is_foreign`), so a record
// refused as a change is also removed from a snapshot.

#include <cstddef>
#include <optional>
#include <string_view>

#include "cluster/state/state_records.hpp"
#include "protocol/plugin/plugin_record.hpp"

namespace wendro::cluster {

class ClusterState;

// A snapshot collection holding more entries than this is refused whole.
inline constexpr std::size_t kSnapshotEntryBudget = 100'000;

struct CollectionOverBudget {
  std::string_view collection;  // its label, "sessions" to "removed_session_generations"
  std::size_t entries = 0;
};

// The first of the 27 collections (in their fixed order) with more than the budget; the agent
// variables record is a single record and does not count.
std::optional<CollectionOverBudget> first_collection_over_budget(const StateRecords& snapshot);

// Whether a plugin runs on `node`: never once removed; a local plugin only on the node that
// holds its folder; any other where its node list is empty or names the node.
bool plugin_applies_to(const PluginRecord& plugin, const Uuid& node);

// Whether a change from a peer that may not control node `self` leaves `self`'s own records
// alone (true: it may be applied). Judged against the records held before the change.
bool change_is_foreign(const Uuid& self, const StateRecords& local, const PeerMessage& change);

// Removes from a snapshot sent by `peer` what that peer may not give this node; a peer that
// may control this node keeps its snapshot whole. Logs one WARN when sessions, projects,
// agents or plugins of this node were dropped.
void filter_peer_snapshot(const ClusterState& state, const Uuid& peer, const StateRecords& local, StateRecords& snapshot);

}  // namespace wendro::cluster
