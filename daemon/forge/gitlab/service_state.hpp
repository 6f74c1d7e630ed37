#pragma once
// The GitLab accounts of this node, end to end (built from daemon/forge/gitlab/service.hpp): the account list
// and tokens in the configuration's `[gitlab]` section, the per-account poll state and the
// published snapshots, the poller task, and the requests that act on one account (setting its
// token, reading its snapshot, refreshing it). A standalone daemon serves every account.

#include <atomic>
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
#include "daemon/db/general/audit_log.hpp"
#include "daemon/forge/core/poll_board.hpp"
#include "daemon/forge/cluster/routing.hpp"
#include "daemon/forge/gitlab/service.hpp"
#include "daemon/forge/gitlab/poll.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

// One account's poll state behind its lock; a poll and a refresh of one account never overlap.
struct GitlabHost {
  explicit GitlabHost(const Uuid& id);
  std::mutex lock;
  GitlabAccountPollState state;
};

class GitlabService : public std::enable_shared_from_this<GitlabService> {
 public:
  explicit GitlabService(GitlabServiceDeps deps);

  const GitlabServiceDeps& deps() const { return deps_; }
  // Where this node stands in the cluster; left alone, the daemon is standalone.
  ForgeNodes& nodes() { return nodes_; }
  const ForgeNodes& nodes() const { return nodes_; }

  std::vector<GitlabAccountConfig> gitlab_accounts() const;
  Result<GitlabAccountConfig> find_gitlab_account(const Uuid& id) const;
  // The stored token entry (a cleared one included), or none.
  std::optional<GitlabToken> stored_gitlab_token(const Uuid& id) const;
  Result<std::vector<GitlabAccountConfig>> save_account(GitlabAccountConfig account);
  Result<std::vector<GitlabAccountConfig>> delete_account(const Uuid& id);
  // Stores the entry under a stamp that grows strictly; "failed to save the GitLab token".
  Result<void> store_gitlab_token(const Uuid& id, GitlabToken token);

  std::shared_ptr<GitlabHost> account_poll_state(const Uuid& id);
  std::optional<GitlabSnapshot> published_gitlab_snapshot(const Uuid& id) const;
  // Every broadcast snapshot, for the cluster's other nodes.
  const daemon::Broadcast<GitlabSnapshot>& snapshots_for_peers() const { return published_.to_peers(); }
  void publish_gitlab_snapshot(GitlabAccountPollState& state, bool force);
  void poll_soon(const Uuid& id);
  // A peer's token was stored here: the account polls at once with it.
  void credential_synced(const Uuid& id) { poll_soon(id); }
  // Audits the token change ("gitlab_action") and asks for an early poll.
  void record_gitlab_action(const Uuid& id, std::string_view detail);
  GitlabPollContext poll_context(const Uuid& id);

  // The requests on one account; each blocks and answers one message.
  ServerMessage set_gitlab_token(const client_message::SetGitlabToken& request);
  ServerMessage gitlab_snapshot(const Uuid& id);
  ServerMessage refresh_gitlab(const Uuid& id);

  void spawn_gitlab_poller(boost::asio::any_io_executor executor);

 private:
  boost::asio::awaitable<void> forge_poller();
  void wake();

  GitlabServiceDeps deps_;
  ForgeNodes nodes_;
  mutable std::mutex hosts_mutex_;
  std::map<Uuid, std::shared_ptr<GitlabHost>> hosts_;
  PublishedSnapshots<GitlabSnapshot> published_;
  PollSoonSet poll_soon_;
  std::atomic<bool> wake_pending_{false};
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::shared_ptr<Timer> timer_;
};

// The one GitLab request entry of a standalone daemon: a request without an account id is
// "not a GitLab request", an unknown id "no such GitLab account"; the rest is served here.
// Every failure answers `gitlab_error` with the request's account id.
ServerMessage gitlab_account_service(GitlabService& service, const ClientMessage& request);
ServerMessage route_gitlab_request(GitlabService& service, const ClientMessage& request);
// The entry for every GitLab kind of a client: the account list here, the rest routed.
ServerMessage handle_gitlab_request(GitlabService& service, const ClientMessage& request);

}  // namespace wendro::forge
