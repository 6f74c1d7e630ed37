/*
 * Answers two questions about one session id from the state's records, each lookup running inside
 * ClusterState::read and copying its result out.
 */
#include "cluster/state/session_lookup.hpp"

#include "cluster/state/cluster_state.hpp"

namespace wendro::cluster {

SessionOwnerLookup session_owner(const ClusterState& state, const Uuid& session_id) {
  SessionOwnerLookup out;
  state.read([&](const StateRecords& records) {
    auto it = records.sessions.find(session_id.to_string());
    // Leaving early keeps `known` false; a session that is found sets it even when its node_id is
    // empty.
    if (it == records.sessions.end()) return;
    out.known = true;
    out.owner = it->second.node_id;
  });
  return out;
}

std::optional<SessionInfo> session_info(const ClusterState& state, const Uuid& session_id) {
  std::optional<SessionInfo> out;
  state.read([&](const StateRecords& records) {
    auto it = records.sessions.find(session_id.to_string());
    if (it != records.sessions.end()) out = it->second.info;
  });
  return out;
}

}  // namespace wendro::cluster
