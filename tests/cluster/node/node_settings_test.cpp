// A node's own settings and records as the cluster changes them: its command list, a session
// ended here, a workspace pulled after a missed change, the self-update relay and the agents
// of vaults this node is left out of.
#include "cluster/node/remote/agent_pulls.hpp"
#include "cluster/node/left_out_agents.hpp"
#include "cluster/node/forward/peer_command.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/session_lookup.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using namespace std::chrono_literals;

// These tests check how a node reacts when the cluster changes its settings and records. The
// ClusterNodeSettings tests run linked nodes on the fixture's background thread: a call on A
// returns through `c.run`, while its effects on B or on a bridge arrive later and are polled with
// `eventually`. The ClusterNodeLeftOutAgents tests use no nodes or links, only a ClusterState,
// in-memory agent rows and an io_context that the test thread runs itself. Ids built from small
// fixed numbers let separate steps and both nodes name the same session or agent.
Uuid rid(int n) { return *Uuid::parse(fmt::format("dddddddd-0000-4000-8000-{:012}", n)); }

std::vector<NodeCommand> commands(std::string name) {
  NodeCommand c;
  c.name = std::move(name);
  return {c};
}

TEST(ClusterNodeSettings, CommandsSetHereAreStoredRaisedAndAnnounced) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(c.run(set_node_commands(a.node, a.id, commands("build"))));
  ASSERT_EQ(a.transport().own_node_commands().size(), 1u);
  EXPECT_EQ(a.transport().own_node_commands()[0].name, "build");
  // The bridge coroutine records events on its own turn, so even A's own event may come after the
  // call has returned.
  ASSERT_TRUE(eventually([&] { return a.bridge->count(NodeEventKind::OwnCommandsChanged) == 1; }));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::PeerCommandsChanged) == 1; }));
  // An empty list is stored and announced too.
  ASSERT_TRUE(c.run(set_node_commands(a.node, a.id, {})));
  EXPECT_TRUE(a.transport().own_node_commands().empty());
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::PeerCommandsChanged) == 2; }));

  // Another node's list goes to it; its bridge is handed the request.
  ASSERT_TRUE(c.run(set_node_commands(a.node, b.id, commands("test"))));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::PeerUpdateNodeCommands) == 1; }));
  // A's list was emptied in the step before, so finding it still empty shows that a list meant for
  // B is not stored on A.
  EXPECT_TRUE(a.transport().own_node_commands().empty());
  auto unlinked = c.run(set_node_commands(a.node, node_uuid(9), commands("x")));
  ASSERT_FALSE(unlinked);
  EXPECT_NE(unlinked.error().message().find("peer not connected"), std::string::npos);
  EXPECT_TRUE(a.transport().own_node_commands().empty());
}

TEST(ClusterNodeSettings, ASessionEndedHereIsRemovedEverywhere) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  SessionSnapshot s;
  s.info.id = rid(1);
  s.node_id = a.id;
  s.generation = 4;
  // Going through the replicator is what carries the session to B, as the next wait confirms.
  c.run(a.node->replicator().apply_local_mutation(PeerMessage::make(pm::SessionUpserted{s})));
  ASSERT_TRUE(eventually([&] { return b.node->session_owner(rid(1)).known; }));
  c.run(a.node->remove_session(rid(1), 4));
  EXPECT_FALSE(a.node->session_owner(rid(1)).known);
  ASSERT_TRUE(eventually([&] { return !b.node->session_owner(rid(1)).known; }));
  // The removal leaves a mark keyed by the session's id text and holding the generation passed in,
  // here 4.
  EXPECT_EQ(a.node->state().records().removed_session_generations.at(rid(1).to_string()), 4u);
  c.run(a.node->remove_session(rid(2), 0));  // unknown: still announced, still marked on B
  ASSERT_TRUE(eventually([&] { return b.node->state().records().removed_sessions.contains(rid(2).to_string()); }));
}

// The id is fixed and only the workspace stamp varies, so records made for A and B describe one
// agent whose workspace age the test controls.
AgentRecord agent_at(Timestamp workspace_at) {
  AgentRecord a;
  a.id = rid(5);
  a.workspace_updated_at = workspace_at;
  return a;
}

