// Replication between in-process nodes over real peer links: a local write reaches every
// linked peer in one hop; anti-entropy repairs a peer that was away, in acknowledged batches,
// and a node that rejoins takes each missed record from one peer; control rights and
// restricted scopes hold; the drain hands the last writes over.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cluster/link/lanes/peer_counters.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication.hpp"
#include "tests/cluster/replication/replication_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using K = PeerMessageKind;

std::size_t times_logged(const log::Capture& capture, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : capture.messages()) n += line.find(text) != std::string::npos;
  return n;
}
bool logged(const log::Capture& capture, std::string_view text) { return times_logged(capture, text) > 0; }
// Whether a line of `target`'s node holds every piece of text.
bool logged_with(const log::Capture& capture, std::initializer_list<std::string_view> parts) {
  for (const auto& line : capture.messages()) {
    bool all = true;
    for (auto p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

TEST(ClusterReplication, ALocalWriteReachesEveryLinkedPeerInOneHop) {
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  c.link(b, d);
  // Let the link-up exchanges settle so that only the write is counted.
  ASSERT_TRUE(eventually([&] { return b.received(K::StateSummary) >= 2 && d.received(K::StateSummary) >= 2; }));

  c.write(a, team(1));
  ASSERT_TRUE(eventually([&] { return b.teams() == 1 && d.teams() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a relay, were there one
  EXPECT_EQ(b.received(K::TeamUpserted), 1u);
  EXPECT_EQ(d.received(K::TeamUpserted), 1u);
  EXPECT_EQ(b.received_from(d.node->id, K::TeamUpserted), 0u);
  EXPECT_EQ(d.received_from(b.node->id, K::TeamUpserted), 0u);
  EXPECT_EQ(a.received(K::TeamUpserted), 0u);
}

TEST(ClusterReplication, AntiEntropyPushesWhatAPeerMissedInAcknowledgedBatches) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  for (int i = 0; i < 200; ++i) c.write(a, team(i));  // B is away: no link yet
  ASSERT_EQ(a.teams(), 200u);

  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return logged(capture, "anti-entropy: sent the records the peer lacked"); }));
  EXPECT_TRUE(eventually([&] { return b.teams() == 200u; })) << b.teams();
  EXPECT_EQ(times_logged(capture, "anti-entropy: record classes differ, sending digest"), 2u);  // both ends
  EXPECT_TRUE(logged(capture, "anti-entropy: peer lacks nothing this node holds"));
  EXPECT_TRUE(logged_with(capture, {"anti-entropy: sent the records the peer lacked", "200"}));
  // 200 records in batches of 32: six closed by a mark, each acknowledged; the last has none.
  EXPECT_EQ(b.received(K::StateSyncMark), 6u);
  EXPECT_EQ(a.received(K::StateSyncAck), 6u);
  EXPECT_EQ(b.received(K::TeamUpserted), 200u);

  // A second exchange finds both sides in sync.
  c.cluster.run(a.replicator->start_anti_entropy(b.node->id));
  c.cluster.run(b.replicator->start_anti_entropy(a.node->id));
  EXPECT_TRUE(eventually([&] { return times_logged(capture, "anti-entropy: in sync with peer, nothing to exchange") >= 2; }));
}

// A node that comes back takes what it missed from one peer; the peers whose links came up
// meanwhile push only what that peer did not have. Here B and D hold the same 40 teams, E one
// more that only it holds: A gets 41 records, each once (every peer pushing gave 81).
TEST(ClusterReplication, ARejoiningNodeTakesEachMissedRecordFromOnePeer) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  auto& e = c.add(4);
  c.link(b, d);
  ASSERT_TRUE(eventually([&] { return times_logged(capture, "in sync with peer, nothing to exchange") >= 2; }));
  for (int i = 0; i < 40; ++i) c.write(b, team(i));
  c.write(e, team(99));  // E is on its own
  ASSERT_TRUE(eventually([&] { return d.teams() == 40u; }));

  c.link(a, b);
  // B's summary is in before the others' links come up, so B is the first to push.
  ASSERT_TRUE(eventually([&] { return a.received_from(b.node->id, K::StateSummary) >= 1; }));
  c.link(a, d);
  c.link(a, e);
  ASSERT_TRUE(eventually([&] { return a.teams() == 41u; }, std::chrono::seconds(15))) << a.teams();
  EXPECT_TRUE(logged(capture, "anti-entropy: record classes differ, taking them from another peer first"));
  EXPECT_EQ(a.received_from(b.node->id, K::TeamUpserted), 40u);
  EXPECT_EQ(a.received_from(d.node->id, K::TeamUpserted), 0u);
  EXPECT_EQ(a.received_from(e.node->id, K::TeamUpserted), 1u);
}

// Benchmark builds note when each replicated write was applied, under its record's id, so that
// the lags of one write on every node can be set side by side.
TEST(ClusterReplication, BenchmarkBuildsNoteHowLongAfterItsStampAWriteWasApplied) {
  if (!bench_counters::enabled()) GTEST_SKIP() << "built without WENDRO_BENCH_COUNTERS";
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  bench_counters::reset();
  const auto before = Timestamp::now();
  c.write(a, team(7));
  ASSERT_TRUE(eventually([&] { return b.teams() == 1u; }));
  const auto waited_us = unix_micros(Timestamp::now()) - unix_micros(before);

  const auto lags = bench_counters::replicated_lags();
  ASSERT_EQ(lags.size(), 1u);  // B applied it; A wrote it and applies nothing of its own
  EXPECT_EQ(lags[0].first, record_id(7).to_string());
  EXPECT_GE(lags[0].second, 0);
  EXPECT_LE(lags[0].second, waited_us);

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("wendro-lags-{}", ::getpid());
  ASSERT_TRUE(bench_counters::write_peer_counters(dir / "bench" / "peer_counters.json"));
  std::ifstream in(dir / "bench" / "replication_lag.txt");
  std::string id;
  std::int64_t lag = -1;
  in >> id >> lag;
  EXPECT_EQ(id, record_id(7).to_string());
  EXPECT_EQ(lag, lags[0].second);
  std::filesystem::remove_all(dir);
}

TEST(ClusterReplication, ASessionRemovedWhileAPeerWasAwayStaysRemoved) {
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  // Both held the session (of a third node) before B went away; A removed it meanwhile.
  SessionSnapshot s;
  s.info.id = record_id(1);
  s.generation = 5;
  s.node_id = node_uuid(9);
  const auto upsert = PeerMessage::make(pm::SessionUpserted{s});
  a.state->apply_mutation(upsert);
  b.state->apply_mutation(upsert);
  c.write(a, PeerMessage::make(pm::SessionRemoved{record_id(1)}));

  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return b.state->records().sessions.empty(); }));
  ASSERT_TRUE(eventually([&] { return b.state->records().removed_sessions.contains(record_id(1).to_string()); }));
  // A copy sent back would cross the real link unannounced: it is given real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(a.state->records().sessions.empty());  // B's copy did not come back to A
  EXPECT_TRUE(b.state->records().sessions.empty());
}

