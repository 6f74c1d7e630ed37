// Replicated agent records: the merged copy made real here (after what runs here for it
// stopped, when it moved), its workspace, its removal.

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/replication/agent_changes.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;

// A non-null result promises both a database and a blocking pool, which is why callers dereference
// `services.blocking` without testing it. The pointer is borrowed from `services.agents`.
const AgentReplica* agents_with_store(const ClusterBridge& services) {
  const auto* agents = services.agents.get();
  return agents && agents->db && services.blocking ? agents : nullptr;
}

void publish_agent_change(const AgentReplica& agents, ServerMessage message) {
  if (agents.publish) agents.publish(message);
}

// Empty for three reasons: no loader set, a failed load, or no row. The failure is not logged, and
// callers simply send no message. `services.blocking` is not tested here, so call it only after
// `agents_with_store` gave a result.
asio::awaitable<std::optional<AgentInfo>> stored_agent(ClusterBridge& services, const AgentReplica& agents, Uuid id) {
  if (!agents.load_agent) co_return std::nullopt;
  auto loaded = co_await run_blocking(*services.blocking, [&] { return agents.load_agent(id); });
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

void warn_agent(std::string_view message, const Uuid& agent_id, const Error& error) {
  bridge_log().warn(message, {kv("agent_id", agent_id.to_string()), kv("error", error.to_string())});
}

namespace {

// Stops what runs here for the agent when its pin or runtime moved elsewhere.
asio::awaitable<void> stop_moved_runtime(ClusterBridge& services, const AgentReplica& agents, const AgentRecord& incoming) {
  const std::string id = incoming.id.to_string();
  // Reads the row as it stands before the incoming copy is stored, the only record here of where
  // the agent was pinned or ran until now.
  auto held = co_await run_blocking(*services.blocking, [&] { return db::read_agent_record(*agents.db, id, false); });
  if (!held) {
    warn_agent("failed to stop previous agent runtime", incoming.id, held.error());
    co_return;
  }
  // Without a row there is nothing to compare the incoming copy with, so nothing is stopped.
  if (!*held || !must_stop_previous_runtime(incoming, **held, services.node->state().self()) || !agents.stop_runtime)
    co_return;
  // A failed stop is logged and no more; the caller still goes on to store the new copy.
  auto stopped = co_await agents.stop_runtime(incoming.id);
  if (!stopped) warn_agent("failed to stop previous agent runtime", incoming.id, stopped.error());
}

}  // namespace

asio::awaitable<void> on_agent_upserted(ClusterBridge& services, Uuid agent_id) {
  const auto* agents = agents_with_store(services);
  if (!agents || !agents->materialize) co_return;
  // The merged copy, not the carried one: the state may hold a newer section.
  auto merged = services.node->state().get_agent(agent_id);
  if (!merged) co_return;
  // Must run before `materialize`. The check compares the incoming copy with the stored row, and
  // once the row holds that copy the timestamps are equal, so neither "newer" test could notice
  // the move.
  co_await stop_moved_runtime(services, *agents, *merged);
  auto created = co_await agents->materialize(std::move(*merged));
  if (!created) {
    warn_agent("failed to persist replicated agent", agent_id, created.error());
    co_return;
  }
  // Read back from the store instead of built from the merged record, so clients see what this
  // node holds. `merged` has been moved from by now.
  auto info = co_await stored_agent(services, *agents, agent_id);
  if (!info) co_return;
  // `*created` tells whether the row is new here, which decides between announcing an agent and
  // updating one clients already have.
  if (*created) publish_agent_change(*agents, ServerMessage::make(sm::AgentCreated{std::move(*info)}));
  else publish_agent_change(*agents, ServerMessage::make(sm::AgentUpdated{std::move(*info)}));
}

// Goes through the same `materialize` step as an upsert, but stops no runtime and sends
// `AgentUpdated` whether or not the row was new.
asio::awaitable<void> on_workspace_updated(ClusterBridge& services, Uuid agent_id) {
  auto merged = services.node->state().get_agent(agent_id);
  const auto* agents = agents_with_store(services);
  if (!agents || !agents->materialize || !merged) co_return;
  auto created = co_await agents->materialize(std::move(*merged));
  if (!created) {
    warn_agent("failed to materialize replicated agent workspace", agent_id, created.error());
    co_return;
  }
  if (auto info = co_await stored_agent(services, *agents, agent_id))
    publish_agent_change(*agents, ServerMessage::make(sm::AgentUpdated{std::move(*info)}));
}

// Works in part without a store: running tasks are still aborted and clients still told, while the
// terminal, row and tombstone steps are skipped.
asio::awaitable<void> on_agent_removed(ClusterBridge& services, Uuid agent_id, Timestamp removed_at) {
  const auto* agents = services.agents.get();
  if (!agents) co_return;
  if (agents->abort_tasks) agents->abort_tasks(agent_id);
  // The session id is known only from the stored row, so it has to be read before the row is
  // deleted.
  if (const auto* store = agents_with_store(services)) {
    // The agent's terminal goes first, so that nothing more is written for it.
    if (auto info = co_await stored_agent(services, *store, agent_id); info && info->session_id && services.sessions)
      co_await session::kill_local_session(*services.sessions, *info->session_id, *services.blocking, store->db);
    const std::string id = agent_id.to_string();
    auto deleted = co_await run_blocking(*services.blocking, [&] { return db::delete_agent(*store->db, id); });
    if (!deleted) warn_agent("failed to delete replicated agent", agent_id, deleted.error());
    // Written even if the delete failed, as the two steps are separate calls. It carries the
    // removal time from the change, not this node's clock.
    auto tombstone =
        co_await run_blocking(*services.blocking, [&] { return db::add_deleted_agent_tombstone(*store->db, id, removed_at); });
    if (!tombstone) warn_agent("failed to persist replicated agent tombstone", agent_id, tombstone.error());
  }
  // Sent whatever the database steps gave, since their failures are only logged.
  publish_agent_change(*agents, ServerMessage::make(sm::AgentDeleted{agent_id}));
}

}  // namespace wendro::daemon::cluster_bridge
