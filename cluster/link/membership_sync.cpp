/*
 * Moves membership records between the transport's set and peer messages. Outgoing records are
 * converted to wire form and sent to one peer or to all; incoming ones are converted back and
 * merged by the transport. Both coroutines take their arguments by value and share ownership of
 * the transport, so these stay alive across each suspension.
 */
#include "cluster/link/membership_sync.hpp"

#include "cluster/link/peer_transport.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::node");

std::vector<WireMemberRecord> wire_records(const std::vector<membership::MemberRecord>& records) {
  std::vector<WireMemberRecord> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(wire_member_record(r));
  return out;
}

}  // namespace

// The issuer and signature are copied unchanged, so a relayed record still names its first issuer,
// not the node passing it on.
WireMemberRecord wire_member_record(const membership::MemberRecord& r) {
  return WireMemberRecord{r.node_id, r.identity, r.admitted, static_cast<std::int64_t>(r.updated_at), r.issuer,
                      r.issuer_identity, r.signature};
}

membership::MemberRecord member_record_from_wire(const WireMemberRecord& r) {
  return membership::MemberRecord{r.node_id, r.identity, r.admitted, static_cast<std::uint64_t>(r.updated_at), r.issuer,
                                  r.issuer_identity, r.signature};
}

boost::asio::awaitable<void> sync_membership(std::shared_ptr<PeerTransport> transport, Uuid peer) {
  // The message is named before the co_await (see the note on temporaries in cluster/link/dial/dial.cpp).
  auto message = PeerMessage::make(peer_message::SyncMembership{wire_records(transport->member_records())});
  // A failed send is logged and goes no further: the caller is not told and nothing is retried
  // here.
  auto sent = co_await transport->send_to_peer(peer, std::move(message));
  if (!sent) {
    const std::string error = sent.error().to_string();
    kLog.warn("failed to send membership records to a peer", {log::kv("peer", peer.to_string()), log::kv("error", error)});
  }
}

boost::asio::awaitable<bool> handle_sync_membership(std::shared_ptr<PeerTransport> transport, Uuid peer,
                                                    std::vector<WireMemberRecord> records) {
  std::vector<membership::MemberRecord> batch;
  batch.reserve(records.size());
  for (const auto& r : records) batch.push_back(member_record_from_wire(r));
  const auto changed = transport->apply_membership_and_prune_links(batch);
  // This stops the echo. If A's batch changes B, B broadcasts; A then finds nothing new in it and
  // stays silent.
  if (changed == 0) co_return false;
  kLog.debug("membership changed by a peer's records", {log::kv("peer", peer.to_string()), log::kv("changed", changed)});
  // The owner hears of the change before the broadcast suspends this coroutine.
  if (transport->events().membership_changed) transport->events().membership_changed(transport->member_records());
  // The whole set again, so that what this node learnt reaches the peers the sender lacks.
  auto message = PeerMessage::make(peer_message::SyncMembership{wire_records(transport->member_records())});
  co_await transport->broadcast_to_peers(std::move(message));
  co_return true;
}

}  // namespace wendro::cluster
