/*
 * Manages the daemon's GitHub accounts: edits them in the shared configuration, keeps per-account
 * poll state and clients, and polls from one coroutine. An edit copies the configuration, changes
 * and saves the copy, then swaps it in under the writer mutex and wakes the loop. The loop runs
 * each poll on a blocking worker under that account's host lock. Finished polls go to published_,
 * which readers try first, so they need not wait for a running poll. The two map mutexes guard
 * lookup only, while each entry has its own lock for its content.
 */
#include "daemon/forge/github_service.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/forge/forge_credential_sync.hpp"
#include "daemon/forge/github_account_rules.hpp"
#include "daemon/forge/request_helpers.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

using Log = log::Log;
using log::kv;

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

const Log& core_log() {
  static const Log log("wendro_daemon::forge::core");
  return log;
}

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

// Longest sleep between two passes of the poller. A pass that finds nothing due still looks at the
// accounts again after this time.
constexpr auto kPollerCap = 60s;

}  // namespace

GithubHost::GithubHost(const Uuid& id) : state(new_github_account_state(id)) {}

std::shared_ptr<GithubService> new_github_service_state(GithubServiceDeps deps) {
  return std::make_shared<GithubService>(std::move(deps));
}

GithubService::GithubService(GithubServiceDeps deps)
    : deps_(std::move(deps)), cursors_(deps_.data_dir / "github", "GitHub"), app_tokens_(deps_.endpoints) {}

// Returns a copy taken from one snapshot, so a concurrent edit cannot change the list while a
// caller walks it. A configuration without a GitHub section gives an empty list.
std::vector<GithubAccountConfig> GithubService::forge_accounts() const {
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->github) return {};
  return snapshot->github->accounts;
}

Result<GithubAccountConfig> GithubService::forge_account(const Uuid& id) const {
  for (auto& a : forge_accounts())
    if (a.id == id) return a;
  return fail("no such GitHub account");
}

// Fails both for an unknown account and for one whose host list does not admit this node. The text
// in work opens the second error, so it should read as the subject of "belongs on the account's
// host node".
Result<GithubAccountConfig> GithubService::host_account(std::string_view work, const Uuid& id) const {
  auto found = forge_account(id);
  if (!found) return found;
  if (!may_host(host_list(*found), nodes_.local_node_id())) return fail(fmt::format("{} belongs on the account's host node", work));
  return found;
}

Uuid GithubService::preferred_host(const GithubAccountConfig& account) const {
  return forge::preferred_host(host_list(account), nodes_.local_node_id(), nodes_.online());
}

// A changed set of online nodes can change which host is preferred, so the loop is woken to decide
// again instead of sleeping until its deadline.
void GithubService::set_node_online(const Uuid& node, bool up) {
  if (nodes_.set_node_online(node, up)) wake();
}

// Yields nothing when the entry holds only blanks: it takes a non-blank token or an app entry with
// a non-blank private key. The credential is returned as stored, untrimmed.
std::optional<GithubToken> GithubService::stored_credential(const Uuid& id) const {
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->github) return std::nullopt;
  auto it = snapshot->github->tokens.find(id.to_string());
  if (it == snapshot->github->tokens.end()) return std::nullopt;
  const GithubToken& t = it->second;
  const bool usable = !text::trim_space(t.token).empty() || (t.app && !text::trim_space(t.app->private_key).empty());
  if (!usable) return std::nullopt;
  return t;
}

