/*
 * Applies agent changes that peers replicate to this node's database and shows the outcome to its
 * clients. `apply_replicated_agent_change` picks a handler by message kind; the handlers do their
 * database work through `run_blocking`, log a warning when it fails, and publish a server message
 * where clients have something to see. Agent records, variables, documents and assets are written
 * from the cluster state's merged copy, not from the change. Documents and assets take two calls:
 * `persist_replicated_agent_config` writes the row, and the dispatcher afterwards just wakes the
 * knowledge pass, so the first call has to come before the second.
 */
#include "daemon/cluster_bridge/replicated_agents.hpp"

#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/db/agents/agent_asset_rows.hpp"
#include "daemon/db/agents/agent_config_tables.hpp"
#include "daemon/db/agents/agent_updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "daemon/session/session_kill.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/server_message/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;
using K = PeerMessageKind;

namespace {

// The agent engine and a database to store into; none: the change stays in the cluster state.
const AgentReplica* with_store(const ClusterBridge& services) {
  // Engine, database and blocking executor must all be present, so after a non-null result callers
  // dereference `agents->db` and `services.blocking` without checking again. The pointer is
  // borrowed from `services.agents`.
  const auto* agents = services.agents.get();
  return agents && agents->db && services.blocking ? agents : nullptr;
}

void publish(const AgentReplica& agents, ServerMessage message) {
  // The publish hook is optional; without one the message is dropped and the stored change stands.
  if (agents.publish) agents.publish(message);
}

// The stored agent as clients see it, or none (a failed load sends nothing).
asio::awaitable<std::optional<AgentInfo>> stored_agent(ClusterBridge& services, const AgentReplica& agents, Uuid id) {
  if (!agents.load_agent) co_return std::nullopt;
  // Capturing by reference works here because this coroutine's frame, which holds `id`, stays
  // alive until the awaited work is done.
  auto loaded = co_await run_blocking(*services.blocking, [&] { return agents.load_agent(id); });
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

void warn_agent(std::string_view message, const Uuid& agent_id, const Error& error) {
  bridge_log().warn(message, {kv("agent_id", agent_id.to_string()), kv("error", error.to_string())});
}

// Stops what runs here for the agent when its pin or runtime moved elsewhere.
asio::awaitable<void> stop_moved_runtime(ClusterBridge& services, const AgentReplica& agents, const AgentRecord& incoming) {
  const std::string id = incoming.id.to_string();
  // This reads the row as it stands before the incoming record is stored, which gives the
  // comparison its old side.
  auto held = co_await run_blocking(*services.blocking, [&] { return db::read_agent_record(*agents.db, id, false); });
  if (!held) {
    warn_agent("failed to stop previous agent runtime", incoming.id, held.error());
    co_return;
  }
  // An empty `*held` means that no row is stored for this agent, so there is no earlier placement
  // to compare with and nothing is stopped.
  if (!*held || !must_stop_previous_runtime(incoming, **held, services.node->state().self()) || !agents.stop_runtime)
    co_return;
  auto stopped = co_await agents.stop_runtime(incoming.id);
  // A failed stop is logged and the caller carries on, so the incoming record is still stored.
  if (!stopped) warn_agent("failed to stop previous agent runtime", incoming.id, stopped.error());
}

asio::awaitable<void> on_agent_upserted(ClusterBridge& services, Uuid agent_id) {
  const auto* agents = with_store(services);
  if (!agents || !agents->materialize) co_return;
  // The merged copy, not the carried one: the state may hold a newer section.
  auto merged = services.node->state().get_agent(agent_id);
  if (!merged) co_return;
  // This has to come before `materialize`: once the merged record is stored, the old pin and
  // runtime node can no longer be compared with the new ones.
  co_await stop_moved_runtime(services, *agents, *merged);
  auto created = co_await agents->materialize(std::move(*merged));
  if (!created) {
    warn_agent("failed to persist replicated agent", agent_id, created.error());
    co_return;
  }
  // Clients are sent the agent as loaded back after the write, not the merged record. If the load
  // gives nothing, the row stays stored and no message goes out.
  auto info = co_await stored_agent(services, *agents, agent_id);
  if (!info) co_return;
  // `*created` tells a row that is new on this node from one that was already there, and so picks
  // between the two messages.
  if (*created) publish(*agents, ServerMessage::make(sm::AgentCreated{std::move(*info)}));
  else publish(*agents, ServerMessage::make(sm::AgentUpdated{std::move(*info)}));
}

// Works like `on_agent_upserted`, with two differences: no previous runtime is stopped, and
// clients get AgentUpdated whatever `materialize` reports about creation.
asio::awaitable<void> on_workspace_updated(ClusterBridge& services, Uuid agent_id) {
  auto merged = services.node->state().get_agent(agent_id);
  const auto* agents = with_store(services);
  if (!agents || !agents->materialize || !merged) co_return;
  auto created = co_await agents->materialize(std::move(*merged));
  if (!created) {
    warn_agent("failed to materialize replicated agent workspace", agent_id, created.error());
    co_return;
  }
  if (auto info = co_await stored_agent(services, *agents, agent_id))
    publish(*agents, ServerMessage::make(sm::AgentUpdated{std::move(*info)}));
}

// Without a store the removal still aborts the agent's tasks and tells the clients; the terminal,
// the row and the tombstone are handled when there is a database. A failure in one database step
// is logged and does not hold back the next.
asio::awaitable<void> on_agent_removed(ClusterBridge& services, Uuid agent_id, Timestamp removed_at) {
  const auto* agents = services.agents.get();
  if (!agents) co_return;
  // Tasks are aborted ahead of the first suspension, before the terminal and the row are touched.
  if (agents->abort_tasks) agents->abort_tasks(agent_id);
  if (const auto* store = with_store(services)) {
    // The agent's terminal goes first, so that nothing more is written for it.
    if (auto info = co_await stored_agent(services, *store, agent_id); info && info->session_id && services.sessions)
      co_await session::kill_local_session(*services.sessions, *info->session_id, *services.blocking, store->db);
    const std::string id = agent_id.to_string();
    auto deleted = co_await run_blocking(*services.blocking, [&] { return db::delete_agent(*store->db, id); });
    if (!deleted) warn_agent("failed to delete replicated agent", agent_id, deleted.error());
    // Written even when the delete above failed. It carries the removal time from the change
    // rather than this node's clock, so it does not depend on when the message arrived.
    auto tombstone =
        co_await run_blocking(*services.blocking, [&] { return db::add_deleted_agent_tombstone(*store->db, id, removed_at); });
    if (!tombstone) warn_agent("failed to persist replicated agent tombstone", agent_id, tombstone.error());
  }
  publish(*agents, ServerMessage::make(sm::AgentDeleted{agent_id}));
}

// The change is taken by value, so the coroutine owns the entry across its suspensions and the
// lambdas below can refer to it.
asio::awaitable<void> on_line_appended(ClusterBridge& services, pm::AgentLineAppended change) {
  const auto* agents = with_store(services);
  if (!agents) co_return;
  // Transient lines go straight to the clients and leave before the database code, so they have no
  // stored entry and no duplicate check.
  if (cluster::is_transient_transcript_line(change.entry.line)) {
    publish(*agents, live_line_message(change.agent_id, change.entry));
    co_return;
  }
  // Runs before the insert, so that the hook has acted for this agent by the time its lines are
  // written.
  if (agents->ensure_agent_for_lines) co_await agents->ensure_agent_for_lines(change.agent_id);
  const std::string id = change.agent_id.to_string();
  auto inserted =
      co_await run_blocking(*services.blocking, [&] { return db::insert_agent_transcript_entry(*agents->db, id, change.entry); });
  // The conversation id is handled before the insert's result is looked at. A line that was
  // delivered before, or one that failed to store, can therefore still bring a new id.
  if (change.conversation_id) {
    auto set = co_await run_blocking(*services.blocking, [&] {
      return db::set_agent_conversation_id(*agents->db, id, change.conversation_id, change.entry.recorded_at);
    });
    if (!set) warn_agent("failed to persist replicated agent conversation id", change.agent_id, set.error());
  }
  if (!inserted) {
    warn_agent("failed to persist replicated agent line", change.agent_id, inserted.error());
    co_return;
  }
  if (!*inserted) co_return;  // delivered before: shown before
  if (auto info = co_await stored_agent(services, *agents, change.agent_id))
    publish(*agents, ServerMessage::make(sm::AgentHistory{
                         .agent = std::move(*info), .entries = {change.entry}, .append = true, .cursor = std::nullopt}));
}

// Batch form of `on_line_appended`: one insert covers all the entries. It has no transient case
// and carries no conversation id.
asio::awaitable<void> on_lines_appended(ClusterBridge& services, pm::AgentLinesAppended change) {
  const auto* agents = with_store(services);
  if (!agents) co_return;
  if (agents->ensure_agent_for_lines) co_await agents->ensure_agent_for_lines(change.agent_id);
  const std::string id = change.agent_id.to_string();
  auto inserted = co_await run_blocking(*services.blocking,
                                        [&] { return db::insert_agent_transcript_entries(*agents->db, id, change.entries); });
  if (!inserted) {
    warn_agent("failed to persist replicated agent lines", change.agent_id, inserted.error());
    co_return;
  }
  // The insert returns a list of entries, and that list is what clients are shown, not the batch
  // as received. If 5 entries arrive and the insert returns 2, those 2 are published; with an
  // empty list nothing is sent.
  if (inserted->empty()) co_return;
  if (auto info = co_await stored_agent(services, *agents, change.agent_id))
    publish(*agents, ServerMessage::make(sm::AgentHistory{
                         .agent = std::move(*info), .entries = std::move(*inserted), .append = true, .cursor = std::nullopt}));
}

asio::awaitable<void> on_agent_read(ClusterBridge& services, pm::AgentRead change) {
  const auto* agents = with_store(services);
  if (!agents) co_return;
  const std::string id = change.agent_id.to_string();
  auto moved = co_await run_blocking(*services.blocking, [&] { return db::mark_agent_read(*agents->db, id, change.read_at); });
  if (!moved) {
    warn_agent("failed to persist replicated agent read mark", change.agent_id, moved.error());
    co_return;
  }
  // A false result means the read mark did not move, for instance when the same change arrives
  // twice, so clients are not sent an update.
  if (!*moved) co_return;
  if (auto info = co_await stored_agent(services, *agents, change.agent_id))
    publish(*agents, ServerMessage::make(sm::AgentUpdated{std::move(*info)}));
}

void wake_knowledge(const ClusterBridge& services) {
  if (services.agents && services.agents->wake_knowledge_reconcile) services.agents->wake_knowledge_reconcile();
}

asio::awaitable<void> on_agent_doc_removed(ClusterBridge& services, Uuid doc_id) {
  const auto* agents = with_store(services);
  if (!agents) co_return;
  const std::string id = doc_id.to_string();
  auto deleted = co_await run_blocking(*services.blocking, [&] { return db::delete_agent_doc(*agents->db, id); });
  if (!deleted)
    bridge_log().warn("failed to delete replicated agent doc", {kv("id", id), kv("error", deleted.error().to_string())});
}

// The state holds one set of agent variables for the whole cluster: that merged copy is saved.
asio::awaitable<void> on_agent_vars_updated(ClusterBridge& services) {
  // The record is copied out inside the read callback and saved afterwards, so the database write
  // does not run while the state is being read.
  std::optional<AgentVarsRecord> merged;
  services.node->state().read([&](const cluster::StateRecords& records) {
    for (const auto& [key, stored] : records.of(RecordClass::AgentVars))
      if (const auto* up = stored.upsert.get<pm::AgentVarsUpdated>()) merged = up->record;
  });
  if (const auto* agents = with_store(services); agents && merged) {
    auto saved = co_await run_blocking(*services.blocking, [&] { return db::save_agent_vars(*agents->db, *merged); });
    if (!saved) bridge_log().warn("failed to persist replicated agent vars", {kv("error", saved.error().to_string())});
  }
  // Reached on every path, also when there was no store, no merged record or a failed save.
  wake_knowledge(services);
}

// The state's copy of a replicated configuration record: the merge's winner, not the change.
template <class Upsert>
std::optional<decltype(Upsert::record)> state_config_record(cluster::ClusterState& state, RecordClass cls, const Uuid& id) {
  // The result type is taken from the message's own `record` field, so one template serves each
  // upsert kind. It stays empty when the state has no row under this id or the row holds another
  // message type.
  std::optional<decltype(Upsert::record)> record;
  state.read([&](const cluster::StateRecords& records) {
    const auto& rows = records.of(cls);
    auto it = rows.find(id.to_string());
    if (it == rows.end()) return;
    if (const auto* up = it->second.upsert.template get<Upsert>()) record = up->record;
  });
  return record;
}

// `save` and `id` are references that must outlive the suspension below. The callers meet this by
// awaiting the call at once, with the saver held in their own frame or in the agent engine.
template <class Upsert, class Save>
asio::awaitable<void> persist_config_upsert(ClusterBridge& services, RecordClass cls, const Uuid& id, const Save& save,
                                            std::string_view failed) {
  auto record = state_config_record<Upsert>(services.node->state(), cls, id);
  // The state may no longer hold the record by the time this runs; then nothing is written.
  if (!record) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return save(*record); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn(failed, {kv("id", record->id.to_string()), kv("error", error)});
  }
}

}  // namespace

