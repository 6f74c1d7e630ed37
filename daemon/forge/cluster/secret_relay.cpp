#include "daemon/forge/cluster/secret_relay.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;
using log::kv;

const log::Log& forge_sync_log() {
  static const log::Log log("wendro_daemon::forge::core");
  return log;
}

PeerMessage forge_secret_relay_message(const CredentialUpdate& update) {
  return PeerMessage::make(pm::SyncForgeSecret{update.kind, update.account_id, update.updated_at, rec::AnyJson{update.secret}});
}

namespace {

void warn_send_failure(const Uuid& peer, const Uuid& account, const Error& error) {
  forge_sync_log().warn("failed to send a forge secret to a host-list peer",
                        {kv("peer", peer.to_string()), kv("account_id", account.to_string()), kv("error", error.to_string())});
}


template <class K, class Service>
void add_updates_for(std::vector<CredentialUpdate>& out, const std::shared_ptr<Service>& service, const Uuid& peer) {
  if (!service) return;
  auto updates = credential_updates_for_peer<K>(*service->deps().config, peer);
  for (auto& u : updates) out.push_back(std::move(u));
}

}  // namespace

void join_forge_peers(const ForgeServices& services, std::shared_ptr<const ForgePeers> peers) {
  if (services.github) services.github->nodes().join_peers(peers);
  if (services.azure_devops) services.azure_devops->nodes().join_peers(peers);
  if (services.gitlab) services.gitlab->nodes().join_peers(peers);
}

asio::awaitable<void> run_forge_secret_relay(daemon::Broadcast<CredentialUpdate>::Receiver updates,
                                             std::shared_ptr<const ForgePeers> peers, daemon::server::WaitStop stop) {
  using Kind = daemon::Broadcast<CredentialUpdate>::Received::Kind;
  auto rx = std::make_shared<daemon::Broadcast<CredentialUpdate>::Receiver>(std::move(updates));
  daemon::server::BroadcastWaiter<CredentialUpdate> waiter(rx, std::move(stop));
  while (auto got = co_await waiter.next()) {
    if (got->kind == Kind::closed) co_return;
    if (got->kind == Kind::lagged) {
      forge_sync_log().warn("forge secret relay lagged; peers catch up on their next link", {kv("skipped", got->skipped)});
      continue;
    }
    if (got->kind != Kind::message || !got->message) continue;
    const CredentialUpdate update = std::move(*got->message);
    for (const auto& node : update.hosts) {
      if (node == peers->local_node_id || !peers->is_peer_linked(node)) continue;
      PeerMessage message = forge_secret_relay_message(update);
      auto sent = co_await peers->send_critical(node, std::move(message));
      if (!sent) warn_send_failure(node, update.account_id, sent.error());
    }
  }
}

std::vector<daemon::server::WaitStop> start_forge_secret_relays(asio::any_io_executor executor,
                                                                const ForgeServices& services,
                                                                std::shared_ptr<const ForgePeers> peers) {
  std::vector<daemon::server::WaitStop> stops;
  auto start = [&](const ForgeNodes& nodes) {
    // One stop per relay: a waiter's wake-up slot is its own.
    daemon::server::WaitStop stop;
    stops.push_back(stop);
    daemon::spawn_logged(executor, "forge secret relay",
                         run_forge_secret_relay(nodes.secret_updates().subscribe(), peers, std::move(stop)));
  };
  if (services.github) start(services.github->nodes());
  if (services.azure_devops) start(services.azure_devops->nodes());
  if (services.gitlab) start(services.gitlab->nodes());
  return stops;
}

asio::awaitable<void> catch_up_forge_peer(ForgeServices services, std::shared_ptr<const ForgePeers> peers, Uuid peer) {
  if (!peers) co_return;
  boost::asio::thread_pool* pool = services.github ? services.github->deps().blocking : nullptr;
  std::vector<CredentialUpdate> updates;
  auto gather = [&] {
    add_updates_for<GithubForge>(updates, services.github, peer);
    add_updates_for<AzureDevopsForge>(updates, services.azure_devops, peer);
    add_updates_for<GitlabForge>(updates, services.gitlab, peer);
    return true;
  };
  if (pool)
    (void)co_await run_blocking(*pool, gather);
  else
    gather();
  for (const auto& update : updates) {
    PeerMessage message = forge_secret_relay_message(update);
    auto sent = co_await peers->send_critical(peer, std::move(message));
    if (!sent) warn_send_failure(peer, update.account_id, sent.error());
  }
}


asio::awaitable<void> publish_forge_accounts(std::shared_ptr<const ForgePeers> peers, PeerMessage list) {
  if (!peers || !peers->broadcast_to_peers) co_return;
  co_await peers->broadcast_to_peers(std::move(list));
}

}  // namespace wendro::forge
