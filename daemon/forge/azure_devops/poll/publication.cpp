// The poll state of each Azure DevOps account and the publication of its snapshot.
#include "daemon/forge/azure_devops/service_state.hpp"

#include "protocol/server_message/forges.hpp"

namespace wendro::forge {

namespace sm = server_message;

// Creates the state on first use. The shared pointer lets a running poll keep its host after the
// poller has erased it from the map. The mutex guards the map only; the state has its own lock.
std::shared_ptr<AzureDevopsHost> AzureDevopsService::azure_devops_account_state(const Uuid& id) {
  std::lock_guard hold(hosts_mutex_);
  auto& entry = hosts_[id];
  if (!entry) entry = std::make_shared<AzureDevopsHost>(id);
  return entry;
}

std::optional<AzureDevopsSnapshot> AzureDevopsService::published_snapshot(const Uuid& id) const { return published_.find(id); }

void AzureDevopsService::publish_azure_devops_snapshot(AzureDevopsAccountState& state, bool force) {
  AzureDevopsSnapshot copy = state.snapshot;
  // Kept before the broadcast test, so readers of published_snapshot get the newest copy even when
  // nothing is sent.
  published_.keep(copy.account_id, copy);
  if (!broadcast_due(state.last_broadcast_at, force, kSnapshotRebroadcast)) return;
  published_.announce(copy);
  if (deps_.broadcast) deps_.broadcast(ServerMessage::make(sm::AzureDevopsSnapshot{std::move(copy)}));
}

void AzureDevopsService::poll_soon(const Uuid& id) {
  // Marked before the wake, so the round it starts finds the mark.
  poll_soon_.mark(id);
  wake();
}

void AzureDevopsService::credential_synced(const Uuid& id) {
  {
    // Released before poll_soon, which does not need it.
    std::lock_guard hold(clients_mutex_);
    clients_.erase(id);
  }
  poll_soon(id);
}

void AzureDevopsService::record_azure_devops_action(const Uuid& id, std::string_view detail) {
  if (deps_.audit.enabled()) audit::write_audit_entry(deps_.audit, "azure_devops_action", std::nullopt, detail);
  poll_soon(id);
}

}  // namespace wendro::forge
