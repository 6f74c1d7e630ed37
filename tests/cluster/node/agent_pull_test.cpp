// Agent content pulls (the asking and the answering side), session lookups and the
// missing-session report.
#include "cluster/node/remote/agent_pulls.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/session_lookup.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using namespace std::chrono_literals;

// Checks how a node that receives an agent record with a digest in place of its transcript decides
// whether to ask for the content, and which peers may be given it. The first tests call the
// decision functions on a single state; later ones link real nodes and watch their logs and
// records. Session tests cover owner lookups and the report sent when a session is not found. The
// helpers make repeatable ids and records, so equal input gives equal digests.
Uuid agent_id(int n) { return *Uuid::parse(fmt::format("eeeeeeee-0000-4000-8000-{:012}", n)); }
// Pads the number to twelve digits, so entry_id(9) ends in 000000000009. The session tests use
// these ids too.
Uuid entry_id(int n) { return *Uuid::parse(fmt::format("ffffffff-0000-4000-8000-{:012}", n)); }

// Line i has the same id, time and text on each call. Records with the same line count therefore
// hold the same transcript, and a shorter one is the beginning of a longer one.
AgentRecord agent_with(int lines, Timestamp workspace_at = Timestamp::from_unix_ms(1'000'000)) {
  AgentRecord a;
  a.id = agent_id(1);
  a.title = "agent";
  a.workspace_updated_at = workspace_at;
  for (int i = 1; i <= lines; ++i)
    a.transcript.push_back(AgentTranscriptEntry{entry_id(i), Timestamp::from_unix_ms(i), fmt::format("line {}", i)});
  return a;
}

// The incoming record as a sender elides it: the digest instead of the transcript.
AgentRecord elided(AgentRecord a) {
  // The digest has to be taken before the transcript is cleared, or it would describe an empty
  // one.
  a.elided = agent_content_digest(a.transcript);
  a.transcript.clear();
  return a;
}

TEST(ClusterNodeAgentPull, WhatADigestAsksFor) {
  struct Case {
    const char* name;
    int held_lines;
    AgentRecord incoming;
    std::optional<bool> want_workspace;  // none: nothing wanted
  };
  // Two lines as in agent_with(2), but with a different second id: the count matches and the sum
  // does not.
  AgentRecord other_ids = agent_with(2);
  other_ids.transcript[1].id = entry_id(9);
  // A digest leads to a pull when it counts more lines than are held, or as many with another sum;
  // fewer lines ask for nothing. The workspace is wanted when its time is newer, here 2,000,000 ms
  // against 1,000,000, even if the transcripts agree.
  const Case cases[] = {
      {"no digest", 1, agent_with(3), std::nullopt},
      {"more lines", 1, elided(agent_with(3)), false},
      {"fewer lines, other sums", 3, elided(agent_with(2)), std::nullopt},
      {"as many lines, another sum", 2, elided(other_ids), false},
      {"the same content", 2, elided(agent_with(2)), std::nullopt},
      {"a newer workspace alone", 2, elided(agent_with(2, Timestamp::from_unix_ms(2'000'000))), true},
  };
  for (const auto& c : cases) {
    ClusterState state(node_uuid(1));
    state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_with(c.held_lines)}));
    auto wants = agent_content_wants(state, {c.incoming});
    if (!c.want_workspace) {
      EXPECT_TRUE(wants.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(wants.size(), 1u) << c.name;
    EXPECT_EQ(wants[0].workspace, *c.want_workspace) << c.name;
  }
  ClusterState empty(node_uuid(1));
  EXPECT_TRUE(agent_content_wants(empty, {elided(agent_with(3))}).empty());  // not held here
}

TEST(ClusterNodeAgentPull, WhoMayBeGivenAnAgent) {
  const Uuid home = node_uuid(1), peer = node_uuid(2), other = node_uuid(3);
  struct Case {
    const char* name;
    std::optional<Uuid> runtime, pinned;
    std::vector<std::set<Uuid>> scopes;
    Uuid asker;
    bool visible;
  };
  // A scope matters if it contains the agent's home, and it then has to contain the asker too. In
  // the fourth row the runtime node is outside the scope, so the agent is visible; judged by the
  // pinned node it would be hidden. Without a home, a single scope lacking the asker is enough to
  // hide it.
  const Case cases[] = {
      {"no scopes", home, std::nullopt, {}, peer, true},
      {"a scope of the home leaves the peer out", home, std::nullopt, {{home, other}}, peer, false},
      {"a scope without the home does not matter", home, std::nullopt, {{other}}, peer, true},
      {"runtime node wins over the pinned", other, home, {{home}}, peer, true},
      {"homed on the asker", peer, std::nullopt, {{home}}, peer, true},
      {"no home, one scope lacks the peer", std::nullopt, std::nullopt, {{home, peer}, {other}}, peer, false},
      {"no home, no scopes", std::nullopt, std::nullopt, {}, peer, true},
      {"a nil asker sees everything", home, std::nullopt, {{home}}, Uuid{}, true},
  };
  for (const auto& c : cases) {
    ClusterState state(home);
    state.set_restricted_scopes(c.scopes);
    AgentRecord a = agent_with(0);
    a.runtime_node_id = c.runtime;
    a.pinned_node_id = c.pinned;
    EXPECT_EQ(state.agent_visible_to(a, c.asker), c.visible) << c.name;
  }
  // Passing false leaves the workspace entries out, while the transcript travels in full together
  // with its digest.
  const auto answer = agent_content_answer(agent_with(2), false);
  EXPECT_TRUE(answer.workspace_entries.empty());
  ASSERT_TRUE(answer.elided);
  EXPECT_EQ(answer.elided->entries, 2u);
  EXPECT_EQ(answer.transcript.size(), 2u);
}

