#pragma once
// The agents class of the digest that anti-entropy exchanges with one peer.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/agent/record.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class ClusterState;

// For each agent of `agents`, in the map's order, that `peer` may see by the state's scopes
// (its home node: the runtime node, else the pinned node, else none): its id text and
// `agent_record_digest`. A nil peer sees every agent.
std::vector<std::pair<std::string, std::uint64_t>> visible_agent_digests(const std::map<std::string, AgentRecord>& agents,
                                                                         const Uuid& peer, const ClusterState& state);

}  // namespace wendro::cluster