// A nil id means a new account and gets a fresh one; otherwise the account with that id is
// replaced, or appended if none has it. Returns the whole list as saved.
Result<std::vector<GithubAccountConfig>> GithubService::save_account(GithubAccountConfig account) {
  if (account.id.is_nil()) account.id = Uuid::v4();
  std::vector<GithubAccountConfig> list;
  {
    std::lock_guard writer(deps_.config->writer_mutex());
    // All edits go to a private copy. If saving fails, the function returns before replace, and
    // readers keep the configuration they had.
    auto next = std::make_shared<config::DaemonConfig>(*deps_.config->snapshot());
    if (!next->github) next->github = config::GithubSection{};
    auto& section = *next->github;
    auto found = std::find_if(section.accounts.begin(), section.accounts.end(), [&](auto& a) { return a.id == account.id; });
    if (found != section.accounts.end())
      *found = account;
    else
      section.accounts.push_back(account);
    // The credentials follow the new host lists before this node drops those it may no longer hold.
    relay_forge_credentials<GithubForge>(nodes_, section, section.accounts);
    retain_hosted_credentials(section.tokens, section.accounts, nodes_.local_node_id());
    // Keeps the stamp strictly rising even when the clock stands still or steps back: with 1000
    // stored and a clock at 900, the new value is 1001.
    section.updated_at = std::max(now_ms(), section.updated_at + 1);
    if (auto saved = deps_.save_config(*next); !saved)
      return std::unexpected(std::move(saved.error()).context("failed to save the GitHub account list"));
    list = section.accounts;
    deps_.config->replace(std::move(next));
  }
  poll_soon(account.id);
  return list;
}

// Erases the client slot here but leaves the poll state and the published snapshot to the poller,
// which drops them on the pass that wake brings on.
Result<std::vector<GithubAccountConfig>> GithubService::delete_account(const Uuid& id) {
  std::vector<GithubAccountConfig> list;
  {
    std::lock_guard writer(deps_.config->writer_mutex());
    auto next = std::make_shared<config::DaemonConfig>(*deps_.config->snapshot());
    if (!next->github) return fail("no such GitHub account");
    auto& section = *next->github;
    if (std::erase_if(section.accounts, [&](auto& a) { return a.id == id; }) == 0) return fail("no such GitHub account");
    // Only the credentials of accounts still listed (and hosted here) stay.
    relay_forge_credentials<GithubForge>(nodes_, section, section.accounts);
    retain_hosted_credentials(section.tokens, section.accounts, nodes_.local_node_id());
    section.updated_at = std::max(now_ms(), section.updated_at + 1);
    if (auto saved = deps_.save_config(*next); !saved)
      return std::unexpected(std::move(saved.error()).context("failed to save the GitHub account list"));
    list = section.accounts;
    deps_.config->replace(std::move(next));
  }
  {
    std::lock_guard hold(clients_mutex_);
    clients_.erase(id);
  }
  wake();
  return list;
}

Result<void> GithubService::store_forge_credential(const Uuid& id, std::optional<GithubToken> credential, std::string_view noun) {
  return forge::store_forge_credential<GithubForge>(*deps_.config, deps_.save_config, nodes_, id, std::move(credential), noun,
                                                    now_ms());
}

// Discards the client built from the former credential, so the next prepare_client builds a new
// one. The slot's lock is released before the poll is requested.
void GithubService::apply_credential_change(const Uuid& id) {
  {
    auto slot = forge_client(id);
    std::lock_guard hold(slot->lock);
    slot->client.reset();
    slot->credential_key.clear();
  }
  poll_soon(id);
}

// Creates the state on first use. Callers get shared ownership, so a poll in progress keeps its
// state alive even if the poller erases the map entry meanwhile.
std::shared_ptr<GithubHost> GithubService::host_state(const Uuid& id) {
  std::lock_guard hold(hosts_mutex_);
  auto& entry = hosts_[id];
  if (!entry) entry = std::make_shared<GithubHost>(id);
  return entry;
}

std::shared_ptr<GithubClientSlot> GithubService::forge_client(const Uuid& id) {
  std::lock_guard hold(clients_mutex_);
  auto& entry = clients_[id];
  if (!entry) entry = std::make_shared<GithubClientSlot>();
  return entry;
}

std::optional<GithubSnapshot> GithubService::published_snapshot(const Uuid& id) const { return published_.find(id); }

