// What the Azure DevOps poll and requests of one account work with: the context a poll
// publishes through, and the account's on-demand client.
#include "daemon/forge/azure_devops/service_state.hpp"

#include <fmt/format.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/forge/azure_devops/api/client.hpp"
#include "util/log/log.hpp"

namespace wendro::forge {

namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

}  // namespace

// Several callbacks capture `this`, so the context must not outlive the service; the id is
// captured by copy. The cursor and notice callbacks are set only when their storage exists, so
// they can be empty.
AzureDevopsPollContext AzureDevopsService::poll_context(const Uuid& id) {
  AzureDevopsPollContext c;
  c.endpoints = deps_.endpoints;
  c.az = deps_.az;
  c.stored_credential = [this, id] { return stored_azure_devops_credential(id); };
  if (auto snapshot = deps_.config->snapshot()) c.node_name = snapshot->display_name;
  c.publish = [this](AzureDevopsAccountState& state, bool force) { publish_azure_devops_snapshot(state, force); };
  // Without a data directory there is nowhere to keep a cursor, and both callbacks stay unset
  // together.
  if (!deps_.data_dir.empty()) {
    c.notices.load_cursor = [this, id] { return load_notification_cursor<azure_devops::NotifyCursor>(cursors_, id); };
    c.notices.save_cursor = [this, id](const azure_devops::NotifyCursor& cursor) { save_notification_cursor(cursors_, id, cursor); };
  }
  if (deps_.db)
    c.notices.raise = [db = deps_.db](const AzureDevopsNotice& n) {
      NotificationRecord record;
      record.id = Uuid::v4().to_string();
      record.created_at_ms = now_ms();
      record.kind = n.kind;
      record.title = n.title;
      record.body = n.body;
      record.session_id = n.key;
      // A failed store is only logged; the code that raised the notice is not told.
      if (auto saved = db::save_notification(*db, record); !saved)
        service_log().warn("failed to store an Azure DevOps notice", {log::kv("key", n.key), log::kv("error", saved.error().message())});
    };
  return c;
}

// On success the slot's lock moves to the caller with the client, so other requests for the same
// account wait until the result is dropped.
Result<AzureDevopsAccountClient> AzureDevopsService::azure_devops_account_client(const Uuid& id) {
  auto account = azure_devops_account(id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto kept = check_credential_base_url(stored_azure_devops_credential(id), *account);
  if (!kept) return std::unexpected(std::move(kept.error()));
  std::optional<AzureDevopsClientAuth> wanted;
  if (*kept) wanted = azure_devops_client_auth(**kept);
  std::shared_ptr<AzureDevopsClientSlot> slot;
  {
    // The map's mutex covers only finding or adding the slot, so building one account's client
    // does not hold up the others.
    std::lock_guard hold(clients_mutex_);
    auto& entry = clients_[id];
    if (!entry) entry = std::make_shared<AzureDevopsClientSlot>();
    slot = entry;
  }
  std::unique_lock hold(slot->lock);
  // Rebuilt only when the credential or base URL differs from what the slot was built for. The
  // identities are cleared with it, since they belong to the previous credential.
  if (!same_client_auth(wanted, slot->built_for) || slot->base_url != account->base_url) {
    if (wanted)
      slot->client = azure_devops_http_client(deps_.endpoints, account->base_url, *wanted, deps_.az);
    else
      slot->client.reset();
    slot->built_for = wanted;
    slot->base_url = account->base_url;
    slot->identities.clear();
  }
  // Who the credential is, as the polls found it.
  {
    auto host = azure_devops_account_state(id);
    // Only tried, not waited for: if the state is locked, the request goes on without these
    // identities. emplace leaves identities already in the slot untouched.
    std::unique_lock state_hold(host->lock, std::try_to_lock);
    if (state_hold.owns_lock())
      for (const auto& [org, identity] : host->state.cache.identities) slot->identities.emplace(org, identity);
  }
  // Tested only after the slot was updated, so a removed credential also drops the client built
  // from it.
  if (!slot->client) return fail("no Azure DevOps credential is set for this account");
  return AzureDevopsAccountClient{std::move(*account), std::move(slot), std::move(hold)};
}

}  // namespace wendro::forge
