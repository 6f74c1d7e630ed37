#pragma once
// SSH connections and the vault's credentials are rows of every node's database: a record a
// client saves or deletes here goes to the peers, which store it as it is stored here (its
// secrets sealed under the cluster's vault key), and this node's own listeners are told that the
// SSH records changed.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

struct SshReplication {
  std::shared_ptr<cluster::ClusterNode> node;  // none: standalone, nothing goes to peers
  // The stored row (run on `blocking`); none: this node keeps no database.
  std::function<Result<std::optional<SshConnectionRecord>>(const Uuid&)> load_connection;
  std::function<Result<std::optional<SshCredentialRecord>>(const Uuid&)> load_credential;
  boost::asio::thread_pool* blocking = nullptr;
  std::function<void()> ssh_changed;  // empty: nobody listens
};

// After a save: the stored row to every peer (none when it is gone already, a WARN when it does
// not load), then `ssh_changed`.
boost::asio::awaitable<void> replicate_ssh_connection(const SshReplication& replication, Uuid id);
// After a delete: the removal to every peer, then `ssh_changed`.
boost::asio::awaitable<void> replicate_ssh_connection_removed(const SshReplication& replication, Uuid id);
// The same two for a vault credential.
boost::asio::awaitable<void> replicate_ssh_credential(const SshReplication& replication, Uuid id);
boost::asio::awaitable<void> replicate_ssh_credential_removed(const SshReplication& replication, Uuid id);

}  // namespace wendro::daemon::cluster_bridge
