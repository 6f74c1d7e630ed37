#pragma once
// The forge side of the cluster: one relay task per forge kind carrying each stored
// credential change to the other linked nodes of the account's host list, the catch-up a
// peer gets when its link comes up, what a received account list or credential does here,
// and the publication of a kind's account list after a local save or delete. Only a
// clustered daemon runs any of it; credentials travel only over the authenticated peer link
// and never appear in a log line.

#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/forge/cluster/peers.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "protocol/peer_message/peer_message.hpp"

namespace wendro::forge {

class GithubService;
class GitlabService;
class AzureDevopsService;

struct ForgeServices {
  std::shared_ptr<GithubService> github;
  std::shared_ptr<AzureDevopsService> azure_devops;
  std::shared_ptr<GitlabService> gitlab;
};

// The message that carries one stored credential (its secret copied whole) to a peer of the
// account's host list.
PeerMessage forge_secret_relay_message(const CredentialUpdate& update);

// Gives every service the peer links (its list edits then publish, its credentials relay).
void join_forge_peers(const ForgeServices& services, std::shared_ptr<const ForgePeers> peers);

// Until the channel closes or `stop` is stopped: each update sent to the other linked nodes of
// its host list, in order; a lag is logged once with how many were lost (the catch-up repairs
// them).
boost::asio::awaitable<void> run_forge_secret_relay(daemon::Broadcast<CredentialUpdate>::Receiver updates,
                                                    std::shared_ptr<const ForgePeers> peers, daemon::server::WaitStop stop);
// One relay per kind, in the order GitHub, Azure DevOps, GitLab; each relay's stop is returned
// for the owner of the peer links to stop with them.
std::vector<daemon::server::WaitStop> start_forge_secret_relays(boost::asio::any_io_executor executor,
                                                                const ForgeServices& services,
                                                                std::shared_ptr<const ForgePeers> peers);

// A peer's link came up: every credential it may hold, sent one after the other.
boost::asio::awaitable<void> catch_up_forge_peer(ForgeServices services, std::shared_ptr<const ForgePeers> peers, Uuid peer);

// A `sync_*_config` or `sync_forge_secret` from a peer, applied here (logged, never answered).
boost::asio::awaitable<void> receive_forge_peer_message(ForgeServices services, Uuid peer, PeerMessage message);

// A kind's list sent to every linked peer; nothing on a standalone daemon.
boost::asio::awaitable<void> publish_forge_accounts(std::shared_ptr<const ForgePeers> peers, PeerMessage list);

}  // namespace wendro::forge
