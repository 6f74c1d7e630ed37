#pragma once
// The Azure DevOps accounts of this node, end to end (built from daemon/forge/azure_devops/service.hpp): the
// account list and credentials in the configuration's `[azure_devops]` section, the per-account
// poll state and the published snapshots, the poller task, and the sixteen request kinds
// (credential set-up with a personal token or the az sign-in, snapshot and refresh, pull request,
// build and work item actions, the pass-through for plugins). A standalone daemon serves every
// account.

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
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/forge/core/poll_board.hpp"
#include "daemon/forge/cluster/routing.hpp"
#include "daemon/forge/azure_devops/service.hpp"
#include "daemon/forge/core/notification_cursors.hpp"
#include "daemon/forge/azure_devops/poll/poll.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

struct AzureDevopsHost {
  explicit AzureDevopsHost(const Uuid& id);
  std::mutex lock;
  AzureDevopsAccountState state;
};

// The client that on-demand requests of one account use, what it was built for, and who the
// credential is in each organisation (lower-cased names).
struct AzureDevopsClientSlot {
  std::mutex lock;
  std::string base_url;
  std::optional<AzureDevopsClientAuth> built_for;
  std::optional<AzureDevopsClient> client;
  std::map<std::string, AzureDevopsIdentity> identities;
};

// An account and its locked client slot (the client is present).
struct AzureDevopsAccountClient {
  AzureDevopsAccountConfig account;
  std::shared_ptr<AzureDevopsClientSlot> slot;
  std::unique_lock<std::mutex> hold;
  AzureDevopsClient& client() { return *slot->client; }
};

class AzureDevopsService : public std::enable_shared_from_this<AzureDevopsService> {
 public:
  explicit AzureDevopsService(AzureDevopsServiceDeps deps);

  const AzureDevopsServiceDeps& deps() const { return deps_; }
  // Where this node stands in the cluster; left alone, the daemon is standalone.
  ForgeNodes& nodes() { return nodes_; }
  const ForgeNodes& nodes() const { return nodes_; }

  std::vector<AzureDevopsAccountConfig> azure_devops_accounts() const;
  Result<AzureDevopsAccountConfig> azure_devops_account(const Uuid& id) const;
  std::optional<AzureDevopsCredential> stored_azure_devops_credential(const Uuid& id) const;
  Result<std::vector<AzureDevopsAccountConfig>> save_account(AzureDevopsAccountConfig account);
  Result<std::vector<AzureDevopsAccountConfig>> delete_account(const Uuid& id);
  // Stores the credential (none: the empty record that reads as none) under a stamp that
  // grows strictly; "failed to save the Azure DevOps credential".
  Result<void> store_azure_devops_credential(const Uuid& id, std::optional<AzureDevopsCredential> credential);
  // Stores it, brings the poll state's client up to date, ends the back-off, publishes and
  // polls at once; the account's resulting auth.
  Result<AzureDevopsAuth> save_azure_devops_credential(const AzureDevopsAccountConfig& account,
                                                       std::optional<AzureDevopsCredential> credential);

  std::shared_ptr<AzureDevopsHost> azure_devops_account_state(const Uuid& id);
  std::optional<AzureDevopsSnapshot> published_snapshot(const Uuid& id) const;
  // Every broadcast snapshot, for the cluster's other nodes.
  const daemon::Broadcast<AzureDevopsSnapshot>& snapshots_for_peers() const { return published_.to_peers(); }
  void publish_azure_devops_snapshot(AzureDevopsAccountState& state, bool force);
  void poll_soon(const Uuid& id);
  // A peer's credential was stored here: the on-demand client is built afresh, the account polls at once.
  void credential_synced(const Uuid& id);
  // Audits an action ("azure_devops_action") when there is an audit log, then polls early.
  void record_azure_devops_action(const Uuid& id, std::string_view detail);
  AzureDevopsPollContext poll_context(const Uuid& id);
  // The common steps of the requests that act on Azure DevOps.
  Result<AzureDevopsAccountClient> azure_devops_account_client(const Uuid& id);

  void spawn_azure_devops_poller(boost::asio::any_io_executor executor);

 private:
  boost::asio::awaitable<void> forge_poller();
  void wake();

  AzureDevopsServiceDeps deps_;
  ForgeNodes nodes_;
  NotificationCursorStore cursors_;
  mutable std::mutex hosts_mutex_, clients_mutex_;
  std::map<Uuid, std::shared_ptr<AzureDevopsHost>> hosts_;
  PublishedSnapshots<AzureDevopsSnapshot> published_;
  std::map<Uuid, std::shared_ptr<AzureDevopsClientSlot>> clients_;
  PollSoonSet poll_soon_;
  std::atomic<bool> wake_pending_{false};
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::shared_ptr<Timer> timer_;
};

// The error reply of a request: an action kind answers its action result with `ok` false.
ServerMessage azure_devops_error_reply(const ClientMessage& request, std::string message);
// Every Azure DevOps kind on the node that serves the account; blocks; one reply each.
ServerMessage azure_devops_account_service(AzureDevopsService& service, const ClientMessage& request);
// The client road of a standalone daemon: an unknown account is refused, the rest served here.
ServerMessage handle_azure_devops_request(AzureDevopsService& service, const ClientMessage& request);

// One pull request action with the account's client; its result text.
Result<std::string> apply_pull_action(AzureDevopsAccountClient& access, std::string_view repo_key, std::uint64_t pull_id,
                                      const AzureDevopsPullAction& action);

}  // namespace wendro::forge
