#pragma once
// The claim a node signs so that a web relay lets an account reach it: four lines binding the
// account to the node's tunnel endpoint at an issue time, signed with the endpoint's key (the
// node's identity key). The relay that checks it is not ours.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::node_admin {

// "wendro-node-claim/1", "account:<account>", "endpoint:<id>", "issued:<seconds>", joined by
// line feeds, none after the last.
std::string node_claim_text(std::string_view account, std::string_view endpoint_id, std::int64_t issued_at);

// The `node_claim` reply, or an `error` reply when the account is not "*" or 1 to 128 letters,
// digits, '_' or '-', or when the tunnel is not enabled here. `host_name` names the node when the
// configuration gives no display name (its first label only).
ServerMessage build_node_claim(const config::DaemonConfig& config, const identity::IdentityKeyPair& endpoint_key,
                               std::string_view account, std::int64_t issued_at,
                               const std::optional<std::string>& host_name);

struct NodeAdminServices;

// The `sign_node_claim` request as this node serves it (the router carries one that names
// another node of the cluster there): signed with this node's key at the current time. A
// standalone node refuses any request that names a node, its own included, rather than sign
// for it.
std::vector<ServerMessage> handle_sign_node_claim(const NodeAdminServices& services, const client_message::SignNodeClaim& request);

}  // namespace wendro::daemon::node_admin
