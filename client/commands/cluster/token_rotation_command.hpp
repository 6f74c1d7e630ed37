#pragma once
// `wendro node rotate-token`: replace the cluster token on every node, after a confirmation
// unless --yes; `--exclude` nodes are revoked and leave the cluster.

#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/commands/cluster/member_commands.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::client {

// Node ids typed as a list: items trimmed, blank ones skipped; "invalid node id <text>: must be
// a UUID" for any other.
Result<std::vector<Uuid>> parse_node_id_list(const std::vector<std::string>& items);

// The nodes that took the new token, then those still to take it and those revoked, each
// under its heading only when it has any.
std::string token_rotation_text(const server_message::ClusterTokenRotated& reply);

bool is_rotate_token_command(const cli::Matches& command);
Task<Result<void>> run_rotate_token_command(const cli::Matches& command, DaemonConnection& connection,
                                            const Console& console, LineReader read_line = read_stdin_line);

}  // namespace wendro::client
