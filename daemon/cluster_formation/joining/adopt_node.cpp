/*
 * Makes a remote daemon a member of this node's cluster and hands the outcome to a callback. The
 * request is first settled into an expected identity, an advertise address and a cluster token;
 * the probe then has the remote join, and only after its success is this node's configuration
 * changed. From there a node that runs alone schedules a restart, while a clustered one updates
 * its running transport, dials the new member and broadcasts the changed configuration. Refusals
 * are delivered as negative acknowledgements, so an error returned by the coroutine comes from the
 * delivery itself.
 */
#include "daemon/cluster_formation/joining/adopt_node.hpp"

#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/cluster_formation/joining/adoption_probe.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/net/address_text.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

const Log& adopt_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

ServerMessage ack(bool ok, std::string message) {
  return ServerMessage::make(server_message::ClusterActionAck{"adopt_node", ok, std::move(message)});
}

// Lower-cased ASCII letters, then 64 hexadecimal characters; none when blank.
Result<std::optional<identity::NodeIdentity>> expected_identity_of(const std::optional<std::string>& text) {
  // No text and blank text both mean that the user expects no particular identity; only other text
  // that does not parse is refused.
  if (!text) return std::optional<identity::NodeIdentity>{};
  const std::string hex = text::ascii_lower(text::trim_unicode_space(*text));
  if (hex.empty()) return std::optional<identity::NodeIdentity>{};
  auto parsed = identity::parse_identity_hex(hex);
  if (!parsed) return fail("Node identity must be 64 hexadecimal characters.");
  return std::optional<identity::NodeIdentity>(*parsed);
}

// 32 random bytes as 64 lowercase hexadecimal characters.
Result<std::string> new_cluster_token() {
  auto bytes = crypto::random_array<32>();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return crypto::hex32(*bytes);
}

}  // namespace