// The test clock moves only by `advance`, which gives this timeline: the stamp 200 is asked for at
// 0 s, 300 is held back at 10 s, and 400 is asked for at 31 s.
TEST(ClusterNodeSettings, AMissedWorkspaceChangePullsTheWholeWorkspaceAtMostEvery30s) {
  TestClock clock;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  // B also holds stamp 100, so its answer to a pull cannot bring A up to the later stamps, and
  // each of them still counts as missed.
  a.node->state().apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_at(Timestamp(100, 0))}));
  b.node->state().apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_at(Timestamp(100, 0))}));
  log::Capture capture;
  const auto pull = [&](Timestamp stamp) { c.run(pull_agent_workspace(a.node, b.id, rid(5), stamp)); };
  const auto pulled = [&] { return times_logged(capture, "agent workspace change did not apply here - pulling the whole workspace"); };
  pull(Timestamp(100, 0));  // applied: nothing asked
  EXPECT_EQ(pulled(), 0u);
  pull(Timestamp(200, 0));
  EXPECT_EQ(pulled(), 1u);
  ASSERT_TRUE(eventually([&] { return logged(capture, {"answering agent content pull", "with_workspace=1"}); }));
  clock.advance(10s);
  pull(Timestamp(300, 0));  // within 30 s of the first: not asked again
  EXPECT_EQ(pulled(), 1u);
  // The time since the first request is now 10 + 21 = 31 s. The call held back at 10 s must not
  // have restarted the wait, or only 21 s would have passed.
  clock.advance(21s);
  pull(Timestamp(400, 0));
  EXPECT_EQ(pulled(), 2u);
  c.run(pull_agent_workspace(a.node, b.id, rid(6), Timestamp(500, 0)));  // an agent not held here
  EXPECT_EQ(pulled(), 2u);
  // A failed request also waits out its 30 s.
  clock.advance(31s);
  // Node 9 was never added, so the send fails. The 31 s advance before it ends the wait begun by
  // the previous request; without it this call would be held back and log no failure.
  c.run(pull_agent_workspace(a.node, node_uuid(9), rid(5), Timestamp(600, 0)));
  EXPECT_EQ(times_logged(capture, "could not request agent workspace"), 1u);
  c.run(pull_agent_workspace(a.node, node_uuid(9), rid(5), Timestamp(700, 0)));
  EXPECT_EQ(times_logged(capture, "could not request agent workspace"), 1u);
}

TEST(ClusterNodeSettings, AWorkspaceChangeWhoseBaseDoesNotMatchAsksTheSenderForTheWorkspace) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  // Both nodes hold stamp 100, so the base of 150 set below does not match what A has, and the
  // change cannot be applied on top of it.
  for (auto* n : {&a, &b}) n->node->state().apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_at(Timestamp(100, 0))}));
  log::Capture capture;
  pm::AgentWorkspaceUpdated change{rid(5), Timestamp(200, 0), AgentWorkspaceChange{}};
  change.change.base_updated_at = Timestamp(150, 0);  // made against a workspace A never had
  ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(std::move(change)))));
  ASSERT_TRUE(eventually([&] { return logged(capture, {"agent workspace change did not apply here - pulling the whole workspace"}); }));
  // B logs this when it is asked, which shows that A's request went back to the node that sent the
  // change.
  ASSERT_TRUE(eventually([&] { return logged(capture, {"answering agent content pull", "with_workspace=1"}); }));
}

TEST(ClusterNodeSettings, TheSelfUpdateRelay) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  int local_runs = 0;
  std::optional<Result<std::string>> local_answer = Result<std::string>("updated here");
  // An empty optional stands for "an update is already running", which differs from a result that
  // carries an error. The count is read only after a relay's `get()`, when the io thread has
  // finished writing it.
  const LocalSelfUpdate local = [&]() -> boost::asio::awaitable<std::optional<Result<std::string>>> {
    ++local_runs;
    co_return local_answer;
  };
  const auto relay = [&](std::shared_ptr<ClusterNode> node, std::string target) {
    // `start` hands back a future instead of blocking, because one relay below has to stay pending
    // while a second is tried.
    return c.start(relay_self_update_to_node(node, std::move(target), "https://example.invalid/m.json", std::nullopt, false, false, local));
  };
  auto bad = relay(a.node, "not-a-uuid").get();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->message, "invalid target_node_id format");
  EXPECT_EQ(relay(a.node, a.id.to_string()).get()->message, "updated here");
  EXPECT_EQ(relay(nullptr, "not-a-uuid").get()->message, "updated here");  // no cluster: here, unparsed
  // Two runs for three relays: the malformed id was turned down before the local update was
  // called.
  EXPECT_EQ(local_runs, 2);
  local_answer.reset();  // an update already runs here
  EXPECT_FALSE(relay(a.node, a.id.to_string()).get());

  log::Capture capture;
  // The stub bridge records the request but does not answer it, so this relay keeps waiting until
  // the test sends the ack from B by hand.
  auto first = relay(a.node, b.id.to_string());
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::SelfUpdateFromUrl) == 1; }));
  EXPECT_FALSE(relay(a.node, b.id.to_string()).get());  // the running relay will answer
  EXPECT_TRUE(logged(capture, {"remote update: already running, the running one will ack", b.id.to_string()}));
  ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::SelfUpdateFromUrlAck{true, "staged"}))));
  auto answered = first.get();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok);
  EXPECT_EQ(answered->message, "staged");
  // No link to node 9 exists. The failure comes back as an answer with `ok` false, not as the
  // empty result that means another relay will answer.
  auto away = relay(a.node, node_uuid(9).to_string()).get();
  ASSERT_TRUE(away);
  EXPECT_FALSE(away->ok);
  EXPECT_EQ(away->message.rfind("Relay failed: ", 0), 0u) << away->message;
}

