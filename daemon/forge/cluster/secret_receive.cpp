// The receiving side of the forge relay: account lists and secrets a peer sends
// (daemon/forge/cluster/secret_relay.cpp sends them).
#include "daemon/forge/cluster/secret_relay.hpp"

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

namespace {

ServerMessage accounts_reply(GithubForge, std::vector<GithubAccountConfig> accounts) {
  return ServerMessage::make(sm::GithubAccounts{std::move(accounts)});
}
ServerMessage accounts_reply(GitlabForge, std::vector<GitlabAccountConfig> accounts) {
  return ServerMessage::make(sm::GitlabAccounts{std::move(accounts)});
}
ServerMessage accounts_reply(AzureDevopsForge, std::vector<AzureDevopsAccountConfig> accounts) {
  return ServerMessage::make(sm::AzureDevopsAccounts{std::move(accounts)});
}

std::string_view kind_text(ForgeKind kind) {
  switch (kind) {
    case ForgeKind::Github: return "github";
    case ForgeKind::AzureDevops: return "azure_devops";
    case ForgeKind::Gitlab: return "gitlab";
  }
  return "unknown";
}

template <class K, class Service>
asio::awaitable<void> receive_list(std::shared_ptr<Service> service, Uuid peer, typename K::Shared shared) {
  std::vector<Uuid> changed;
  auto applied = co_await run_blocking(*service->deps().blocking, [&] {
    return apply_synced_account_list<K>(*service->deps().config, service->deps().save_config, service->nodes(), peer,
                                        std::move(shared), &changed);
  });
  if (!applied) {
    forge_sync_log().warn(fmt::format("could not apply the synced {} account list", K::name),
                          {kv("peer", peer.to_string()), kv("error", applied.error().to_string())});
    co_return;
  }
  if (*applied != SyncedList::applied) {
    forge_sync_log().debug(fmt::format("synced {} account list not applied", K::name),
                           {kv("peer", peer.to_string()), kv("stale", *applied == SyncedList::stale)});
    co_return;
  }
  forge_sync_log().info(fmt::format("applied the synced {} account list", K::name), {kv("peer", peer.to_string())});
  for (const auto& id : changed) service->poll_soon(id);
  // This node's clients see the list as a local edit.
  auto list = shared_forge_accounts<K>(*service->deps().config);
  if (service->deps().broadcast) service->deps().broadcast(accounts_reply(K{}, std::move(list.accounts)));
}

template <class K, class Service>
asio::awaitable<void> receive_secret(std::shared_ptr<Service> service, Uuid peer, pm::SyncForgeSecret secret) {
  const Uuid id = secret.account_id;
  auto accepted = co_await run_blocking(*service->deps().blocking, [&] {
    return accept_synced_credential<K>(*service->deps().config, service->deps().save_config, service->nodes().local_node_id(),
                                       id, secret.updated_at, secret.secret.value);
  });
  const std::string who = peer.to_string(), account = id.to_string();
  const std::string_view kind = kind_text(K::kind);
  if (!accepted) {
    forge_sync_log().warn("refused a synced forge secret", {kv("peer", who), kv("account_id", account), kv("kind", kind),
                                                            kv("error", accepted.error().to_string())});
    co_return;
  }
  if (*accepted == SyncedCredential::ignored) {
    forge_sync_log().debug("ignored a synced forge secret", {kv("peer", who), kv("account_id", account), kv("kind", kind)});
    co_return;
  }
  forge_sync_log().info("stored a synced forge secret", {kv("peer", who), kv("account_id", account), kv("kind", kind)});
  service->credential_synced(id);
}

}  // namespace

asio::awaitable<void> receive_forge_peer_message(ForgeServices services, Uuid peer, PeerMessage message) {
  if (auto* list = message.get<pm::SyncGithubConfig>()) {
    SharedGithubConfig config = std::move(list->config);
    if (services.github) co_await receive_list<GithubForge>(services.github, peer, std::move(config));
  } else if (auto* list = message.get<pm::SyncAzureDevopsConfig>()) {
    SharedAzureDevopsConfig config = std::move(list->config);
    if (services.azure_devops) co_await receive_list<AzureDevopsForge>(services.azure_devops, peer, std::move(config));
  } else if (auto* list = message.get<pm::SyncGitlabConfig>()) {
    SharedGitlabConfig config = std::move(list->config);
    if (services.gitlab) co_await receive_list<GitlabForge>(services.gitlab, peer, std::move(config));
  } else if (auto* received = message.get<pm::SyncForgeSecret>()) {
    pm::SyncForgeSecret secret = std::move(*received);
    switch (secret.kind) {
      case ForgeKind::Github:
        if (services.github) co_await receive_secret<GithubForge>(services.github, peer, std::move(secret));
        break;
      case ForgeKind::AzureDevops:
        if (services.azure_devops) co_await receive_secret<AzureDevopsForge>(services.azure_devops, peer, std::move(secret));
        break;
      case ForgeKind::Gitlab:
        if (services.gitlab) co_await receive_secret<GitlabForge>(services.gitlab, peer, std::move(secret));
        break;
    }
  }
}

}  // namespace wendro::forge