TEST(ClusterNodeAgentPull, AnElidedUpsertIsFollowedByItsContent) {
  // Declared before the cluster so that it is destroyed after it and can still take what the nodes
  // log while stopping.
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  // After the link-up exchange, so that only the pull can bring the content over.
  ASSERT_TRUE(eventually([&] { return times_logged(capture, "in sync with peer, nothing to exchange") >= 2; }));
  a.node->state().apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_with(3)}));
  b.node->state().apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_with(1)}));
  // B holds one line and the digest counts three, so B has to ask A, whose state has the full
  // record.
  AgentRecord sent = elided(agent_with(3));
  ASSERT_TRUE(c.run(a.transport().send_to_peer(b.id, PeerMessage::make(pm::AgentUpserted{sent}))));
  auto lines = [&] {
    std::size_t n = 0;
    b.node->state().read([&](const StateRecords& r) { n = r.agents.at(agent_id(1).to_string()).transcript.size(); });
    return n;
  };
  EXPECT_TRUE(eventually([&] { return lines() == 3; })) << capture.text();
  EXPECT_TRUE(logged(capture, {"pulling agent content", "agents=1", "with_workspace=0"}));
  EXPECT_TRUE(logged(capture, {"answering agent content pull", "agents=1"}));
  EXPECT_EQ(times_logged(capture, "pulling agent content"), 1u);  // the answer asks nothing more
}

TEST(ClusterNodeAgentPull, AnAgentThePeerMayNotSeeIsRefused) {
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return times_logged(capture, "in sync with peer, nothing to exchange") >= 2; }));
  AgentRecord held = agent_with(2);
  // A is the agent's home and the scope set below holds A alone, which leaves B out.
  held.runtime_node_id = a.id;
  a.node->state().apply_mutation(PeerMessage::make(pm::AgentUpserted{held}));
  a.node->state().set_restricted_scopes({{a.id}});
  // The first agent is held but hidden from B; the second is not held by A at all. Neither may be
  // delivered.
  std::vector<AgentContentWant> wants{{agent_id(1), false}, {agent_id(7), false}};
  ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::AgentContentRequest{wants}))));
  EXPECT_TRUE(eventually([&] { return logged(capture, {"refusing content of an agent the peer may not see"}); }));
  // A pull despite the refusal would start unannounced on the peer's loop: it is given real time.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(logged(capture, {"pulling agent content"}));
  // B never had a record of either agent, so an empty map shows that the refusal gave it nothing.
  b.node->state().read([&](const StateRecords& r) { EXPECT_TRUE(r.agents.empty()); });
}

TEST(ClusterNodeSessions, LookupsTellUnknownFromOwnerless) {
  ClusterState state(node_uuid(1));
  auto put = [&](int n, std::optional<Uuid> owner) {
    SessionSnapshot s;
    s.info.id = entry_id(n);
    s.info.name = fmt::format("s{}", n);
    s.generation = 1;
    s.node_id = owner;
    state.apply_mutation(PeerMessage::make(pm::SessionUpserted{s}));
  };
  put(1, std::nullopt);
  put(2, node_uuid(1));
  // An unknown id and a session without an owner both lack an owner; the known flag is what tells
  // them apart.
  EXPECT_FALSE(session_owner(state, entry_id(3)).known);
  EXPECT_FALSE(session_info(state, entry_id(3)));
  auto ownerless = session_owner(state, entry_id(1));
  EXPECT_TRUE(ownerless.known);
  EXPECT_FALSE(ownerless.owner);
  EXPECT_EQ(session_owner(state, entry_id(2)).owner, node_uuid(1));
  EXPECT_EQ(session_info(state, entry_id(2))->name, "s2");
}

TEST(ClusterNodeSessions, AMissingSessionIsReportedToWhoeverAsked) {
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  const Uuid session = entry_id(4);
  c.run(report_missing_session(a.node, a.id, session));  // asked by itself: an event, no message
  ASSERT_TRUE(eventually([&] { return a.bridge->count(NodeEventKind::SessionNotFound) == 1; }));
  EXPECT_EQ(a.bridge->last(NodeEventKind::SessionNotFound)->peer, a.id);
  // Reported twice on purpose: repeats are not merged, so B has to count two events.
  c.run(report_missing_session(a.node, b.id, session));
  c.run(report_missing_session(a.node, b.id, session));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::SessionNotFound) == 2; }));
  EXPECT_EQ(b.bridge->last(NodeEventKind::SessionNotFound)->get<pm::SessionNotFound>()->session_id, session);
  // Node 9 was never added, so sending fails, and the failure goes to the log.
  c.run(report_missing_session(a.node, node_uuid(9), session));
  EXPECT_TRUE(logged(capture, {"could not report a missing session to the requesting peer", "peer not connected"}));
}

}  // namespace
}  // namespace wendro::cluster::testing
