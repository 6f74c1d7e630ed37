#pragma once
// The GitHub accounts of this node, end to end (built through daemon/forge/github/service.hpp): the account
// list and credentials in the configuration's `[github]` section, the per-account poll state
// and the published snapshots, the poller task that keeps every account's snapshot fresh, and
// the on-demand requests (token set-up, the gh import, the App set-up, pull request, issue and
// run actions, project boards), each run as the account on its own client so that its
// entity-tag cache carries over. A standalone daemon serves every account; in a cluster this
// node polls the accounts it serves now (the first of each host list that is this node or up).

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/sections/forges.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/forge/core/poll_board.hpp"
#include "daemon/forge/cluster/routing.hpp"
#include "daemon/forge/github/api/app.hpp"
#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/github/service.hpp"
#include "daemon/forge/core/notification_cursors.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

// One account's poll state behind its lock; a poll and a refresh of one account never overlap.
struct GithubHost {
  explicit GithubHost(const Uuid& id);
  std::mutex lock;
  GithubPollState state;
};

// The client that on-demand requests of one account use, and the credential it was built for.
struct GithubClientSlot {
  std::mutex lock;
  std::optional<GithubClient> client;
  std::string credential_key;
};

class GithubService : public std::enable_shared_from_this<GithubService> {
 public:
  explicit GithubService(GithubServiceDeps deps);

  const GithubServiceDeps& deps() const { return deps_; }

  // Accounts and credentials (the configuration is read afresh each time).
  std::vector<GithubAccountConfig> forge_accounts() const;
  Result<GithubAccountConfig> forge_account(const Uuid& id) const;
  // The account, when this node may do its work (standalone: always); else "{work} belongs on
  // the account's host node".
  Result<GithubAccountConfig> host_account(std::string_view work, const Uuid& id) const;
  // The node that serves the account now.
  Uuid preferred_host(const GithubAccountConfig& account) const;

  // Where this node stands in the cluster; left alone, the daemon is standalone.
  ForgeNodes& nodes() { return nodes_; }
  const ForgeNodes& nodes() const { return nodes_; }
  // A peer came up or went down: the poller looks again at once.
  void set_node_online(const Uuid& node, bool up);
  std::optional<GithubToken> stored_credential(const Uuid& id) const;
  Result<std::vector<GithubAccountConfig>> save_account(GithubAccountConfig account);
  Result<std::vector<GithubAccountConfig>> delete_account(const Uuid& id);
  // Stores (or with none clears) the credential; "failed to save the {noun}" when the file
  // cannot be written. The stamp grows strictly per account.
  Result<void> store_forge_credential(const Uuid& id, std::optional<GithubToken> credential, std::string_view noun);
  // After a stored credential change: the poll state forgets its caches, the account polls at once.
  void apply_credential_change(const Uuid& id);
  // A peer's credential was stored here.
  void credential_synced(const Uuid& id) { apply_credential_change(id); }

  // Poll state and publication.
  std::shared_ptr<GithubHost> host_state(const Uuid& id);
  std::shared_ptr<GithubClientSlot> forge_client(const Uuid& id);
  std::optional<GithubSnapshot> published_snapshot(const Uuid& id) const;
  // Every broadcast snapshot, for the cluster's other nodes.
  const daemon::Broadcast<GithubSnapshot>& snapshots_for_peers() const { return published_.to_peers(); }
  void publish_snapshot(GithubPollState& state, bool force);
  void poll_soon(const Uuid& id);
  // Audits the action ("github_action") and asks for an early poll.
  void record_forge_action(const Uuid& id, std::string_view detail);
  GithubPollContext poll_context(const Uuid& id);
  // The account's notification cursor file: <data>/github/<id>.json.
  std::optional<github::NotifyCursor> load_notify_cursor(const Uuid& id) const;
  void save_notify_cursor(const Uuid& id, const github::NotifyCursor& cursor) const;

  // The published snapshot, or (when none exists yet) one poll's.
  GithubSnapshot account_snapshot(const Uuid& id);
  // Clears the listing time and polls once; blocks.
  Result<GithubSnapshot> refresh(const Uuid& id);

  // Runs the operation with the account's on-demand client, built for its current credential;
  // blocks. "no GitHub token is set for this account" without a usable credential.
  template <class F>
  auto with_github_client(const Uuid& id, F operation) -> decltype(operation(std::declval<GithubClient&>(),
                                                                        std::declval<const GithubAccountConfig&>()));

  // The poller: runs until the loop stops. Call once.
  void spawn_github_poller(boost::asio::any_io_executor executor);

  InstallationTokenCache& app_tokens() { return app_tokens_; }

 private:
  boost::asio::awaitable<void> forge_poller();
  void wake();
  ForgeResult<GithubClient*> prepare_client(GithubClientSlot& slot, const Uuid& id);

  GithubServiceDeps deps_;
  ForgeNodes nodes_;
  NotificationCursorStore cursors_;
  InstallationTokenCache app_tokens_;
  mutable std::mutex hosts_mutex_, clients_mutex_;
  std::map<Uuid, std::shared_ptr<GithubHost>> hosts_;
  std::map<Uuid, std::shared_ptr<GithubClientSlot>> clients_;
  PublishedSnapshots<GithubSnapshot> published_;
  PollSoonSet poll_soon_;
  // The poller's wake-up: one stored permit, and the timer it cuts short.
  std::atomic<bool> wake_pending_{false};
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::shared_ptr<Timer> timer_;
};

template <class F>
auto GithubService::with_github_client(const Uuid& id, F operation)
    -> decltype(operation(std::declval<GithubClient&>(), std::declval<const GithubAccountConfig&>())) {
  using R = decltype(operation(std::declval<GithubClient&>(), std::declval<const GithubAccountConfig&>()));
  auto found = host_account("this request", id);
  if (!found) return R(std::unexpected(ForgeError(std::move(found.error()))));
  auto slot = forge_client(id);
  std::lock_guard hold(slot->lock);
  auto client = prepare_client(*slot, id);
  if (!client) return R(std::unexpected(std::move(client.error())));
  return operation(**client, *found);
}

}  // namespace wendro::forge
