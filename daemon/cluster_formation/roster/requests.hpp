#pragma once
// The requests that curate a running cluster's roster by hand: pinning a new identity for a
// known node, dropping an address no node owns, renaming a node. Each answers once.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"

// Named only: the files that make or read them include their headers.
namespace wendro {
struct ServerMessage;
}
namespace wendro::client_message {
struct TrustPeerIdentity;
struct RemovePeerAddress;
struct RenameNode;
}  // namespace wendro::client_message

namespace wendro::daemon::cluster_formation {

// The refusal of a daemon that runs alone.
inline constexpr std::string_view kNotClustered =
    "this daemon is not configured for cluster mode - use InitCluster or AdoptNode to set up clustering";

boost::asio::awaitable<std::vector<ServerMessage>> trust_peer_identity(const FormationServices& services,
                                                                       client_message::TrustPeerIdentity request);
boost::asio::awaitable<std::vector<ServerMessage>> remove_peer_address(const FormationServices& services,
                                                                       client_message::RemovePeerAddress request);
boost::asio::awaitable<std::vector<ServerMessage>> rename_node(const FormationServices& services,
                                                               client_message::RenameNode request);

// Signs an admission (or revocation) of the key for the node, applies it to the running
// membership and announces it: the bridge keeps it in `members`, every linked peer gets this
// node's records.
boost::asio::awaitable<void> set_member_admission(std::shared_ptr<cluster::ClusterNode> node,
                                                  Uuid node_id, crypto::Key32 key, bool admitted);

}  // namespace wendro::daemon::cluster_formation
