#include "daemon/forge/azure_devops_service.hpp"

#include "daemon/forge/forge_credential_sync.hpp"
#include "daemon/forge/forge_section_edit.hpp"

#include <algorithm>
#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/forge/azure_devops_activity.hpp"
#include "daemon/forge/azure_devops_builds.hpp"
#include "daemon/forge/azure_devops_names.hpp"
#include "daemon/forge/azure_devops_pull_detail.hpp"
#include "daemon/forge/azure_devops_work_items.hpp"
#include "daemon/forge/azure_devops_readers.hpp"
#include "daemon/forge/gitlab_poll_state.hpp"
#include "daemon/forge/request_helpers.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollerCap = 60s;
constexpr std::string_view kNoSuchAccount = "no such Azure DevOps account";

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

}  // namespace

// Accounts and credentials.

std::vector<AzureDevopsAccountConfig> AzureDevopsService::azure_devops_accounts() const {
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->azure_devops) return {};
  return snapshot->azure_devops->accounts;
}

Result<AzureDevopsAccountConfig> AzureDevopsService::azure_devops_account(const Uuid& id) const {
  for (auto& a : azure_devops_accounts())
    if (a.id == id) return a;
  return fail(std::string(kNoSuchAccount));
}

std::optional<AzureDevopsCredential> AzureDevopsService::stored_azure_devops_credential(const Uuid& id) const {
  return stored_account_secret(*deps_.config, &config::DaemonConfig::azure_devops, &config::AzureDevopsSection::credentials, id);
}

Result<std::vector<AzureDevopsAccountConfig>> AzureDevopsService::save_account(AzureDevopsAccountConfig account) {
  if (account.id.is_nil()) account.id = Uuid::v4();
  auto edited = edit_forge_section(*deps_.config, deps_.save_config, &config::DaemonConfig::azure_devops, true, now_ms(),
                                   "failed to save the Azure DevOps accounts",
                                   [&](config::AzureDevopsSection& section) {
                                     upsert_account(section.accounts, account);
                                     relay_forge_credentials<AzureDevopsForge>(nodes_, section, section.accounts);
                                     retain_hosted_credentials(section.credentials, section.accounts, nodes_.local_node_id());
                                   });
  if (!edited) return std::unexpected(std::move(edited.error()));
  // The next poll reads the organisations again (they may be what changed); a state busy with
  // a poll or a request is left alone, so a save never waits for one.
  std::shared_ptr<AzureDevopsHost> host;
  {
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
  if (!*edited) return fail("no such Azure DevOps account");
  {
    std::lock_guard hold(clients_mutex_);
    clients_.erase(id);
  }
  wake();
  return (*edited)->accounts;
}

Result<void> AzureDevopsService::store_azure_devops_credential(const Uuid& id, std::optional<AzureDevopsCredential> credential) {
  return store_forge_credential<AzureDevopsForge>(*deps_.config, deps_.save_config, nodes_, id, std::move(credential),
                                                  "Azure DevOps credential", now_ms());
}

Result<AzureDevopsAuth> AzureDevopsService::save_azure_devops_credential(const AzureDevopsAccountConfig& account,
                                                                         std::optional<AzureDevopsCredential> credential) {
  if (auto stored = store_azure_devops_credential(account.id, std::move(credential)); !stored)
    return std::unexpected(std::move(stored.error()));
  AzureDevopsAuth auth;
  {
    auto host = azure_devops_account_state(account.id);
    std::lock_guard hold(host->lock);
    auto ensured = ensure_azure_devops_client(deps_.endpoints, deps_.az, account, stored_azure_devops_credential(account.id), host->state);
    if (!ensured) return std::unexpected(std::move(ensured.error()));
    host->state.failures = 0;
    host->state.next_poll_at = wendro::Clock::real().now_steady();
    auth = host->state.snapshot.auth;
    publish_azure_devops_snapshot(host->state, true);
  }
  poll_soon(account.id);
  return auth;
}

// Poll state and publication.

std::shared_ptr<AzureDevopsHost> AzureDevopsService::azure_devops_account_state(const Uuid& id) {
  std::lock_guard hold(hosts_mutex_);
  auto& entry = hosts_[id];
  if (!entry) entry = std::make_shared<AzureDevopsHost>(id);
  return entry;
}

std::optional<AzureDevopsSnapshot> AzureDevopsService::published_snapshot(const Uuid& id) const { return published_.find(id); }

void AzureDevopsService::publish_azure_devops_snapshot(AzureDevopsAccountState& state, bool force) {
  AzureDevopsSnapshot copy = state.snapshot;
  published_.keep(copy.account_id, copy);
  if (!broadcast_due(state.last_broadcast_at, force, kSnapshotRebroadcast)) return;
  if (deps_.broadcast) deps_.broadcast(ServerMessage::make(sm::AzureDevopsSnapshot{std::move(copy)}));
}

void AzureDevopsService::poll_soon(const Uuid& id) {
  poll_soon_.mark(id);
  wake();
}

void AzureDevopsService::credential_synced(const Uuid& id) {
  {
    std::lock_guard hold(clients_mutex_);
    clients_.erase(id);
  }
  poll_soon(id);
}

void AzureDevopsService::record_azure_devops_action(const Uuid& id, std::string_view detail) {
  if (deps_.audit.enabled()) audit::write_audit_entry(deps_.audit, "azure_devops_action", std::nullopt, detail);
  poll_soon(id);
}

AzureDevopsPollContext AzureDevopsService::poll_context(const Uuid& id) {
  AzureDevopsPollContext c;
  c.endpoints = deps_.endpoints;
  c.az = deps_.az;
  c.stored_credential = [this, id] { return stored_azure_devops_credential(id); };
  if (auto snapshot = deps_.config->snapshot()) c.node_name = snapshot->display_name;
  c.publish = [this](AzureDevopsAccountState& state, bool force) { publish_azure_devops_snapshot(state, force); };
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
      if (auto saved = db::save_notification(*db, record); !saved)
        service_log().warn("failed to store an Azure DevOps notice", {log::kv("key", n.key), log::kv("error", saved.error().message())});
    };
  return c;
}

