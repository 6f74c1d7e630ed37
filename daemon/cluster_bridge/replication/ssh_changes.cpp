// Replicated SSH connections and credentials: the state's copy of an upsert stored as this
// node's own row, a removal deleted.

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/replication/replicated.hpp"
#include "protocol/peer_message/replication_ssh.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// The state's copy of an SSH record (the merge's winner, not necessarily the change).
template <class Upsert>
auto state_ssh_record(cluster::ClusterState& state, RecordClass cls, const Uuid& id) {
  // The type comes from the upsert's own `record` field, so one template serves connections and
  // credentials.
  std::optional<decltype(Upsert::record)> record;
  state.read([&](const cluster::StateRecords& records) {
    const auto& rows = records.of(cls);
    auto it = rows.find(id.to_string());
    // Leaves only the callback; the function then returns an empty optional.
    if (it == rows.end()) return;
    // Copied inside the callback, because `up` points into the state's records and must not be
    // used after the read ends. The pointer is null when the entry holds another message type.
    if (const auto* up = it->second.upsert.template get<Upsert>()) record = up->record;
  });
  return record;
}

// An SSH connection or credential upsert: the state's copy stored as this node's own row.
template <class Upsert, class Save>
asio::awaitable<void> persist_ssh_upsert(ClusterBridge& services, RecordClass cls, const Upsert& up, const Save& save,
                                         std::string_view failed) {
  // An empty hook means this node does not store that kind of record.
  if (!save) co_return;
  // Only the id is taken from the change. If the change carries an older version than the one the
  // state already merged, the merged one is saved.
  auto record = state_ssh_record<Upsert>(services.node->state(), cls, up.record.id);
  // The state may no longer hold the record by the time this runs; then no row is written.
  if (!record) co_return;
  auto saved = co_await run_blocking(*services.blocking, [&] { return save(*record); });
  if (!saved) {
    const std::string error = saved.error().to_string();
    // Logs the id and the error, not the record's contents.
    bridge_log().warn(failed, {kv("id", record->id.to_string()), kv("error", error)});
  }
}

// Unlike an upsert, a removal does not consult the cluster state: the row goes by the id the
// change carries. `id` and `remove` are references, so the caller has to keep both alive until
// this is awaited to its end.
asio::awaitable<void> delete_ssh_row(ClusterBridge& services, const std::function<Result<void>(const std::string&)>& remove,
                                     const Uuid& id, std::string_view failed) {
  if (!remove) co_return;
  const std::string text = id.to_string();
  auto deleted = co_await run_blocking(*services.blocking, [&] { return remove(text); });
  if (!deleted) {
    const std::string error = deleted.error().to_string();
    bridge_log().warn(failed, {kv("id", text), kv("error", error)});
  }
}

}  // namespace

asio::awaitable<void> persist_replicated_ssh(ClusterBridge& services, const PeerMessage& change) {
  // Tested once here for both helpers, which dereference the pool without a check of their own.
  if (!services.blocking) co_return;
  // At most one branch runs, as a change holds a single message. Other kinds match none and pass
  // through untouched, which lets the caller send every change here first.
  if (const auto* up = change.get<pm::SshConnectionUpserted>())
    co_await persist_ssh_upsert(services, RecordClass::SshConnections, *up, services.save_ssh_connection,
                                "failed to persist replicated ssh connection");
  else if (const auto* up = change.get<pm::SshCredentialUpserted>())
    co_await persist_ssh_upsert(services, RecordClass::SshCredentials, *up, services.save_ssh_credential,
                                "failed to persist replicated ssh credential");
  else if (const auto* removed = change.get<pm::SshConnectionRemoved>())
    co_await delete_ssh_row(services, services.delete_ssh_connection, removed->id,
                            "failed to delete replicated ssh connection");
  else if (const auto* removed = change.get<pm::SshCredentialRemoved>())
    co_await delete_ssh_row(services, services.delete_ssh_credential, removed->id, "failed to delete replicated ssh credential");
}

}  // namespace wendro::daemon::cluster_bridge
