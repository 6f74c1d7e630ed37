#pragma once
// Forgetting the agents of nodes that keep a vault this node is left out of. A pass drops them
// from the replicated state and from the daemon's store and tells the clients; it forgets
// locally only (no removal mark, no peer told), so the owning nodes keep their agents.

#include <cstddef>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/bounded_channel.hpp"
#include "cluster/state/cluster_state.hpp"
#include "util/error.hpp"

namespace wendro::cluster {

// What a pass needs of the daemon's agent store (each call runs its blocking work off the loop).
struct LeftOutAgentStore {
  std::function<boost::asio::awaitable<Result<std::vector<AgentRecord>>>()> list_agents;
  std::function<boost::asio::awaitable<Result<void>>(const Uuid& agent_id)> delete_agent;
  // Tells the clients that the agent is gone; best effort.
  std::function<void(const Uuid& agent_id)> agent_deleted;
};

// Each value asks for one more pass (the daemon sends one whenever the scopes change).
using ForgetTrigger = BoundedChannel<std::monostate>;

// One pass: how many agents it forgot, or the first store error (the agents not reached yet
// stay in the store until a later pass; the state's removals stay done).
boost::asio::awaitable<Result<std::size_t>> forget_left_out_agents_once(ClusterState& state, const LeftOutAgentStore& store);
// The task: a pass at once, then one per trigger, until the trigger's sender closes.
boost::asio::awaitable<void> forget_left_out_agents(std::shared_ptr<ClusterState> state, LeftOutAgentStore store,
                                                    std::shared_ptr<ForgetTrigger> trigger);

}  // namespace wendro::cluster
