// The Azure DevOps poller: each account polled on the blocking pool when it is due, with the
// context its poll publishes through, and the account clients the requests use.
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
namespace sm = server_message;
using namespace std::chrono_literals;

namespace {

// The longest sleep between two rounds, which also applies when no account is configured.
constexpr auto kPollerCap = 60s;

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

}  // namespace

// The callbacks hold a bare `this`, so a context must not outlive the service. The credential is
// read from the configuration at each call, not fixed when the context is made.
AzureDevopsPollContext AzureDevopsService::poll_context(const Uuid& id) {
  AzureDevopsPollContext c;
  c.endpoints = deps_.endpoints;
  c.az = deps_.az;
  c.stored_credential = [this, id] { return stored_azure_devops_credential(id); };
  if (auto snapshot = deps_.config->snapshot()) c.node_name = snapshot->display_name;
  c.publish = [this](AzureDevopsAccountState& state, bool force) { publish_azure_devops_snapshot(state, force); };
  // With an empty data_dir the cursor store would point at a path relative to the working
  // directory, so both cursor callbacks stay unset.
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
      // The callback returns nothing, so a failed write shows up only in the log and does not stop
      // the poll.
      if (auto saved = db::save_notification(*db, record); !saved)
        service_log().warn("failed to store an Azure DevOps notice", {log::kv("key", n.key), log::kv("error", saved.error().message())});
    };
  return c;
}

// The result carries the slot's lock, so requests on one account take turns for as long as each
// keeps it. Other accounts are not held up, since clients_mutex_ covers only the map lookup.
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
  // The client is kept while credential and base URL are the same. If a token is replaced, the
  // wanted auth differs from built_for, so a new client is made and the identities go, as they
  // belonged to the old token.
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
    // A poll holds this lock from start to end; a request does not wait for it and goes on with
    // the identities it already has. Only trying also means that holding the slot's lock here
    // cannot lead to a deadlock.
    std::unique_lock state_hold(host->lock, std::try_to_lock);
    if (state_hold.owns_lock())
      for (const auto& [org, identity] : host->state.cache.identities) slot->identities.emplace(org, identity);
  }
  if (!slot->client) return fail("no Azure DevOps credential is set for this account");
  // In the returned struct `hold` is declared after `slot` and is destroyed first, so the mutex is
  // released before the slot can be freed.
  return AzureDevopsAccountClient{std::move(*account), std::move(slot), std::move(hold)};
}

// The poller.

void AzureDevopsService::wake() {
  // The flag covers a poller in the middle of a round, when there is no wait to cancel. The cancel
  // is posted to the strand because the timer may not be used from several threads at once.
  wake_pending_ = true;
  if (strand_ && timer_) asio::post(*strand_, [timer = timer_] { timer->cancel(); });
}

// The service must already be owned by a shared_ptr, or shared_from_this throws. The strand and
// timer are set before the task starts because forge_poller uses the timer unchecked.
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
      // Forgets accounts deleted since the last round. A request still holding such a host keeps
      // it alive through its own shared_ptr.
      std::erase_if(hosts_, [&](const auto& e) { return !ids.count(e.first); });
      published_.keep_only(ids);
    }
    std::set<Uuid> marked = poll_soon_.take();
    // Accounts can only bring this forward: with next polls in 25 and 90 seconds the sleep is 25,
    // and with the 90 alone it is the cap of 60.
    auto deadline = wendro::Clock::real().now_steady() + kPollerCap;
    for (const auto& account : list) {
      auto host = azure_devops_account_state(account.id);
      const bool soon = marked.count(account.id) > 0;
      // Captured by reference: GCC 12 may destroy a temporary with a destructor in a
      // co_await's full expression twice.
      const AdoClock::time_point next = co_await run_blocking(*deps_.blocking, [&]() -> AdoClock::time_point {
        // Held for the whole poll, including the publish callback that is given this state. The
        // round waits for each account before the next, so polls run one at a time.
        std::lock_guard hold(host->lock);
        auto& state = host->state;
        bool due = soon || wendro::Clock::real().now_steady() >= state.next_poll_at;
        if (!due && state.failures > 0) {
          // A rejected credential is not polled again before its time unless it changes.
          auto kept = check_credential_base_url(stored_azure_devops_credential(account.id), account);
          std::optional<AzureDevopsClientAuth> wanted;
          if (kept && *kept) wanted = azure_devops_client_auth(**kept);
          // An account that failed and has its next poll ten minutes ahead is polled in this round
          // if its credential or base URL was changed, and is otherwise left alone. A credential
          // that fails the base URL check counts as none.
          due = !same_client_auth(wanted, state.client_credential) || state.base_url != account.base_url;
        }
        if (due) azure_devops_poll(poll_context(account.id), account, state);
        return state.next_poll_at;
      });
      deadline = std::min(deadline, next);
    }
    // A wake during the round starts the next one at once. One that comes after this test is not
    // lost either: its cancel is queued on the strand and runs once the wait below has begun.
    if (wake_pending_.exchange(false)) continue;
    timer_->expires_at(deadline);
    // as_tuple hands a cancelled wait back as an error code; thrown as an exception it would end
    // the poller.
    co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    // The next round reads the configuration anew, so a wake that came during the wait needs no
    // extra round.
    wake_pending_ = false;
  }
}

}  // namespace wendro::forge
