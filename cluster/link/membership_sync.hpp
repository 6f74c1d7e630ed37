#pragma once
// Membership travels between linked nodes as whole sets: each sends its records to a newly
// linked peer, and a node whose set a peer's batch changed tells its owner, closes the links
// of nodes that stopped being members and sends its whole set to every peer again, so that a
// chain of admissions reaches every node of the mesh.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/cluster/membership.hpp"
#include "util/membership/member_record.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class PeerTransport;
using WireMemberRecord = ::wendro::MemberRecord;

// The record as a peer message carries it, and back (the stamp's bytes are kept either way).
WireMemberRecord wire_member_record(const membership::MemberRecord& r);
membership::MemberRecord member_record_from_wire(const WireMemberRecord& r);

// This node's records, sorted, to one peer.
boost::asio::awaitable<void> sync_membership(std::shared_ptr<PeerTransport> transport, Uuid peer);
// A peer's `sync_membership`: merged in passes; true when it changed this node's set.
boost::asio::awaitable<bool> handle_sync_membership(std::shared_ptr<PeerTransport> transport, Uuid peer,
                                                    std::vector<WireMemberRecord> records);

}  // namespace wendro::cluster
