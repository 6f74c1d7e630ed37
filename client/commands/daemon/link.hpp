#pragma once
// `wendro daemon link`: asks the node for a claim signed with its tunnel key and prints the
// one-time link that adds the node to an account at the web service. It makes its own
// connection with the node's admin token (the typed one, the profile's, else the local
// daemon's config.toml).

#include <optional>
#include <string>
#include <string_view>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/cli/root_options.hpp"
#include "client/connection/target.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/error.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/config/local_daemon.hpp"
#include "util/toml/document.hpp"

namespace wendro::client {

// The typed token, else the profile's, else host, port and token from the local config.toml.
Result<ConnectionTarget> resolve_admin_target(const RootOptions& root, ConnectionTarget target);

// The base address with blanks and trailing "/" removed: https, or plain http to a loopback
// host; no query or fragment. Errors end with the value as typed.
Result<std::string> validate_cloud_base_url(std::string_view typed);

// base + "/account/link-node#claim=" + the claim document in URL-safe base64.
std::string encode_node_claim(const std::string& base, const server_message::NodeClaim& claim);

// On an open connection: validates --cloud (before anything is sent), asks for the claim and
// prints the link with its explanation.
Task<Result<void>> link_on_connection(DaemonConnection& connection, const cli::Matches& command, const Console& console);

Task<Result<void>> run_daemon_link(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client