PeerMessage agent_doc(int n) {
  AgentDocRecord d;
  d.id = record_id(n);
  d.updated_at = Timestamp::now();
  return PeerMessage::make(pm::AgentDocUpserted{d});
}

TEST(ClusterReplication, ChangesThatActOnThisNodeNeedControlRights) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);

  c.write(a, agent_doc(1));  // no controllers set: every node may
  ASSERT_TRUE(eventually([&] { return b.state->records().of(RecordClass::AgentDocs).size() == 1; }));

  b.state->set_controllers(std::set<Uuid>{node_uuid(7)});
  c.write(a, agent_doc(2));
  ASSERT_TRUE(eventually([&] {
    return logged(capture, "refusing a replicated change that would act on this node from a node that may not control it");
  }));
  EXPECT_EQ(b.state->records().of(RecordClass::AgentDocs).size(), 1u);

  // A session of another node spares this node, so it is taken from a non-controller.
  SessionSnapshot s;
  s.info.id = record_id(3);
  s.node_id = a.node->id;
  s.generation = 1;
  c.write(a, PeerMessage::make(pm::SessionUpserted{s}));
  EXPECT_TRUE(eventually([&] { return b.state->records().sessions.size() == 1; }));
}

TEST(ClusterReplication, ARestrictedScopeKeepsAnAgentFromANodeLeftOut) {
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  const std::vector<std::set<Uuid>> scopes = {{a.node->id, b.node->id}};
  for (auto* n : {&a, &b, &d}) n->state->set_restricted_scopes(scopes);
  c.link(a, b);
  c.link(a, d);

  AgentRecord agent;
  agent.id = record_id(1);
  agent.runtime_node_id = a.node->id;
  c.write(a, PeerMessage::make(pm::AgentUpserted{agent}));
  ASSERT_TRUE(eventually([&] { return b.state->records().agents.size() == 1; }));

  EXPECT_TRUE(a.state->digest_for(d.node->id).classes.at(RecordClass::Agents).empty());
  EXPECT_EQ(a.state->digest_for(b.node->id).classes.at(RecordClass::Agents).size(), 1u);
  EXPECT_EQ(a.state->summary_for(d.node->id).classes.at(RecordClass::Agents), 0u);
  EXPECT_EQ(a.state->digest_for(Uuid()).classes.at(RecordClass::Agents).size(), 1u);  // nil: every agent
  c.cluster.run(a.replicator->start_anti_entropy(d.node->id));
  c.cluster.run(d.replicator->start_anti_entropy(a.node->id));
  // Records sent where they may not go would cross the real link unannounced: they are given real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(d.state->records().agents.empty());
  EXPECT_EQ(d.received(K::AgentUpserted), 0u);

  // Sent anyway, it is refused: the agent's home keeps a vault the sender... leaves this node out.
  EXPECT_FALSE(d.replicator->apply_replicated_change(a.node->id, PeerMessage::make(pm::AgentUpserted{agent})));
  EXPECT_TRUE(d.state->records().agents.empty());
  // A node that learns it is left out forgets the agents it held.
  b.state->set_restricted_scopes({{a.node->id, d.node->id}});
  const auto version = b.state->version();
  EXPECT_EQ(b.state->remove_left_out_agents(), std::vector<Uuid>{record_id(1)});
  EXPECT_EQ(b.state->version(), version + 1);
  EXPECT_TRUE(b.state->records().removed_agents.empty());  // forgotten, not removed cluster-wide
  EXPECT_TRUE(b.state->records().agents.empty());
}

