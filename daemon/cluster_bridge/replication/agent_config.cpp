// Replicated agent configuration: documents, assets and the cluster's agent variables, each
// stored from the state's merged copy.

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/replication/agent_changes.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

void wake_knowledge(const ClusterBridge& services) {
  // Both the agent engine and its hook are optional; with either absent the wake does nothing.
  if (services.agents && services.agents->wake_knowledge_reconcile) services.agents->wake_knowledge_reconcile();
}

// Deletes by the id in the change without consulting the cluster state. Clients are not told and
// the knowledge pass is not woken from here.
asio::awaitable<void> on_agent_doc_removed(ClusterBridge& services, Uuid doc_id) {
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  const std::string id = doc_id.to_string();
  // The lambda borrows `id` and `agents`, which live in this coroutine's frame until the delete
  // has finished.
  auto deleted = co_await run_blocking(*services.blocking, [&] { return db::delete_agent_doc(*agents->db, id); });
  if (!deleted)
    bridge_log().warn("failed to delete replicated agent doc", {kv("id", id), kv("error", deleted.error().to_string())});
}

// The state holds one set of agent variables for the whole cluster: that merged copy is saved.
asio::awaitable<void> on_agent_vars_updated(ClusterBridge& services) {
  std::optional<AgentVarsRecord> merged;
  services.node->state().read([&](const cluster::StateRecords& records) {
    // Rows holding another message type are skipped. The loop does not stop at a match, so with
    // several rows the last one visited would be kept.
    for (const auto& [key, stored] : records.of(RecordClass::AgentVars))
      if (const auto* up = stored.upsert.get<pm::AgentVarsUpdated>()) merged = up->record;
  });
  // Both a store and a merged record are needed; with either absent the save is skipped without a
  // warning.
  if (const auto* agents = agents_with_store(services); agents && merged) {
    auto saved = co_await run_blocking(*services.blocking, [&] { return db::save_agent_vars(*agents->db, *merged); });
    if (!saved) bridge_log().warn("failed to persist replicated agent vars", {kv("error", saved.error().to_string())});
  }
  // The wake does not depend on the save, so the knowledge pass is also prompted when nothing was
  // written.
  wake_knowledge(services);
}

// A knowledge entry as the state holds it (the merge's winner; the change's own when the state
// holds none) is stored unless the stored row is newer; only a written row wakes the knowledge
// pass and is shown to this node's clients.
asio::awaitable<void> on_knowledge_upserted(ClusterBridge& services, pm::KnowledgeUpserted change) {
  // The change's own entry is the starting value and supplies the id for the lookup. The state's
  // copy replaces it when there is one, so each early exit from the callback leaves a usable
  // entry.
  KnowledgeEntry entry = std::move(change.entry);
  services.node->state().read([&](const cluster::StateRecords& records) {
    const auto& rows = records.of(RecordClass::Knowledge);
    auto it = rows.find(entry.id.to_string());
    if (it == rows.end()) return;
    if (const auto* up = it->second.upsert.get<pm::KnowledgeUpserted>()) entry = up->entry;
  });
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  // There are three outcomes: an error is logged, false means that no row was written, and true
  // lets the wake and the message follow. Example: if the stored row is newer than the entry, the
  // result is false and clients see nothing.
  auto written = co_await run_blocking(*services.blocking, [&] { return db::upsert_knowledge(*agents->db, rec::to_value(entry)); });
  if (!written) {
    bridge_log().warn("failed to persist replicated knowledge", {kv("error", written.error().to_string())});
    co_return;
  }
  if (!*written) co_return;
  wake_knowledge(services);
  // The entry is moved here, at its last use; the write above still needed it whole.
  publish_agent_change(*agents, ServerMessage::make(server_message::KnowledgeSaved{std::move(entry)}));
}

namespace {

// The state's copy of a replicated configuration record: the merge's winner, not the change.
template <class Upsert>
std::optional<decltype(Upsert::record)> state_config_record(cluster::ClusterState& state, RecordClass cls, const Uuid& id) {
  std::optional<decltype(Upsert::record)> record;
  state.read([&](const cluster::StateRecords& records) {
    // Rows are keyed by the id's text form, so the lookup converts it first. `record` is a copy,
    // which keeps it valid after the read callback has returned.
    const auto& rows = records.of(cls);
    auto it = rows.find(id.to_string());
    if (it == rows.end()) return;
    if (const auto* up = it->second.upsert.template get<Upsert>()) record = up->record;
  });
  return record;
}

// Shared path for the configuration kinds: fetch the merged record, save it off the coroutine
// through `run_blocking`, and log `failed` with the record's id if that goes wrong. The caller
// supplies the record class and the saver that fit `Upsert`.
template <class Upsert, class Save>
asio::awaitable<void> persist_config_upsert(ClusterBridge& services, RecordClass cls, const Uuid& id, const Save& save,
                                            std::string_view failed) {
  auto record = state_config_record<Upsert>(services.node->state(), cls, id);
  // No merged copy means nothing to store; the change itself is not used as a substitute.
  if (!record) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return save(*record); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    bridge_log().warn(failed, {kv("id", record->id.to_string()), kv("error", error)});
  }
}

}  // namespace

// The change serves to pick the kind and the id; the content written comes from the state, so the
// merge has to be done before this is called. Kinds not tested here pass through without effect.
asio::awaitable<void> persist_replicated_agent_config(ClusterBridge& services, const PeerMessage& change) {
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  if (const auto* up = change.get<pm::AgentDocUpserted>(); up && agents->save_doc) {
    co_await persist_config_upsert<pm::AgentDocUpserted>(services, RecordClass::AgentDocs, up->record.id, agents->save_doc,
                                                         "failed to persist replicated agent doc");
  } else if (const auto* up = change.get<pm::AgentAssetUpserted>()) {
    // The saver keeps its own copy of the database handle and stays in this frame while the
    // awaited call uses it by reference.
    auto save = [db = agents->db](const AgentAssetRecord& asset) { return db::save_agent_asset(*db, asset); };
    co_await persist_config_upsert<pm::AgentAssetUpserted>(services, RecordClass::AgentAssets, up->record.id, save,
                                                           "failed to persist replicated agent asset");
  } else if (const auto* up = change.get<pm::AgentWorkspaceUpserted>()) {
    // A peer's named workspace joins this node's list, as the state merged it.
    auto save = [db = agents->db](const AgentWorkspaceRecord& workspace) {
      // Workspaces are stored as a JSON value, unlike assets, whose record is passed to the
      // database function directly.
      return db::upsert_agent_workspace(*db, rec::to_value(workspace));
    };
    co_await persist_config_upsert<pm::AgentWorkspaceUpserted>(services, RecordClass::AgentWorkspaces, up->record.id,
                                                               save, "failed to persist replicated agent workspace");
  }
}

}  // namespace wendro::daemon::cluster_bridge
