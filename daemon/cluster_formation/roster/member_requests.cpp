/*
 * Serves the requests that admit or revoke a cluster member by its identity key. Each parses the
 * key, refuses cases that concern this node itself, then awaits the signed change before writing
 * the audit entry and the reply. A revocation has two more parts: it must first find which node id
 * the key belongs to, and it ends with a token rotation that excludes that node, adding a second
 * reply.
 */
#include "daemon/cluster_formation/roster/member_requests.hpp"

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/removal/node_removal.hpp"
#include "daemon/cluster_formation/roster/requests.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBadIdentity = "Identity must be 64 lowercase hexadecimal characters.";

std::vector<ServerMessage> ack(std::string_view action, bool ok, std::string message) {
  return {ServerMessage::make(server_message::ClusterActionAck{std::string(action), ok, std::move(message)})};
}

}  // namespace

asio::awaitable<std::optional<std::vector<ServerMessage>>> admit_member(const FormationServices& services,
                                                                        client_message::AdmitMember request) {
  constexpr std::string_view kAction = "admit_member";
  auto node = services.running_node();
  if (!node) co_return std::nullopt;
  auto key = identity::parse_identity_hex(request.identity);
  if (!key) co_return ack(kAction, false, std::string(kBadIdentity));
  // Checks id and key separately, so this node's key under a foreign id is refused as well as its
  // id with a foreign key. A nil id gets the same answer.
  if (request.node_id.is_nil() || request.node_id == node->node_id() || key->key == node->transport().identity_key())
    co_return ack(kAction, false, "This node is always a member of its own cluster.");
  co_await set_member_admission(node, request.node_id, key->key, true);
  services.audit_log.write("cluster_member_admitted", std::nullopt, request.node_id.to_string() + " " + request.identity);
  co_return ack(kAction, true,
                fmt::format("Admitted {} as node {}.", identity::identity_fingerprint(key->key), request.node_id.to_string()));
}

asio::awaitable<std::optional<std::vector<ServerMessage>>> revoke_member(const FormationServices& services,
                                                                         client_message::RevokeMember request) {
  constexpr std::string_view kAction = "revoke_member";
  auto node = services.running_node();
  if (!node) co_return std::nullopt;
  auto key = identity::parse_identity_hex(request.identity);
  if (!key) co_return ack(kAction, false, std::string(kBadIdentity));
  auto& transport = node->transport();
  // Stops before the lookup, so this node can't end up as the excluded node of its own token
  // rotation.
  if (key->key == transport.identity_key())
    co_return ack(kAction, false, "This node cannot revoke itself here; remove it from the cluster instead.");
  std::optional<Uuid> target;
  // Records hold the identity as text, so the request's text is compared and not the parsed key;
  // the first match decides the node.
  for (const auto& record : transport.member_records())
    if (record.identity == request.identity) {
      target = record.node_id;
      break;
    }
  // Reaches a node whose key is pinned by the transport but appears in no membership record.
  if (!target) target = transport.node_pinned_to(key->key);
  if (!target) co_return ack(kAction, false, "No cluster node has this identity.");
  co_await set_member_admission(node, *target, key->key, false);
  services.audit_log.write("cluster_member_revoked", std::nullopt, target->to_string() + " " + request.identity);
  auto replies =
      ack(kAction, true, fmt::format("Revoked {} (node {}).", identity::identity_fingerprint(key->key), target->to_string()));
  std::vector<Uuid> exclude{*target};
  // The acknowledgement above is already made, so if the rotation fails the client sees a
  // successful revocation followed by an error. The rotation also drops the node from the roster
  // and forgets its link.
  auto rotated = co_await rotate_cluster_token(services, std::move(exclude));
  replies.push_back(std::move(rotated));
  co_return replies;
}

}  // namespace wendro::daemon::cluster_formation
