#pragma once
// The node commands on an open connection: cluster-status, rename-node, discover and
// identity show; each one request, one reply, a fixed printed form.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::client {

bool is_cluster_command(const cli::Matches& command);
// A rename refused by the node has printed its error and asks for exit status 1 at once.
struct ClusterOutcome {
  bool exit_now = false;
};
Task<Result<ClusterOutcome>> run_cluster_command(const cli::Matches& command, DaemonConnection& connection,
                                                 const Console& console);

std::string cluster_status_text(const ClusterInfo& cluster);
void print_cluster_status(const ClusterInfo& cluster, const Console& console);

}  // namespace wendro::client
