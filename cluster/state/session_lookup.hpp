#pragma once
// Which node runs a session, as the replicated state knows it: what the session handlers ask
// before serving locally, subscribing on the owner or answering "not found".

#include <optional>

#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class ClusterState;

// Unknown (`known` false) is not the same as a known session without a recorded owner.
struct SessionOwnerLookup {
  bool known = false;
  std::optional<Uuid> owner;
};

SessionOwnerLookup session_owner(const ClusterState& state, const Uuid& session_id);
// A copy of the session's info; none when the state has no such session.
std::optional<SessionInfo> session_info(const ClusterState& state, const Uuid& session_id);

}  // namespace wendro::cluster