// A store of agent rows for the forgetting passes, with a delete that can be made to fail.
struct AgentRows {
  std::vector<AgentRecord> rows;
  std::vector<Uuid> announced;
  std::optional<Uuid> failing;
  // The callbacks keep `this`, so the AgentRows object must outlive the store and every pass that
  // uses it.
  LeftOutAgentStore store() {
    LeftOutAgentStore s;
    // Returns a copy of the rows, so deletes made during a pass do not disturb the list the pass
    // is working through.
    s.list_agents = [this]() -> boost::asio::awaitable<Result<std::vector<AgentRecord>>> { co_return rows; };
    s.delete_agent = [this](const Uuid& id) -> boost::asio::awaitable<Result<void>> {
      // Fails before anything is erased, so the row stays for a later pass. An empty `failing`
      // equals no id, so then every delete succeeds.
      if (failing == id) co_return fail("failed to delete agent");
      std::erase_if(rows, [&](const AgentRecord& a) { return a.id == id; });
      co_return Result<void>{};
    };
    s.agent_deleted = [this](const Uuid& id) { announced.push_back(id); };
    return s;
  }
};

AgentRecord agent_on(int id, std::optional<Uuid> runtime, std::optional<Uuid> pinned = std::nullopt) {
  AgentRecord a;
  a.id = rid(id);
  a.runtime_node_id = runtime;
  a.pinned_node_id = pinned;
  return a;
}

TEST(ClusterNodeLeftOutAgents, APassForgetsAgentsOfVaultsThisNodeIsLeftOutOf) {
  const Uuid a = node_uuid(1), b = node_uuid(2), self = node_uuid(3), d = node_uuid(4);
  boost::asio::io_context io;
  const auto run = [&](auto task) {
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    // An io_context that has run out of work stays stopped, and `run` would return at once without
    // `restart`. The test thread drives the task here, so the future is ready by the time `get` is
    // called.
    io.restart();
    io.run();
    return f.get();
  };
  ClusterState state(self);
  AgentRows rows;
  EXPECT_EQ(*run(forget_left_out_agents_once(state, rows.store())), 0u);  // no scopes: nothing
  EXPECT_EQ(state.version(), 0u);

  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_on(1, a)}));       // state only
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_on(2, d)}));       // stays
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_on(3, std::nullopt, b)}));  // pinned in the vault
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent_on(4, std::nullopt)}));     // no node: stays
  rows.rows = {agent_on(3, std::nullopt, b), agent_on(5, b), agent_on(2, d)};  // 5: database only
  state.set_restricted_scopes({{a, b}});
  // Read after the scopes are set, so that only the pass itself can account for the difference
  // checked below.
  const auto before = state.version();
  auto forgot = run(forget_left_out_agents_once(state, rows.store()));
  ASSERT_TRUE(forgot);
  // Agents 1 and 3 come from the state, 3 and 5 from the rows. Agent 3 is in both but counts once,
  // which makes three.
  EXPECT_EQ(*forgot, 3u);
  EXPECT_EQ(state.version(), before + 1);  // one raise for the pass
  const auto held = state.records().agents;
  EXPECT_EQ(held.size(), 2u);
  EXPECT_TRUE(held.contains(rid(2).to_string()));
  EXPECT_TRUE(held.contains(rid(4).to_string()));
  EXPECT_TRUE(state.records().removed_agents.empty());  // forgotten, not removed cluster-wide
  EXPECT_EQ(rows.rows.size(), 1u);
  // Agent 1 had no row, yet it is announced as well.
  EXPECT_EQ(rows.announced, (std::vector<Uuid>{rid(1), rid(3), rid(5)}));

  rows.rows = {agent_on(6, a), agent_on(7, a)};
  rows.failing = rid(6);
  auto failed = run(forget_left_out_agents_once(state, rows.store()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(rows.rows.size(), 2u);  // the first failed: neither row gone
  rows.failing.reset();
  // The failed pass left both rows in place, so the next one finds them again and forgets 6 and 7.
  EXPECT_EQ(*run(forget_left_out_agents_once(state, rows.store())), 2u);
}

TEST(ClusterNodeLeftOutAgents, TheTaskRunsAPassPerTriggerAndEndsWithIt) {
  boost::asio::io_context io;
  auto state = std::make_shared<ClusterState>(node_uuid(3));
  state->set_restricted_scopes({{node_uuid(1)}});
  AgentRows rows;
  auto trigger = std::make_shared<ForgetTrigger>(16);
  log::Capture capture;
  auto done = boost::asio::co_spawn(io, forget_left_out_agents(state, rows.store(), trigger), boost::asio::use_future);
  io.run_for(50ms);
  // The task advances only inside `run_for` on this same thread, so the rows can be changed
  // between runs without a lock. They are filled before the trigger is sent, so that its pass
  // finds the agent.
  rows.rows = {agent_on(1, node_uuid(1))};
  boost::asio::co_spawn(io, trigger->send(std::monostate{}), boost::asio::detached);
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(times_logged(capture, "forgot agents of nodes that keep a vault this node is left out of"), 1u);
  // Closing the sender ends the task's wait for triggers. It still needs one more run of the
  // io_context to finish, and only then is `done` ready.
  trigger->close_sender();
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace wendro::cluster::testing
