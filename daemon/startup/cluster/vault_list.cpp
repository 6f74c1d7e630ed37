/*
 * Carries the notes vault list between this node and its peers. Outgoing lists are built per peer
 * from a config snapshot, so two peers may get different lists from the same config. An incoming
 * list is merged into a copy of the config under the writer mutex, then installed, saved and
 * reported through a callback. Sending takes no lock, as a snapshot does not change once it is
 * published.
 */
#include "daemon/startup/cluster/vault_list.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "protocol/peer_message/config_sync.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::notes");
  return l;
}

}  // namespace

PeerMessage vault_list_message(const config::DaemonConfig& config, const Uuid& peer) {
  return PeerMessage::make(peer_message::SyncVaults{config::shared_vaults_for_peer(config, peer.to_string())});
}

// The node and the snapshot are taken by value, so both stay alive while the send is suspended.
// Without a node or a config there is nothing to send, and the call ends quietly.
asio::awaitable<void> send_vault_list_to_peer(std::shared_ptr<cluster::ClusterNode> node, config::ConfigSnapshot config,
                                              Uuid peer) {
  if (!node || !config) co_return;
  PeerMessage message = vault_list_message(*config, peer);
  auto sent = co_await node->transport().send_critical(peer, std::move(message));
  if (!sent)
    log().warn("notes: could not send the vault list to a peer", {kv("peer", peer.to_string()), kv("error", sent.error().to_string())});
}

asio::awaitable<void> send_vault_list_to_peers(std::shared_ptr<cluster::ClusterNode> node, config::ConfigSnapshot config) {
  if (!node || !config) co_return;
  // All peers are served from the same snapshot; a config change made during the loop does not
  // reach the later ones through this call.
  for (const Uuid& peer : node->transport().linked_peers()) co_await send_vault_list_to_peer(node, config, peer);
}

void take_peer_vaults(config::SharedConfig& shared, const std::function<Result<void>(const config::DaemonConfig&)>& save,
                      const Uuid& from, const SharedVaults& received, const std::function<void()>& changed) {
  {
    // Held from reading the snapshot through the save, so that no other writer's change is lost
    // between the copy and the replace, and saves reach the disk in the order of the installs.
    std::lock_guard writer(shared.writer_mutex());
    config::DaemonConfig next = *shared.snapshot();
    // A list that brings no change leaves early: nothing is replaced or saved, and `changed` does
    // not run.
    if (!config::apply_shared_vaults(next, received, from.to_string())) return;
    // Credentials of a vault this node was left out of go with the change.
    (void)config::strip_out_of_scope_vault_s3(next);
    auto installed = std::make_shared<const config::DaemonConfig>(std::move(next));
    // Installed before the save: when the save fails, the new list still applies in memory, the
    // error is logged and `changed` still runs.
    shared.replace(installed);
    if (save)
      if (auto saved = save(*installed); !saved)
        log().error("notes: could not save the vault list a peer sent",
                    {kv("peer", from.to_string()), kv("error", saved.error().to_string())});
  }
  log().info("notes: took the vault list of a peer", {kv("peer", from.to_string())});
  // Runs after the writer mutex is released, so the callback may itself change the config without
  // blocking on this thread's own lock.
  if (changed) changed();
}

}  // namespace wendro::daemon
