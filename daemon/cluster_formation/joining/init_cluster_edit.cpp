/*
 * Turns a cluster init request into edits of the daemon configuration and builds the sync message
 * for the peers from the result. The roster is validated before the first write, so a refused
 * roster leaves the configuration untouched. After that the order matters: the old token is
 * compared before it is overwritten, admissions are derived from the section once its roster is in
 * place, and the sync message is built last so that it carries the finished section.
 */
#include "daemon/cluster_formation/joining/init_cluster_edit.hpp"

#include <optional>
#include <utility>

#include "cluster/link/membership_sync.hpp"
#include "cluster/membership/membership_set.hpp"
#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"

namespace wendro::daemon::cluster_formation {

namespace {

// The received records, each verified (an invalid one is skipped with a warning), merged into
// a fresh set. No limit is put on stamps ahead of this node's clock: the sender's clock rules.
std::vector<config::MemberRecord> merged_members(const std::vector<::wendro::MemberRecord>& received) {
  std::vector<membership::MemberRecord> records;
  for (const auto& r : received) records.push_back(cluster::member_record_from_wire(r));
  std::vector<config::MemberRecord> out;
  for (const auto& r : cluster::membership_from_records(records).sorted_member_records())
    out.push_back(cluster_bridge::stored_member(cluster::wire_member_record(r)));
  return out;
}

}  // namespace

Result<void> apply_init_cluster(config::DaemonConfig& config, const client_message::InitCluster& request,
                                const std::vector<config::PeerEntry>& received, const identity::IdentityKeyPair& own,
                                const std::string& own_hex, std::int64_t now_ms, InitClusterEdit& edit) {
  const std::optional<Uuid> own_id = config.cluster ? config.cluster->node_id : std::nullopt;
  auto roster = validate_roster(received, own_id, own_hex);
  if (!roster) return std::unexpected(std::move(roster.error()));
  // Held as a copy because the section's token is overwritten below. None means there was no
  // cluster section, which counts as a changed token.
  const std::optional<std::string> stored_token =
      config.cluster ? std::optional<std::string>(config.cluster->cluster_token) : std::nullopt;
  auto& section = cluster_section_of(config);
  edit.token_changed = !stored_token || *stored_token != request.cluster_token;
  section.cluster_token = request.cluster_token;
  section.peers.clear();
  section.peer_nodes = std::move(*roster);
  // Replaces the stored members; those held before and absent from the request are not carried
  // over. This node's admissions are then appended after the sorted, merged records.
  section.members = merged_members(request.members);
  auto admissions = cluster_bridge::pinned_peer_member_records(section, own, now_ms);
  section.members.insert(section.members.end(), admissions.begin(), admissions.end());
  // An optional field left out of the request keeps its stored value. A given address replaces the
  // whole advertised list with that one entry.
  if (request.advertise_address) section.advertise_addresses = {*request.advertise_address};
  if (request.peer_port) section.peer_port = *request.peer_port;
  if (request.display_name) section.display_name = request.display_name;
  edit.sync = cluster_bridge::build_cluster_config_sync(config, section.node_id.value_or(Uuid{}));
  return {};
}

}  // namespace wendro::daemon::cluster_formation
