// The poll state, client slots, snapshot publication and notification cursors of each GitHub
// account.
#include "daemon/forge/github/service_state.hpp"

#include "daemon/forge/github/account_rules.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::forge {

// `hosts_mutex_` guards the map alone; the poll state behind the pointer has its own lock. The
// poller may erase the entry while a request still holds it, and the shared pointer keeps that
// state alive until the request is done.
std::shared_ptr<GithubHost> GithubService::host_state(const Uuid& id) {
  std::lock_guard hold(hosts_mutex_);
  auto& entry = hosts_[id];
  if (!entry) entry = std::make_shared<GithubHost>(id);
  return entry;
}

// As with `host_state`, the first call for an id creates the slot and later calls share it until
// the poller erases it.
std::shared_ptr<GithubClientSlot> GithubService::forge_client(const Uuid& id) {
  std::lock_guard hold(clients_mutex_);
  auto& entry = clients_[id];
  if (!entry) entry = std::make_shared<GithubClientSlot>();
  return entry;
}

std::optional<GithubSnapshot> GithubService::published_snapshot(const Uuid& id) const { return published_.find(id); }

void GithubService::publish_snapshot(GithubPollState& state, bool force) {
  GithubSnapshot copy = state.snapshot;
  // Stored before the broadcast test, so a reader finds the newest snapshot even when no broadcast
  // is due yet.
  published_.keep(copy.account_id, copy);
  if (!broadcast_due(state.last_broadcast_at, force, kSnapshotRebroadcast)) return;
  published_.announce(copy);
  if (deps_.broadcast) deps_.broadcast(ServerMessage::make(server_message::GithubSnapshot{std::move(copy)}));
}

void GithubService::poll_soon(const Uuid& id) {
  // Marked before the wake: the poller takes the marks at the start of a round, so it must find
  // this one there.
  poll_soon_.mark(id);
  wake();
}

void GithubService::record_forge_action(const Uuid& id, std::string_view detail) {
  audit_github_action(deps_.audit, detail);
  poll_soon(id);
}

std::optional<github::NotifyCursor> GithubService::load_notify_cursor(const Uuid& id) const {
  return load_notification_cursor<github::NotifyCursor>(cursors_, id);
}

void GithubService::save_notify_cursor(const Uuid& id, const github::NotifyCursor& cursor) const {
  save_notification_cursor(cursors_, id, cursor);
}

}  // namespace wendro::forge