Result<AzureDevopsAccountClient> AzureDevopsService::azure_devops_account_client(const Uuid& id) {
  auto account = azure_devops_account(id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto kept = check_credential_base_url(stored_azure_devops_credential(id), *account);
  if (!kept) return std::unexpected(std::move(kept.error()));
  std::optional<AzureDevopsClientAuth> wanted;
  if (*kept) wanted = azure_devops_client_auth(**kept);
  std::shared_ptr<AzureDevopsClientSlot> slot;
  {
    std::lock_guard hold(clients_mutex_);
    auto& entry = clients_[id];
    if (!entry) entry = std::make_shared<AzureDevopsClientSlot>();
    slot = entry;
  }
  std::unique_lock hold(slot->lock);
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
    std::unique_lock state_hold(host->lock, std::try_to_lock);
    if (state_hold.owns_lock())
      for (const auto& [org, identity] : host->state.cache.identities) slot->identities.emplace(org, identity);
  }
  if (!slot->client) return fail("no Azure DevOps credential is set for this account");
  return AzureDevopsAccountClient{std::move(*account), std::move(slot), std::move(hold)};
}

// The poller.

void AzureDevopsService::wake() {
  wake_pending_ = true;
  if (strand_ && timer_) asio::post(*strand_, [timer = timer_] { timer->cancel(); });
}

void AzureDevopsService::spawn_azure_devops_poller(asio::any_io_executor executor) {
  strand_.emplace(asio::make_strand(executor));
  timer_ = std::make_shared<Timer>(*strand_);
  daemon::spawn_logged(*strand_, "Azure DevOps poller", [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->forge_poller();
  });
}

asio::awaitable<void> AzureDevopsService::forge_poller() {
  for (;;) {
    const auto list = azure_devops_accounts();
    {
      std::set<Uuid> ids;
      for (const auto& a : list) ids.insert(a.id);
      std::lock_guard hold(hosts_mutex_);
      std::erase_if(hosts_, [&](const auto& e) { return !ids.count(e.first); });
      published_.keep_only(ids);
    }
    std::set<Uuid> marked = poll_soon_.take();
    auto deadline = wendro::Clock::real().now_steady() + kPollerCap;
    for (const auto& account : list) {
      auto host = azure_devops_account_state(account.id);
      const bool soon = marked.count(account.id) > 0;
      // Captured by reference: GCC 12 may destroy a temporary with a destructor in a
      // co_await's full expression twice.
      const AdoClock::time_point next = co_await run_blocking(*deps_.blocking, [&]() -> AdoClock::time_point {
        std::lock_guard hold(host->lock);
        auto& state = host->state;
        bool due = soon || wendro::Clock::real().now_steady() >= state.next_poll_at;
        if (!due && state.failures > 0) {
          // A rejected credential is not polled again before its time unless it changes.
          auto kept = check_credential_base_url(stored_azure_devops_credential(account.id), account);
          std::optional<AzureDevopsClientAuth> wanted;
          if (kept && *kept) wanted = azure_devops_client_auth(**kept);
          due = !same_client_auth(wanted, state.client_credential) || state.base_url != account.base_url;
        }
        if (due) azure_devops_poll(poll_context(account.id), account, state);
        return state.next_poll_at;
      });
      deadline = std::min(deadline, next);
    }
    if (wake_pending_.exchange(false)) continue;
    timer_->expires_at(deadline);
    co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    wake_pending_ = false;
  }
}

}  // namespace wendro::forge
