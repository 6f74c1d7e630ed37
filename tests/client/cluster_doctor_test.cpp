/*
 * Checks how a cluster's state becomes an ordered list of findings, each with its text, severity
 * and repair question, and how the answer to a repair becomes either a message or an error. The
 * inputs are built in memory, so no node or connection is involved. The first test fills one
 * ClusterInfo and then changes it step by step, so its later counts depend on the earlier steps.
 */
#include "client/commands/diagnostics/cluster_doctor.hpp"

#include <gtest/gtest.h>

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/admin.hpp"

namespace wendro::client {
namespace {

// Builds a peer with just the fields the findings below need. The id must be valid UUID text,
// because the parse result is dereferenced without a check.
NodeInfo peer(std::string id, bool connected, std::string address, std::optional<std::string> name = std::nullopt) {
  NodeInfo n;
  n.id = *Uuid::parse(id);
  n.connected = connected;
  n.address = std::move(address);
  n.display_name = std::move(name);
  return n;
}

const std::string kA = "11111111-1111-4111-8111-111111111111";
const std::string kB = "22222222-2222-4222-8222-222222222222";
const std::string kC = "33333333-3333-4333-8333-333333333333";

TEST(ClusterFindings, StaleEntriesComeFirstAndAreNotReportedTwice) {
  ClusterInfo cluster;
  cluster.version = "1.2.0";
  // The address is written in capitals, with brackets and a port, yet must match another peer's
  // host: it is compared as "fe80::1".
  auto old = peer(kA, false, "[FE80::1]:9178", "old");
  old.identity_conflict = std::string(64, 'a');  // also in conflict: reported once, as stale
  auto fresh = peer(kB, true, "10.0.0.9:9178");
  fresh.peer_address = "fe80::1:9179";  // not the same host text: the final port goes, "fe80::1" stays
  // A display name of blanks counts as no name, so the texts below call this peer by its id.
  auto renamed = peer(kC, true, "10.0.0.7:9178", "  ");
  renamed.identity_conflict = std::string(64, 'b');
  renamed.identity = std::string(64, 'c');
  renamed.version = "1.1.0";
  auto twin = peer(kB, true, "[fe80::1]:9178");  // same id as fresh: never its own stale partner
  cluster.peers = {old, fresh, renamed};
  cluster.unowned_peer_addresses = {"10.0.0.50:9179"};

  auto findings = cluster_findings(cluster);
  // Four findings from three peers: the stale entry, the changed identity, the address without an
  // owner and the version difference.
  ASSERT_EQ(findings.size(), 4u);
  const auto* stale = std::get_if<StaleEntry>(&findings[0]);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->host, "fe80::1");
  EXPECT_EQ(finding_text(findings[0]),
            "old is offline and its host fe80::1 now runs " + kB + ": a leftover entry from a reinstall or re-adoption");
  ASSERT_TRUE(std::holds_alternative<IdentityChanged>(findings[1]));
  // The text shortens each 64-character identity to sixteen characters in four groups.
  EXPECT_EQ(finding_severity(findings[1]), "FAIL");
  EXPECT_EQ(finding_text(findings[1]), kC + " presents a new identity bbbb-bbbb-bbbb-bbbb (pinned cccc-cccc-cccc-cccc); its "
                                             "links are refused. Expected only after that node was reinstalled or lost "
                                             "its data directory");
  EXPECT_EQ(std::get<AddressOnly>(findings[2]).address, "10.0.0.50:9179");
  EXPECT_EQ(finding_text(findings[3]),
            kC + " runs 1.1.0, this node 1.2.0; mixed versions are not supported and can break terminals and agents");
  EXPECT_EQ(repair_question(findings[0]), "Remove the stale entry old from the cluster? [y/N]: ");

  // Without a version of its own the node reports no version difference.
  cluster.version.reset();
  // One fewer than before: only the version difference is gone.
  EXPECT_EQ(cluster_findings(cluster).size(), 3u);
  cluster.peers = {twin};
  EXPECT_TRUE(cluster_findings(cluster).size() == 1u);  // only the address-only entry
}

TEST(RepairOutcome, AcknowledgementsAndErrors) {
  // An acknowledgement carries a success flag and a text. The flag decides whether the text is
  // returned as the result or as the error.
  EXPECT_EQ(*repair_outcome(ServerMessage::make(server_message::ClusterActionAck{"remove_node", true, "gone"})), "gone");
  EXPECT_EQ(repair_outcome(ServerMessage::make(server_message::ClusterActionAck{"remove_node", false, "no"})).error().to_string(), "no");
  EXPECT_EQ(*repair_outcome(ServerMessage::make(server_message::DaemonUpdateAck{std::nullopt, true, "updating"})), "updating");
  EXPECT_EQ(repair_outcome(ServerMessage::make(server_message::Error{"boom"})).error().to_string(), "boom");
  // A message of another kind is an error too, so a stray answer never counts as a finished
  // repair.
  EXPECT_EQ(repair_outcome(ServerMessage::of(ServerMessageKind::KeepaliveAck)).error().to_string(), "unexpected response");
  // Text that is not a key is shown as it stands, not cut into groups.
  EXPECT_EQ(identity_display("not-a-key"), "not-a-key");
}

}  // namespace
}  // namespace wendro::client