asio::awaitable<void> persist_replicated_agent_config(ClusterBridge& services, const PeerMessage& change) {
  const auto* agents = with_store(services);
  if (!agents) co_return;
  // A document without a `save_doc` hook fails this test and then the asset test too, so it is
  // left unsaved and unlogged.
  if (const auto* up = change.get<pm::AgentDocUpserted>(); up && agents->save_doc) {
    co_await persist_config_upsert<pm::AgentDocUpserted>(services, RecordClass::AgentDocs, up->record.id, agents->save_doc,
                                                         "failed to persist replicated agent doc");
  } else if (const auto* up = change.get<pm::AgentAssetUpserted>()) {
    auto save = [db = agents->db](const AgentAssetRecord& asset) { return db::save_agent_asset(*db, asset); };
    co_await persist_config_upsert<pm::AgentAssetUpserted>(services, RecordClass::AgentAssets, up->record.id, save,
                                                           "failed to persist replicated agent asset");
  }
}

// Compares the incoming record with the stored one; all timestamp tests are strict, so a record
// with equal times moves nothing. Example for the last rule: with self A, stored runtime time 10
// and incoming time 20 naming node B, the answer is true; if the incoming record names A or no
// node, it is false.
bool must_stop_previous_runtime(const AgentRecord& incoming, const AgentRecord& stored, const Uuid& self) {
  if (incoming.metadata_updated_at > stored.metadata_updated_at && incoming.pinned_node_id != stored.pinned_node_id) return true;
  // This rule looks at the stored row alone: a pin to another node is reason enough, whatever the
  // incoming record says.
  if (stored.pinned_node_id && *stored.pinned_node_id != self) return true;
  return incoming.runtime_updated_at > stored.runtime_updated_at && incoming.runtime_node_id &&
         *incoming.runtime_node_id != self;
}

