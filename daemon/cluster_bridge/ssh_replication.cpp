#include "daemon/cluster_bridge/ssh_replication.hpp"

#include "daemon/core/logging.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const Log& server_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

}  // namespace

asio::awaitable<void> replicate_ssh_connection(const SshReplication& r, Uuid id) {
  if (r.node && r.load_connection && r.blocking) {
    auto loaded = co_await run_blocking(*r.blocking, [&] { return r.load_connection(id); });
    if (!loaded) {
      const std::string error = loaded.error().to_string();
      server_log().warn("failed to load ssh connection record for replication", {kv("id", id.to_string()), kv("error", error)});
    } else if (*loaded) {
      PeerMessage upsert = PeerMessage::make(pm::SshConnectionUpserted{std::move(**loaded)});
      co_await r.node->replicator().apply_local_mutation(std::move(upsert));
    }
  }
  if (r.ssh_changed) r.ssh_changed();
}

asio::awaitable<void> replicate_ssh_connection_removed(const SshReplication& r, Uuid id) {
  if (r.node) {
    PeerMessage removal = PeerMessage::make(pm::SshConnectionRemoved{id});
    co_await r.node->replicator().apply_local_mutation(std::move(removal));
  }
  if (r.ssh_changed) r.ssh_changed();
}

}  // namespace wendro::daemon::cluster_bridge