asio::awaitable<Result<void>> adopt_node(const FormationServices& services, client_message::AdoptNode request,
                                         const std::function<Result<void>(const ServerMessage&)>& deliver) {
  adopt_log().info("adopt_node: adopting remote node", {kv("remote_ip", request.remote_ip), kv("remote_port", request.remote_port)});
  auto expected = expected_identity_of(request.expected_identity);
  if (!expected) co_return deliver(ack(false, expected.error().message()));

  // Used for the settings sent to the remote. The configuration may change while the probe waits,
  // so the edit further down starts from a fresh copy, not from this snapshot.
  const config::ConfigSnapshot before = services.config->snapshot();
  const std::uint16_t peer_port = before->cluster ? before->cluster->peer_port : config::kDefaultPeerPort;
  const std::vector<std::string> stored = before->cluster ? before->cluster->advertise_addresses : std::vector<std::string>{};
  const auto advertise = choose_adoption_advertise_address(
      request.our_advertise_address, stored, services.local_addresses ? services.local_addresses() : std::vector<std::string>{});
  if (!advertise)
    co_return deliver(ack(false,
                          "Cannot adopt: no advertise address configured and auto-detection found no usable IP. Set an "
                          "advertise address in cluster config or provide one in the Adopt dialog."));
  // An existing token is reused so that the remote joins the present cluster. A new one lives only
  // in this variable until the probe has succeeded, so a failed adoption leaves no token behind in
  // this node's configuration.
  std::string cluster_token;
  if (before->cluster && !before->cluster->cluster_token.empty()) {
    cluster_token = before->cluster->cluster_token;
  } else {
    auto made = new_cluster_token();
    if (!made) co_return deliver(ack(false, made.error().to_string()));
    cluster_token = std::move(*made);
  }

  AdoptionRequest adoption{.target = {.host = request.remote_ip, .port = request.remote_port,
                                      .credential = request.credential, .expected = *expected},
                           .our_advertise_address = peer_address_of(*advertise, peer_port),
                           .cluster_token = cluster_token,
                           .display_name = request.display_name};
  auto probed = co_await run_adoption_probe(services, adoption);
  if (!probed) {
    adopt_log().warn("adopt_node failed", {kv("remote_ip", request.remote_ip), kv("error", probed.error().error.to_string())});
    co_return deliver(ack(false, describe_adopt_failure(probed.error(), request.remote_ip, request.remote_port)));
  }

  const std::int64_t now_ms = services.now_ms();
  const std::string remote_hex = crypto::hex32(probed->identity.key);
  // Peers dial each other's peer port: the roster keeps the remote at the peer port it reported,
  // not at the client port this conversation used.
  const std::string remote_address = net::host_port_text(request.remote_ip, probed->peer_port);
  // Fetched before the configuration changes; whether a node is running decides below between a
  // restart and a live update.
  auto node = services.running_node();
  // An empty address counts as not given, and the stored advertise addresses then stay as they
  // are.
  const bool given_advertise = request.our_advertise_address && !request.our_advertise_address->empty();
  auto changed = change_config(services, {"user", "adopt node"}, [&](config::DaemonConfig& config) -> Result<void> {
    auto& section = cluster_section_of(config);
    // Writes the token the remote was given, even if the section was edited during the probe: both
    // sides must hold the same one.
    section.cluster_token = cluster_token;
    // A node that was removed earlier may come back, so its removal mark is lifted. The loop ends
    // at once afterwards, because lifting works on the section whose list is being walked and
    // `mark` may no longer be valid.
    for (const auto& mark : section.removed_nodes)
      if (mark.node_id == probed->node_id && mark.removed) {
        lift_node_removal(section, probed->node_id, false, now_ms);
        break;
      }
    section.members = members_with_admission(std::move(section.members), probed->member_record);
    upsert_roster_entry(section, probed->node_id, request.display_name, remote_address, remote_hex, now_ms);
    // Replaces the whole list: with "a" and "b" stored and "c" given, only "c" remains.
    if (given_advertise) section.advertise_addresses = {*request.our_advertise_address};
    return {};
  });
  if (!changed) co_return deliver(ack(false, changed.error().to_string()));
  // The remote has already joined and the change is installed in memory, but the work stops here:
  // no restart is scheduled and no link is dialled.
  if (!changed->saved)
    co_return deliver(ack(false, "Remote adopted but failed to save local config: " + changed->saved.error().message()));

  // The remote was told to restart too, as the probe asks for it exactly when no node is running
  // here. If the acknowledgement cannot be delivered, this daemon does not schedule its own
  // restart.
  if (!node) {
    if (auto sent = deliver(ack(true, "Remote node adopted and cluster initialized. Both daemons will restart.")); !sent)
      co_return sent;
    schedule_daemon_restart(services, kAdoptRestartDelay, "adopt node");
    co_return Result<void>{};
  }

  auto& transport = node->transport();
  // The running transport gets the admission, the readmission and the key pin before the dial
  // starts, so the new member is already known when the link is attempted.
  transport.apply_membership_and_prune_links({cluster::member_record_from_wire(cluster_bridge::wire_member(probed->member_record))});
  transport.readmit_node(probed->node_id);
  transport.update_identity_pins({{probed->node_id, cluster::IdentityPin{probed->identity.key, now_ms}}});
  // An address that is already linked gets no second reconnect loop.
  if (!transport.is_linked_address(remote_address))
    spawn_logged(transport.executor(), "peer reconnect loop", cluster::spawn_reconnect_loop(node->transport_handle(), remote_address));
  if (changed->installed->cluster) {
    // Built from the installed configuration, not from `before`, so the peers receive the roster
    // with the new member in it.
    PeerMessage sync = PeerMessage::make(cluster_bridge::build_cluster_config_sync(*changed->installed, node->node_id()));
    co_await transport.broadcast_to_peers(std::move(sync));
  }
  co_return deliver(ack(true, "Remote node adopted and added to cluster."));
}

}  // namespace wendro::daemon::cluster_formation