// A transcript line may itself be a serialized server message. The four shell kinds are passed on
// in their own form; everything else, including text that does not parse, is wrapped as an
// AgentDelta with the line unchanged.
ServerMessage live_line_message(const Uuid& agent_id, const AgentTranscriptEntry& entry) {
  if (auto parsed = read_server_message(entry.line)) {
    const Uuid* named = nullptr;
    if (const auto* m = parsed->get<sm::AgentShellStarted>()) named = &m->agent_id;
    else if (const auto* m = parsed->get<sm::AgentShellOutput>()) named = &m->agent_id;
    else if (const auto* m = parsed->get<sm::AgentShellPrompt>()) named = &m->agent_id;
    else if (const auto* m = parsed->get<sm::AgentShellExited>()) named = &m->agent_id;
    // The ids must agree: a line carried for agent A whose message names agent B goes out as a
    // delta of A, not as shell output of B. `named` points into `parsed`, so it is compared before
    // the move.
    if (named && *named == agent_id) return std::move(*parsed);
  }
  return ServerMessage::make(sm::AgentDelta{
      .agent_id = agent_id, .entry_id = entry.id, .recorded_at = entry.recorded_at, .line = entry.line, .reset = false});
}

// True means that the kind belongs here, not that something was stored: handlers deal with their
// own failures and report nothing back. The payload pointers are dereferenced unchecked, relying
// on `kind` to match the payload.
asio::awaitable<bool> apply_replicated_agent_change(ClusterBridge& services, const PeerMessage& change) {
  switch (change.kind) {
    case K::AgentUpserted: co_await on_agent_upserted(services, change.get<pm::AgentUpserted>()->agent.id); co_return true;
    case K::AgentWorkspaceUpdated:
      co_await on_workspace_updated(services, change.get<pm::AgentWorkspaceUpdated>()->agent_id);
      co_return true;
    case K::AgentRemoved: {
      const auto* removed = change.get<pm::AgentRemoved>();
      co_await on_agent_removed(services, removed->agent_id, removed->removed_at);
      co_return true;
    }
    case K::AgentLineAppended: co_await on_line_appended(services, *change.get<pm::AgentLineAppended>()); co_return true;
    case K::AgentLinesAppended: co_await on_lines_appended(services, *change.get<pm::AgentLinesAppended>()); co_return true;
    case K::AgentRead: co_await on_agent_read(services, *change.get<pm::AgentRead>()); co_return true;
    case K::AgentDocUpserted:
    case K::AgentAssetUpserted: wake_knowledge(services); co_return true;  // the row was written before
    case K::AgentDocRemoved: co_await on_agent_doc_removed(services, change.get<pm::AgentDocRemoved>()->id); co_return true;
    case K::AgentVarsUpdated: co_await on_agent_vars_updated(services); co_return true;
    // Other kinds are left to the caller untouched.
    default: co_return false;
  }
}

}  // namespace wendro::daemon::cluster_bridge