// Called from a poll, with the host lock held. The snapshot is stored on each call, but the
// broadcast is limited by kSnapshotRebroadcast unless force is set.
void GithubService::publish_snapshot(GithubPollState& state, bool force) {
  GithubSnapshot copy = state.snapshot;
  published_.keep(copy.account_id, copy);
  if (!broadcast_due(state.last_broadcast_at, force, kSnapshotRebroadcast)) return;
  if (deps_.broadcast) deps_.broadcast(ServerMessage::make(server_message::GithubSnapshot{std::move(copy)}));
}

// The mark must come before the wake: a pass that started in between would otherwise find no mark
// and could go back to sleep without polling.
void GithubService::poll_soon(const Uuid& id) {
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

// Binds the poll's callbacks to one account. They capture this as a plain pointer, so the context
// must not outlive the service.
GithubPollContext GithubService::poll_context(const Uuid& id) {
  GithubPollContext c;
  c.endpoints = deps_.endpoints;
  c.credential = [this, id] { return stored_credential(id); };
  c.bearer = [this, id](const GithubToken& credential) { return app_tokens_.github_account_token(id, credential); };
  c.load_cursor = [this, id] { return load_notify_cursor(id); };
  c.save_cursor = [this, id](const github::NotifyCursor& cursor) { save_notify_cursor(id, cursor); };
  // Without a database the raise callback stays empty. A notice that cannot be stored is only
  // logged, and the poll is not told of the failure.
  if (deps_.db)
    c.raise = [db = deps_.db, id](const PullNotification& n) {
      NotificationRecord record;
      record.id = Uuid::v4().to_string();
      record.created_at_ms = now_ms();
      record.kind = n.kind;
      record.title = n.title;
      record.body = n.body;
      if (auto saved = db::save_notification(*db, record); !saved)
        core_log().warn("failed to store a GitHub notice",
                        {kv("key", notification_key(id, n.repo, n.number)), kv("error", saved.error().message())});
    };
  c.publish = [this](GithubPollState& state, bool changed) { publish_snapshot(state, changed); };
  return c;
}

// Polls in the calling thread only if nothing has been published yet. The second look under the
// lock spares a repeat when several callers arrive together: the first polls, the others return
// its result. An unknown account gets the snapshot of a newly created state without a poll.
GithubSnapshot GithubService::account_snapshot(const Uuid& id) {
  if (auto published = published_snapshot(id)) return *published;
  auto found = forge_account(id);
  auto host = host_state(id);
  std::lock_guard hold(host->lock);
  if (auto published = published_snapshot(id)) return *published;  // a poll finished meanwhile
  if (found) github_poll(poll_context(id), *found, host->state);
  return host->state.snapshot;
}

// Unlike account_snapshot, this polls even when a snapshot exists, and it waits for a poll already
// running on the account before starting its own.
Result<GithubSnapshot> GithubService::refresh(const Uuid& id) {
  auto found = forge_account(id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto host = host_state(id);
  std::lock_guard hold(host->lock);
  host->state.repo_listing_at.reset();
  github_poll(poll_context(id), *found, host->state);
  return host->state.snapshot;
}

// The returned pointer leads into the slot, and apply_credential_change resets that client under
// slot.lock. The caller must therefore hold the lock while it uses the pointer.
ForgeResult<GithubClient*> GithubService::prepare_client(GithubClientSlot& slot, const Uuid& id) {
  auto credential = stored_credential(id);
  if (!credential) return forge_fail(ForgeError(Error("no GitHub token is set for this account")));
  const std::string key = github_credential_key(*credential);
  // Clearing the slot before asking for a bearer means that a failure below leaves no client from
  // the former credential behind.
  if (slot.credential_key != key) {
    slot.client.reset();
    slot.credential_key.clear();
  }
  auto bearer = app_tokens_.github_account_token(id, *credential);
  if (!bearer) return forge_fail(std::move(bearer.error()));
  // With the same credential the client object is kept and only its token is replaced, since the
  // bearer is obtained anew on each call.
  if (slot.client)
    slot.client->token = std::move(*bearer);
  else
    slot.client = github_http_client(deps_.endpoints, std::move(*bearer));
  slot.credential_key = key;
  return &*slot.client;
}

// The flag covers a loop that is busy and has no wait to cancel; the posted cancel covers one that
// sleeps. Posting to the strand keeps the timer from being touched by two threads, and the copied
// pointer keeps it alive until the cancel runs.
void GithubService::wake() {
  wake_pending_ = true;
  if (strand_ && timer_) asio::post(*strand_, [timer = timer_] { timer->cancel(); });
}

// The service must be owned by a shared pointer, as new_github_service_state arranges, or
// shared_from_this throws. The strand and the timer have to exist before the loop starts.
void GithubService::spawn_github_poller(asio::any_io_executor executor) {
  strand_.emplace(asio::make_strand(executor));
  timer_ = std::make_shared<Timer>(*strand_);
  daemon::spawn_logged(*strand_, "GitHub poller", [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->forge_poller();
  });
}

asio::awaitable<void> GithubService::forge_poller() {
  for (;;) {
    const auto list = forge_accounts();
    {
      // Drop the state of accounts no longer listed.
      std::set<Uuid> ids;
      for (const auto& a : list) ids.insert(a.id);
      std::lock_guard hold(hosts_mutex_);
      std::erase_if(hosts_, [&](const auto& e) { return !ids.count(e.first); });
      published_.keep_only(ids);
    }
    std::set<Uuid> marked = poll_soon_.take();
    // Taken before the polls, so their duration counts against the cap: ten seconds of polling
    // leave at most fifty of sleep. An account due earlier shortens it further.
    auto deadline = wendro::Clock::real().now_steady() + kPollerCap;
    const auto local = nodes_.local_node_id();
    for (const auto& account : list) {
      // In a cluster, another node may serve the account now: its state here is dropped.
      if (local && preferred_host(account) != *local) {
        {
          std::lock_guard hold(hosts_mutex_);
          hosts_.erase(account.id);
        }
        {
          std::lock_guard hold(clients_mutex_);
          clients_.erase(account.id);
        }
        published_.erase(account.id);
        continue;
      }
      auto host = host_state(account.id);
      const bool soon = marked.count(account.id) > 0;
      // The due test and the poll run off the loop: a poll waits on the network, and the state
      // is read under its lock only. Captured by reference: GCC 12 may destroy a temporary
      // with a destructor in a co_await's full expression twice.
      const PollClock::time_point next =
          co_await run_blocking(*deps_.blocking, [&]() -> PollClock::time_point {
            std::lock_guard hold(host->lock);
            auto& state = host->state;
            bool due = soon || wendro::Clock::real().now_steady() >= state.next_poll_at;
            // After token failures the next poll may be far off. A credential key that differs
            // from the one in the state makes the account due at once.
            if (!due && state.token_failures > 0) {
              auto credential = stored_credential(account.id);
              std::optional<std::string> key;
              if (credential) key = github_credential_key(*credential);
              due = key != state.credential_key;
            }
            if (due) github_poll(poll_context(account.id), account, state);
            return state.next_poll_at;
          });
      deadline = std::min(deadline, next);
    }
    // A wake during the pass may concern an account already handled, so the loop starts over
    // instead of sleeping. One that arrives after this test posts its cancel to the strand, where
    // it runs once the wait below has suspended the coroutine.
    if (wake_pending_.exchange(false)) continue;
    timer_->expires_at(deadline);
    // The tuple form returns the cancellation as a value. Without it, each wake would throw out of
    // the loop and end the poller.
    co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    wake_pending_ = false;
  }
}

}  // namespace wendro::forge
