#pragma once
// `wendro plugin`: inspect a source, install it after showing what it contributes, list,
// update, enable, disable and remove plugins cluster-wide, and read one node's status and logs,
// render a view or run a background command there. Each subcommand sends plugin requests on one
// connection and prints what came back; a `plugin_error` is the command's failure.

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/plugin/plugin_record.hpp"

namespace wendro::client {

bool is_plugin_command(const cli::Matches& command);

Task<Result<void>> run_plugin_subcommand(const cli::Matches& command, DaemonConnection& connection, const Console& console);

// A source as a user writes it: a git address (a URL with "://", or user@host:path) or a folder
// of the connected node (made absolute here).
PluginSource plugin_source_of(std::string_view text, const Uuid& connected_node);

}  // namespace wendro::client
