#include "cluster/node/left_out_agents.hpp"

#include <set>

#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_daemon");

}  // namespace

asio::awaitable<Result<std::size_t>> forget_left_out_agents_once(ClusterState& state, const LeftOutAgentStore& store) {
  std::set<Uuid> forget;
  for (const auto& id : state.remove_left_out_agents()) forget.insert(id);
  auto stored = co_await store.list_agents();
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  for (const auto& agent : *stored)
    if (!state.self().is_nil() && state.is_agent_left_out(agent)) forget.insert(agent.id);
  for (const auto& id : forget) {
    auto deleted = co_await store.delete_agent(id);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    // An agent held only in the state had no row; its clients still hear that it is gone.
    if (store.agent_deleted) store.agent_deleted(id);
  }
  co_return forget.size();
}

asio::awaitable<void> forget_left_out_agents(std::shared_ptr<ClusterState> state, LeftOutAgentStore store,
                                             std::shared_ptr<ForgetTrigger> trigger) {
  while (true) {
    auto forgot = co_await forget_left_out_agents_once(*state, store);
    if (!forgot) {
      kLog.warn("could not forget the agents of other nodes", {log::kv("error", forgot.error().to_string())});
    } else if (*forgot != 0) {
      kLog.info("forgot agents of nodes that keep a vault this node is left out of", {log::kv("count", *forgot)});
    }
    if (!co_await trigger->receive()) co_return;
  }
}

}  // namespace wendro::cluster
