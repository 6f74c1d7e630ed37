// The Azure DevOps accounts and credentials of this node, kept in the configuration.
#include "daemon/forge/azure_devops/service_state.hpp"

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/core/section_edit.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

namespace {

constexpr std::string_view kNoSuchAccount = "no such Azure DevOps account";

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

}  // namespace

// Out of line, so that the files that only call the service do not each instantiate what its
// members' construction and clean-up take.
AzureDevopsHost::AzureDevopsHost(const Uuid& id) : state(id) {}

// cursors_ reads data_dir from deps_ and not from the moved parameter; this works because deps_ is
// declared before it in the class and so is built first.
AzureDevopsService::AzureDevopsService(AzureDevopsServiceDeps deps)
    : deps_(std::move(deps)), cursors_(deps_.data_dir / "azure_devops", "Azure DevOps") {}

// Accounts and credentials.

std::vector<AzureDevopsAccountConfig> AzureDevopsService::azure_devops_accounts() const {
  // No configuration snapshot and no Azure DevOps section both read as an empty list, so a caller
  // cannot tell either from a section without accounts.
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->azure_devops) return {};
  return snapshot->azure_devops->accounts;
}

// Searches a copy of the list, so the account returned stays valid but does not follow later
// edits.
Result<AzureDevopsAccountConfig> AzureDevopsService::azure_devops_account(const Uuid& id) const {
  for (auto& a : azure_devops_accounts())
    if (a.id == id) return a;
  return fail(std::string(kNoSuchAccount));
}

std::optional<AzureDevopsCredential> AzureDevopsService::stored_azure_devops_credential(const Uuid& id) const {
  return stored_account_secret(*deps_.config, &config::DaemonConfig::azure_devops, &config::AzureDevopsSection::credentials, id);
}

Result<std::vector<AzureDevopsAccountConfig>> AzureDevopsService::save_account(AzureDevopsAccountConfig account) {
  // A nil id stands for a new account. The id is made before the edit, so that the stored account,
  // the host lookup and the early poll below use the same one.
  if (account.id.is_nil()) account.id = Uuid::v4();
  auto edited = edit_forge_section(*deps_.config, deps_.save_config, &config::DaemonConfig::azure_devops, true, now_ms(),
                                   "failed to save the Azure DevOps accounts",
                                   [&](config::AzureDevopsSection& section) {
                                     upsert_account(section.accounts, account);
                                     // The relay runs while section.credentials is still whole;
                                     // after retain_hosted_credentials it would see only what that
                                     // call left.
                                     relay_forge_credentials<AzureDevopsForge>(nodes_, section, section.accounts);
                                     retain_hosted_credentials(section.credentials, section.accounts, nodes_.local_node_id());
                                   });
  if (!edited) return std::unexpected(std::move(edited.error()));
  // The next poll reads the organisations again (they may be what changed); a state busy with
  // a poll or a request is left alone, so a save never waits for one.
  std::shared_ptr<AzureDevopsHost> host;
  {
    // The map's mutex is held for the lookup alone. The shared_ptr keeps the host alive even if
    // the poller drops it from hosts_ in the meantime.
    std::lock_guard hold(hosts_mutex_);
    if (auto it = hosts_.find(account.id); it != hosts_.end()) host = it->second;
  }
  if (host) {
    std::unique_lock busy(host->lock, std::try_to_lock);
    if (busy.owns_lock()) host->state.cache.organizations_refreshed_at.reset();
  }
  poll_soon(account.id);
  return (*edited)->accounts;
}

Result<std::vector<AzureDevopsAccountConfig>> AzureDevopsService::delete_account(const Uuid& id) {
  // An unknown id changes nothing: no new stamp, nothing for the peers.
  if (!azure_devops_account(id)) return fail("no such Azure DevOps account");
  auto edited = edit_forge_section(*deps_.config, deps_.save_config, &config::DaemonConfig::azure_devops, false, now_ms(),
                                   "failed to save the Azure DevOps accounts", [&](config::AzureDevopsSection& section) {
                                     remove_account(section.accounts, section.credentials, id);
                                     relay_forge_credentials<AzureDevopsForge>(nodes_, section, section.accounts);
                                     retain_hosted_credentials(section.credentials, section.accounts, nodes_.local_node_id());
                                   });
  if (!edited) return std::unexpected(std::move(edited.error()));
  // An empty result has no section to read accounts from, so it is answered like an unknown id.
  // The check above ran before the edit, and the configuration may have changed in between.
  if (!*edited) return fail("no such Azure DevOps account");
  {
    // A request under way keeps its own shared_ptr to the slot, so it can finish with the client
    // after the map entry is gone.
    std::lock_guard hold(clients_mutex_);
    clients_.erase(id);
  }
  // There is nothing left to poll, but the poller's next round drops the host state and the
  // published snapshot of accounts that are no longer configured.
  wake();
  return (*edited)->accounts;
}

Result<void> AzureDevopsService::store_azure_devops_credential(const Uuid& id, std::optional<AzureDevopsCredential> credential) {
  return store_forge_credential<AzureDevopsForge>(*deps_.config, deps_.save_config, nodes_, id, std::move(credential),
                                                  "Azure DevOps credential", now_ms());
}

// Stores first, then builds the client from what reads back from the configuration. If the client
// cannot be built the caller gets that error, while the credential stays stored.
Result<AzureDevopsAuth> AzureDevopsService::save_azure_devops_credential(const AzureDevopsAccountConfig& account,
                                                                         std::optional<AzureDevopsCredential> credential) {
  if (auto stored = store_azure_devops_credential(account.id, std::move(credential)); !stored)
    return std::unexpected(std::move(stored.error()));
  AzureDevopsAuth auth;
  {
    auto host = azure_devops_account_state(account.id);
    // Unlike save_account this waits for a running poll, since the auth it returns must come from
    // the state updated here.
    std::lock_guard hold(host->lock);
    auto ensured = ensure_azure_devops_client(deps_.endpoints, deps_.az, account, stored_azure_devops_credential(account.id), host->state);
    if (!ensured) return std::unexpected(std::move(ensured.error()));
    // An account whose polls failed may have its next one well ahead; with no failures and the
    // time set to now, the poller finds it due on its next round.
    host->state.failures = 0;
    host->state.next_poll_at = wendro::Clock::real().now_steady();
    // Copied under the lock, because a poll may change the state as soon as the lock is released.
    auth = host->state.snapshot.auth;
    publish_azure_devops_snapshot(host->state, true);
  }
  poll_soon(account.id);
  return auth;
}

}  // namespace wendro::forge
