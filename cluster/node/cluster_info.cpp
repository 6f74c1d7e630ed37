// The cluster status snapshot: this node's own record and one record per peer the transport
// knows, linked or departed, assembled from the transport's tables one read at a time.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/version.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::node");

std::string hex_of(const crypto::Key32& key) { return crypto::hex_encode(crypto::ByteView(key.data(), key.size())); }

// Splits the time into whole seconds and a nanosecond part that is never negative. C++ division
// truncates towards zero, so a time before the epoch needs the correction: -1.5 s first gives s =
// -1 and r = -500,000,000, then becomes s = -2 and r = 500,000,000. Without it the cast to
// unsigned would turn the negative remainder into a huge number.
Timestamp timestamp_of(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000, r = ns % 1'000'000'000;
  if (r < 0) {
    --s;
    r += 1'000'000'000;
  }
  return Timestamp(s, static_cast<std::uint32_t>(r));
}

}  // namespace

// The set keeps no count: marking a node twice is the same as once, and a single call with false
// clears it.
void ClusterNode::set_update_in_progress(const Uuid& node, bool in_progress) {
  std::lock_guard lock(mutex_);
  if (in_progress) {
    updates_in_progress_.insert(node);
  } else {
    updates_in_progress_.erase(node);
  }
}

// The node's mutex is held only to copy two small tables and is released before the transport is
// asked for anything more. The transport is read again for each peer, so a link that changes
// meanwhile can leave fields from slightly different moments in one snapshot.
ClusterInfo ClusterNode::cluster_info() const {
  const auto peers = transport_->known_peers();
  std::set<Uuid> updating;
  std::optional<std::string> own_name;
  {
    std::lock_guard lock(mutex_);
    updating = updates_in_progress_;
    own_name = display_name_;
  }
  // This local copy must outlive the loop, as `member_record_for` returns pointers into it.
  const auto members = transport_->membership();
  ClusterInfo info;
  info.peers.reserve(peers.size());
  for (const auto& link : peers) {
    // The link table is asked again because the peer list may be older by now, and `control` is
    // read only when a link is there. A link that is closing already counts as departed, which
    // also decides the heartbeat and the identity below.
    const bool connected = transport_->has_link(link.node_id) && !link.control->closing();
    const auto& m = link.metadata;
    NodeInfo n;
    n.id = link.node_id;
    n.display_name = m.display_name;
    n.role = NodeRole::Leader;
    if (m.advertise_address) {
      n.address = *m.advertise_address;
    } else {
      kLog.warn("peer has no advertise_address; falling back to peer address (port may be wrong)",
                {log::kv("peer", link.node_id.to_string()), log::kv("peer_address", link.address)});
      n.address = link.address;
    }
    n.peer_address = link.address;
    n.connected = connected;
    if (connected) {
      if (auto heard = transport_->last_inbound(link.node_id)) n.last_heartbeat = timestamp_of(*heard);
    }
    n.version = m.version;
    n.platform = m.platform;
    n.addresses = m.addresses;
    n.default_pty_shell = m.default_pty_shell;
    n.default_session_user = m.default_session_user;
    n.default_agent_dir = m.default_agent_dir;
    n.agent_workspaces_dir = m.agent_workspaces_dir;
    n.daemon_hash = m.daemon_hash;
    n.commands = m.commands;
    n.build_date = m.build_date;
    n.client_artifact_count = m.client_artifact_count;
    n.daemon_platforms = m.daemon_platforms;
    n.cli_version = m.cli_version;
    if (auto sample = transport_->peer_metrics(link.node_id)) {
      NodeMetricsSummary summary;
      summary.current = *sample;
      n.metrics = summary;
    }
    n.storage = transport_->peer_storage(link.node_id);
    n.web_tls = m.web_tls;
    // A departed peer is shown with the key pinned for it, a linked one with the key it presented.
    crypto::Key32 key = link.identity;
    // Without a pin the key from the link stays, so the identity is filled in either way.
    if (!connected) {
      if (auto pin = transport_->pinned_identity(link.node_id)) key = pin->key;
    }
    n.identity = hex_of(key);
    if (auto conflict = transport_->identity_conflict_of(link.node_id)) n.identity_conflict = hex_of(*conflict);
    // Looked up by the key chosen just above, so the admission shown belongs to the identity
    // shown. A nil issuer leaves the field unset.
    if (const auto* record = members.member_record_for(key); record && !record->issuer.is_nil())
      n.admitted_by = record->issuer;
    n.tunnel_endpoint_id = m.tunnel_endpoint_id;
    n.tunnel_relay_url = m.tunnel_relay_url;
    n.update_in_progress = updating.contains(link.node_id);
    n.host = m.host;
    info.peers.push_back(std::move(n));
  }
  const auto own = transport_->local_node_metadata();
  info.node_id = node_id_;
  // A name set on this node wins over the one in the transport's metadata, which serves only while
  // none is set.
  info.display_name = own_name ? own_name : own.display_name;
  info.version = std::string(kVersion);
  info.addresses = own.addresses;
  info.default_pty_shell = own.default_pty_shell;
  info.default_session_user = own.default_session_user;
  info.default_agent_dir = own.default_agent_dir;
  info.agent_workspaces_dir = own.agent_workspaces_dir;
  info.client_artifact_count = own.client_artifact_count;
  info.daemon_platforms = own.daemon_platforms;
  info.commands = transport_->own_node_commands();
  info.web_tls = own.web_tls;
  info.identity = hex_of(transport_->identity_key());
  info.host = own.host;
  return info;
}

}  // namespace wendro::cluster
