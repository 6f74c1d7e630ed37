#pragma once
// What every forge kind shares about where an account is served and how its requests get
// there: the host list (the host, then the standbys, no repeats), the node that serves an
// account now, the credentials a node keeps, and the routing of one account request to the
// serving node (served here, or forwarded with a 30 s time-out and answered with the node's
// reply). Failures become the kind's own error reply, never a dropped request.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/forge/cluster/peers.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

// The texts of one forge kind in routing replies.
struct ForgeKindTexts {
  std::string_view name;        // "GitHub"
  std::string_view no_account;  // for a request that names no account
  std::string_view standalone;  // the account's node is remote, but there is no cluster
};

inline constexpr ForgeKindTexts kGithubTexts{"GitHub", "not a GitHub request",
                                             "the GitHub account's node is remote but this daemon is standalone"};
inline constexpr ForgeKindTexts kGitlabTexts{"GitLab", "not a GitLab request",
                                             "the GitLab account's node is remote but this daemon is standalone"};
inline constexpr ForgeKindTexts kAzureDevopsTexts{
    "Azure DevOps", "not an Azure DevOps request", "the Azure DevOps account's node is remote but this daemon is standalone"};

inline constexpr std::chrono::seconds kForgeForwardTimeout{30};

std::vector<Uuid> host_list(const Uuid& host, const std::vector<Uuid>& standby);
template <class Account>
std::vector<Uuid> host_list(const Account& account) {
  return host_list(account.host_node_id, account.standby_node_ids);
}

// The first node of the list that is this node or up; without a local node (standalone) the
// first entry; when none qualifies, the host.
Uuid preferred_host(const std::vector<Uuid>& hosts, const std::optional<Uuid>& local, const std::set<Uuid>& online);

// Whether this node may do an account's work: always when standalone, else when it is in the
// account's host list.
bool may_host(const std::vector<Uuid>& hosts, const std::optional<Uuid>& local);

// Whether a snapshot a peer published of an account is taken: the sender is on the account's
// host list, this node knows its own id, and the sender is not this node. An account not
// listed here takes none.
template <class Account>
bool takes_peer_snapshot(const std::vector<Account>& accounts, const Uuid& account_id, const Uuid& sender,
                         const std::optional<Uuid>& local) {
  if (!local || sender == *local) return false;
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == account_id; });
  if (account == accounts.end()) return false;
  const auto hosts = host_list(*account);
  return std::find(hosts.begin(), hosts.end(), sender) != hosts.end();
}

// A save changes the host list when the host or the standbys (in order) differ.
template <class Account>
bool host_list_changes(const Account& stored, const Account& saved) {
  return stored.host_node_id != saved.host_node_id || stored.standby_node_ids != saved.standby_node_ids;
}

// The credentials a node keeps after an account-list edit: those of listed accounts whose host
// list holds this node (every listed account's when standalone).
template <class Credential, class Account>
void retain_hosted_credentials(std::map<std::string, Credential>& credentials, const std::vector<Account>& accounts,
                               const std::optional<Uuid>& local) {
  std::erase_if(credentials, [&](const auto& entry) {
    return std::none_of(accounts.begin(), accounts.end(), [&](const Account& a) {
      return a.id.to_string() == entry.first && may_host(host_list(a), local);
    });
  });
}

// Where this node stands in the cluster, as the forge services see it.
class ForgeNodes {
 public:
  void join(std::shared_ptr<daemon::server::PeerForwarder> cluster);
  daemon::server::PeerForwarder* cluster() const;
  // The peer links the account lists and credentials travel on; none: standalone.
  void join_peers(std::shared_ptr<const ForgePeers> peers);
  std::shared_ptr<const ForgePeers> peers() const;
  // Every stored credential change of this kind, for the relay (none listening: dropped).
  const daemon::Broadcast<CredentialUpdate>& secret_updates() const { return secret_updates_; }
  std::optional<Uuid> local_node_id() const;
  // Records that a peer is up or down; true when the set changed.
  bool set_node_online(const Uuid& node, bool up);
  // The nodes recorded up and the peers with a live link now.
  std::set<Uuid> online() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<daemon::server::PeerForwarder> cluster_;
  std::shared_ptr<const ForgePeers> peers_;
  std::set<Uuid> online_;
  daemon::Broadcast<CredentialUpdate> secret_updates_{"forge secret updates", kSecretUpdatesCapacity};
};

// The single-reply forward of a request to `node`: its last reply, or `refusal` of one of the
// standalone text, "failed to reach peer node: {}", "invalid response from peer: {}" and
// "peer returned no message".
boost::asio::awaitable<ServerMessage> forward_client_request(daemon::server::PeerForwarder* cluster, const Uuid& node,
                                                             const ClientMessage& request, const ForgeKindTexts& texts,
                                                             daemon::server::RefusalReply refusal);

// One routed account request: the account's host list from `lookup` (its error answered
// through `refusal`), then served here by `local` or forwarded to the serving node.
struct ForgeRoute {
  const ForgeKindTexts& texts;
  const ForgeNodes& nodes;
  std::function<Result<std::vector<Uuid>>(const Uuid& account_id)> lookup;
  daemon::server::RefusalReply refusal;
  std::function<boost::asio::awaitable<ServerMessage>()> local;
};
boost::asio::awaitable<ServerMessage> route_forge_request(const ForgeRoute& route, const ClientMessage& request,
                                                          std::optional<Uuid> account_id);

}  // namespace wendro::forge
