#pragma once
// `wendro clients ls`: the identified clients (apps and command-line clients that named their
// kind when they signed in) connected to a node, another node or every connected node, then the
// cluster's nodes: the ids that the log commands take.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::client {

bool is_clients_command(const cli::Matches& command);
// The clients of the connected node, of `node`, or of every connected node with `all`, then
// the cluster's nodes.
Task<Result<void>> run_clients_ls(DaemonConnection& connection, std::optional<Uuid> node, bool all,
                                  const Console& console);
Task<Result<void>> run_clients_command(const cli::Matches& command, DaemonConnection& connection,
                                       const Console& console);

// The node's name in the status, else its id.
std::string node_display_name(const ClusterInfo& cluster, const Uuid& node);
struct NodeTarget {
  Uuid id;
  std::string name;
  bool operator==(const NodeTarget&) const = default;
};
// The nodes a cluster-wide question goes to: the one `reference` names, else this node and
// every connected peer in the status's order, each with its display name.
Result<std::vector<NodeTarget>> node_targets(const ClusterInfo& cluster, const std::optional<std::string>& reference);

// An empty line, "Cluster Nodes", its rule and one row per node, the connected one first.
std::string cluster_nodes_text(const ClusterInfo& cluster);
void print_cluster_nodes(const ClusterInfo& cluster, const Console& console);

}  // namespace wendro::client
