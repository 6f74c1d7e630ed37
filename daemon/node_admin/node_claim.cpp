/*
 * Builds and signs the text that ties an account to this node's endpoint key at a given time. The
 * request handler checks that this node may answer, gathers configuration, time and host name, and
 * passes them to the builder. The builder checks account and tunnel before it signs, so a refused
 * request yields an error reply and no signature.
 */
#include "daemon/node_admin/node_claim.hpp"

#include <algorithm>
#include <chrono>

#include "daemon/node_admin/services.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::node_admin {
namespace {

// The limited alphabet keeps line feeds out of the signed text, where one would start an extra
// line; "a-b_1" passes, "a b" does not.
bool valid_claim_account(std::string_view account) {
  if (account == "*") return true;
  if (account.empty() || account.size() > 128) return false;
  return std::all_of(account.begin(), account.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The display name, else the host's own name without its domain, else nothing.
std::string claim_node_name(const config::DaemonConfig& config, const std::optional<std::string>& host_name) {
  if (config.display_name && !config.display_name->empty()) return *config.display_name;
  if (!host_name) return {};
  // "node7.example.org" gives "node7"; a name without a dot is kept whole.
  return host_name->substr(0, host_name->find('.'));
}

}  // namespace

// These exact bytes are what gets signed, so changing a label, the order or a line feed makes
// signatures fail against a checker that expects the present form.
std::string node_claim_text(std::string_view account, std::string_view endpoint_id, std::int64_t issued_at) {
  std::string text = "wendro-node-claim/1\naccount:";
  text.append(account);
  text.append("\nendpoint:");
  text.append(endpoint_id);
  text.append("\nissued:");
  text.append(std::to_string(issued_at));
  return text;
}

// The reply repeats the account, endpoint and time that were signed, so the text can be rebuilt
// from it; node_id and node_name are not part of that text.
ServerMessage build_node_claim(const config::DaemonConfig& config, const identity::IdentityKeyPair& endpoint_key,
                               std::string_view account, std::int64_t issued_at,
                               const std::optional<std::string>& host_name) {
  if (!valid_claim_account(account))
    return server::error_reply("SignNodeClaim: account must be 1 to 128 letters, digits, '_' or '-', or '*'");
  if (!config.tunnel || !config.tunnel->enabled)
    return server::error_reply("SignNodeClaim: Wendro Tunnel is not enabled on this node, so the web relay cannot reach it");
  const std::string endpoint_id = identity::public_key_hex(endpoint_key);
  const std::string text = node_claim_text(account, endpoint_id, issued_at);
  const auto signature = identity::sign_with_identity(
      endpoint_key, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  server_message::NodeClaim claim;
  if (config.cluster) claim.node_id = config.cluster->node_id;
  claim.node_name = claim_node_name(config, host_name);
  claim.account = std::string(account);
  claim.endpoint_id = endpoint_id;
  claim.issued_at = issued_at;
  claim.signature = base64::encode(std::span<const std::uint8_t>(signature));
  return ServerMessage::make(std::move(claim));
}

std::vector<ServerMessage> handle_sign_node_claim(const NodeAdminServices& services, const client_message::SignNodeClaim& request) {
  if (request.node_id && !services.cluster)
    return {server::error_reply("SignNodeClaim: cannot route SignNodeClaim to an explicit node while this daemon is not clustered")};
  // The key is dereferenced below, so this check must come first.
  if (!services.endpoint_key) return {server::error_reply("SignNodeClaim: this node has no identity key")};
  const auto config = services.config ? services.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  // Whole seconds, the unit of the "issued:" line.
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(Clock::real().now_system().time_since_epoch()).count();
  const auto host_name = services.host_name ? services.host_name() : std::nullopt;
  return {build_node_claim(*config, *services.endpoint_key, request.account, issued, host_name)};
}

}  // namespace wendro::daemon::node_admin
