#include "daemon/cluster_bridge/membership/vault_key.hpp"

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/replication/replicator.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/config/live_targets.hpp"
#include "protocol/peer_message/replication_ssh.hpp"
#include "util/crypto/secure.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

std::optional<VaultKeyAdoption> adopt_vault_key(config::DaemonConfig& config, const std::string& offered,
                                                const std::optional<Uuid>& offered_owner, const Uuid& self) {
  if (offered.empty() || !offered_owner) return std::nullopt;
  const Uuid current_owner = config.ssh_secret_key_owner.value_or(self);
  if (config.ssh_secret_key == offered || !(*offered_owner < current_owner)) return std::nullopt;
  VaultKeyAdoption adoption{.old_key = config.ssh_secret_key.value_or(""), .new_key = offered};
  config.ssh_secret_key = offered;
  config.ssh_secret_key_owner = *offered_owner;
  bridge_log().info("adopting lower-node-id peer's SSH vault key",
                    {kv("incoming_owner", offered_owner->to_string()), kv("current_owner", current_owner.to_string())});
  return adoption;
}

asio::awaitable<void> reseal_vault_after_adoption(ClusterBridge& services, VaultKeyAdoption adoption) {
  if (!services.blocking) co_return;
  if (!adoption.old_key.empty() && services.reseal_ssh_vault) {
    auto resealed =
        co_await run_blocking(*services.blocking, [&] { return services.reseal_ssh_vault(adoption.old_key, adoption.new_key); });
    if (!resealed)
      bridge_log().error("failed to re-encrypt SSH vault under adopted cluster key", {kv("error", resealed.error().to_string())});
  }
  crypto::secure_zero(adoption.old_key);
  crypto::secure_zero(adoption.new_key);
  auto& replicator = services.node->replicator();
  if (services.load_ssh_credentials) {
    auto credentials = co_await run_blocking(*services.blocking, [&] { return services.load_ssh_credentials(); });
    if (!credentials)
      bridge_log().warn("failed to reload ssh credentials after key adoption", {kv("error", credentials.error().to_string())});
    else
      for (auto& record : *credentials) {
        PeerMessage upsert = PeerMessage::make(pm::SshCredentialUpserted{std::move(record)});
        co_await replicator.apply_local_mutation(std::move(upsert));
      }
  }
  if (services.load_ssh_connections) {
    auto connections = co_await run_blocking(*services.blocking, [&] { return services.load_ssh_connections(); });
    if (!connections)
      bridge_log().warn("failed to reload ssh connections after key adoption", {kv("error", connections.error().to_string())});
    else
      for (auto& record : *connections) {
        PeerMessage upsert = PeerMessage::make(pm::SshConnectionUpserted{std::move(record)});
        co_await replicator.apply_local_mutation(std::move(upsert));
      }
  }
  // Once, also when a reload failed: the listeners read the records again.
  if (services.ssh_changed) services.ssh_changed();
}

}  // namespace wendro::daemon::cluster_bridge