TEST(ClusterReplication, ATeamRemovedWhileAPeerWasAwayStaysRemovedWhenItComesBack) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  const auto held = team(1);
  a.state->apply_mutation(held);
  b.state->apply_mutation(held);
  // Node 2 is away while node 1 deletes the team.
  c.write(a, PeerMessage::make(pm::TeamRemoved{record_id(1), Timestamp::now()}));
  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return !b.state->get_team(record_id(1)); })) << "node 2 learns of the removal";
  ASSERT_TRUE(eventually([&] { return times_logged(capture, "anti-entropy: peer lacks nothing this node holds") >= 1; }));
  // A fresh exchange each way finds the two nodes agreeing.
  c.cluster.run(a.replicator->start_anti_entropy(b.node->id));
  c.cluster.run(b.replicator->start_anti_entropy(a.node->id));
  ASSERT_TRUE(eventually([&] { return times_logged(capture, "anti-entropy: in sync with peer, nothing to exchange") >= 2; }));
  EXPECT_FALSE(a.state->get_team(record_id(1))) << "node 2's copy brought the team back";
  EXPECT_EQ(a.received(K::TeamUpserted), 0u);
  EXPECT_EQ(a.state->summary_for(b.node->id).classes.at(RecordClass::Teams),
            b.state->summary_for(a.node->id).classes.at(RecordClass::Teams));
}

TEST(ClusterReplication, AFutureStampFromAPeerIsTakenAsNow) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  Team t;
  t.id = record_id(1);
  t.updated_at = Timestamp(Timestamp::now().seconds() + 3600, 0);
  EXPECT_TRUE(b.replicator->apply_replicated_change(a.node->id, PeerMessage::make(pm::TeamUpserted{t})));
  EXPECT_TRUE(b.replicator->apply_replicated_change(a.node->id, PeerMessage::make(pm::TeamUpserted{t})));
  const auto stored = b.state->records().of(RecordClass::Teams).at(record_id(1).to_string()).stamp;
  EXPECT_LE(stored.seconds(), Timestamp::now().seconds() + 1);
  EXPECT_EQ(times_logged(capture, "replicated record stamped in the future"), 1u);  // once per peer
}

TEST(ClusterReplication, TheDrainHandsTheLastWritesOver) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  ASSERT_TRUE(eventually([&] { return times_logged(capture, "anti-entropy: in sync with peer, nothing to exchange") >= 4; }));
  // The last writes never went out (their gossip was lost): only the final exchange carries them.
  for (int i = 0; i < 100; ++i) a.state->apply_mutation(team(i));

  const auto peers = c.cluster.run(a.replicator->send_final_summaries());
  EXPECT_EQ(peers, 2u);
  EXPECT_TRUE(c.cluster.run(a.replicator->wait_for_final_pushes(std::chrono::seconds(10))));
  a.node->transport->stop();  // the daemon ends right after the drain
  EXPECT_EQ(b.teams(), 100u);
  EXPECT_EQ(d.teams(), 100u);
  EXPECT_TRUE(logged_with(capture, {"drain: final anti-entropy summary sent to all peers", "2"}));
}

TEST(ClusterReplication, DrainWithoutPeersSendsNothing) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  EXPECT_EQ(c.cluster.run(a.replicator->send_final_summaries()), 0u);
  EXPECT_TRUE(logged(capture, "drain: no connected peers"));
  EXPECT_TRUE(c.cluster.run(a.replicator->wait_for_final_pushes(std::chrono::seconds(1))));
}

}  // namespace
}  // namespace wendro::cluster::testing
