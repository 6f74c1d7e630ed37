#include "daemon/cluster_bridge/replication/ssh_replication.hpp"

#include "cluster/replication/replicator.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/peer_message/replication_ssh.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

// The stored record to every peer as `Upsert`; none when it is gone, a WARN when it does not load.
template <class Upsert, class Load>
asio::awaitable<void> replicate_stored(const SshReplication& r, const Load& load, Uuid id, std::string_view load_failed) {
  if (r.node && load && r.blocking) {
    auto loaded = co_await run_blocking(*r.blocking, [&] { return load(id); });
    if (!loaded) {
      const std::string error = loaded.error().to_string();
      server_log().warn(load_failed, {kv("id", id.to_string()), kv("error", error)});
    } else if (*loaded) {
      PeerMessage upsert = PeerMessage::make(Upsert{std::move(**loaded)});
      co_await r.node->replicator().apply_local_mutation(std::move(upsert));
    }
  }
  if (r.ssh_changed) r.ssh_changed();
}

asio::awaitable<void> replicate_removal(const SshReplication& r, PeerMessage removal) {
  if (r.node) co_await r.node->replicator().apply_local_mutation(std::move(removal));
  if (r.ssh_changed) r.ssh_changed();
}

}  // namespace

asio::awaitable<void> replicate_ssh_connection(const SshReplication& r, Uuid id) {
  co_await replicate_stored<pm::SshConnectionUpserted>(r, r.load_connection, id,
                                                       "failed to load ssh connection record for replication");
}

asio::awaitable<void> replicate_ssh_credential(const SshReplication& r, Uuid id) {
  co_await replicate_stored<pm::SshCredentialUpserted>(r, r.load_credential, id,
                                                       "failed to load ssh credential record for replication");
}

asio::awaitable<void> replicate_ssh_connection_removed(const SshReplication& r, Uuid id) {
  PeerMessage removal = PeerMessage::make(pm::SshConnectionRemoved{id});
  co_await replicate_removal(r, std::move(removal));
}

asio::awaitable<void> replicate_ssh_credential_removed(const SshReplication& r, Uuid id) {
  PeerMessage removal = PeerMessage::make(pm::SshCredentialRemoved{id});
  co_await replicate_removal(r, std::move(removal));
}

}  // namespace wendro::daemon::cluster_bridge
