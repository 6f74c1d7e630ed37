// What a node takes from a peer that may not control it (a whole snapshot or one change), the
// snapshot's entry budget, and the merge of a whole snapshot into the state.

#include <gtest/gtest.h>

#include "cluster/state/cluster_state.hpp"
#include "cluster/state/snapshot_filter.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

namespace pm = peer_message;

// Checks how records from another node are judged and merged, from one change up to a whole
// snapshot. Small builders make change messages, and records_of folds them into a StateRecords
// that stands either for what this node holds or for what arrives. change_is_foreign judges a
// single change, filter_peer_snapshot edits an incoming snapshot in place, and
// ClusterState::merge_peer_snapshot brings the rows into the state. Given a peer, that merge
// applies the entry budget and the filter; without one the rows count as this node's own. The
// filter tests set the controllers first, because an unset policy lets every node control this
// one.
Uuid node(int n) { return *Uuid::parse(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n)); }
// The prefix differs from that of node(), so a record id can never equal a node id. The number is
// zero-padded to fill the last UUID group, so n must be non-negative and have at most 12 digits.
Uuid rid(int n) { return *Uuid::parse(fmt::format("cccccccc-0000-4000-8000-{:012}", n)); }
const Uuid kSelf = node(1), kPeer = node(2), kOther = node(3);
// Later than every at() stamp used below, so records are applied as if they were written in the
// past.
const Timestamp kNow(1'800'000'000, 0);

// Counts matching log lines, not occurrences: a line that holds the text twice still adds one.
std::size_t count(const log::Capture& capture, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : capture.messages()) n += line.find(text) != std::string::npos;
  return n;
}
// Stamps one second apart around a fixed base. Negative values work too: at(-1) is just older than
// at(0).
Timestamp at(int secs) { return Timestamp(1'700'000'000 + secs, 0); }

PeerMessage session(int n, std::optional<Uuid> owner, std::uint64_t generation = 1) {
  SessionSnapshot s;
  s.info.id = rid(n);
  s.node_id = owner;
  s.generation = generation;
  return PeerMessage::make(pm::SessionUpserted{s});
}
PeerMessage project(int n, std::optional<Uuid> owner, Timestamp stamp = at(1), std::string name = "p") {
  Project p;
  p.id = rid(n);
  p.node_id = owner;
  p.name = std::move(name);
  p.updated_at = stamp;
  return PeerMessage::make(pm::ProjectUpserted{p});
}
// The two nodes are set separately because the runtime node is looked at before the pinned one
// when the agent's home is decided.
PeerMessage agent(int n, std::optional<Uuid> runtime, std::optional<Uuid> pinned = std::nullopt) {
  AgentRecord a;
  a.id = rid(n);
  a.runtime_node_id = runtime;
  a.pinned_node_id = pinned;
  return PeerMessage::make(pm::AgentUpserted{a});
}
PeerMessage workspace(int n, Uuid holder) {
  AgentWorkspaceRecord w;
  w.id = rid(n);
  w.node_id = holder;
  return PeerMessage::make(pm::AgentWorkspaceUpserted{w});
}
// An empty node list means the plugin applies to every node, this one included.
PluginRecord plugin_record(std::string id, PluginSource source, std::vector<Uuid> nodes = {}, bool removed = false) {
  PluginRecord p;
  p.id = std::move(id);
  p.source = std::move(source);
  p.applies_to.nodes = std::move(nodes);
  p.removed = removed;
  return p;
}
PeerMessage plugin(PluginRecord p) { return PeerMessage::make(pm::PluginUpserted{std::move(p)}); }
PluginSource git() { return PluginSource{PluginSource::Git{"https://example.invalid/p.git"}}; }
// The node sits in the source while applies_to stays empty, so the source alone ties the plugin to
// one node.
PluginSource local_on(Uuid n) { return PluginSource{PluginSource::Local{"/srv/p", n}}; }

// Runs the messages in list order through apply_mutation instead of filling the maps by hand, so
// the result obeys the same rules as live changes.
StateRecords records_of(std::initializer_list<PeerMessage> changes) {
  StateRecords r;
  for (const auto& m : changes) apply_mutation(r, m, kNow);
  return r;
}

TEST(PeerSnapshot, ChangesFromANodeThatMayNotControlThisOne) {
  struct Case {
    const char* name;
    StateRecords local;
    PeerMessage change;
    // True when the change concerns only other nodes and may be taken from a peer without control;
    // false when it touches this node or data that is not tied to another one.
    bool foreign;
  };
  // The held copy counts as well as the incoming one. A session of kPeer is foreign when unknown,
  // but not when the held copy is ownerless or this node's; an ownerless one is foreign if the
  // held copy is kPeer's. Removals and reads carry just an id, so the held record decides and an
  // unknown id is foreign. For agents the runtime node wins: running on kPeer and pinned here is
  // foreign, pinned here with no runtime node is not.
  const Case cases[] = {
      {"a session of another node", {}, session(1, kPeer), true},
      {"a session claiming this node", {}, session(1, kSelf), false},
      {"a session without owner", {}, session(1, std::nullopt), false},
      {"a held session with no owner", records_of({session(1, std::nullopt)}), session(1, kPeer), false},
      {"a held session of B, incoming without owner", records_of({session(1, kPeer)}), session(1, std::nullopt), true},
      {"a held session of this node", records_of({session(1, kSelf)}), session(1, kPeer), false},
      {"removing an unknown session", {}, PeerMessage::make(pm::SessionRemoved{rid(1)}), true},
      {"removing this node's session", records_of({session(1, kSelf)}), PeerMessage::make(pm::SessionRemoved{rid(1)}), false},
      {"a project without node", {}, project(1, std::nullopt), false},
      {"a project of another node", {}, project(1, kOther), true},
      {"a project held as this node's", records_of({project(1, kSelf)}), project(1, kOther), false},
      {"deleting an unknown project", {}, PeerMessage::make(pm::ProjectDeleted{rid(1)}), true},
      {"deleting a project without node", records_of({project(1, std::nullopt)}), PeerMessage::make(pm::ProjectDeleted{rid(1)}), false},
      {"an agent running elsewhere, pinned here", {}, agent(1, kPeer, kSelf), true},
      {"an agent pinned here", {}, agent(1, std::nullopt, kSelf), false},
      {"an agent without a home", {}, agent(1, std::nullopt), false},
      {"an agent held as this node's", records_of({agent(1, kSelf)}), agent(1, kPeer), false},
      {"a read of an unknown agent", {}, PeerMessage::make(pm::AgentRead{rid(1), at(1)}), true},
      {"a read of this node's agent", records_of({agent(1, kSelf)}), PeerMessage::make(pm::AgentRead{rid(1), at(1)}), false},
      {"a read of an agent without home", records_of({agent(1, std::nullopt)}), PeerMessage::make(pm::AgentRead{rid(1), at(1)}), false},
      {"removing another node's agent", records_of({agent(1, kPeer)}), PeerMessage::make(pm::AgentRemoved{rid(1), at(1)}), true},
      {"a workspace held by another node", {}, workspace(1, kPeer), true},
      {"a workspace held here", {}, workspace(1, kSelf), false},
      {"a workspace this node holds, sent as another's", records_of({workspace(1, kSelf)}), workspace(1, kPeer), false},
      {"a git plugin for every node", {}, plugin(plugin_record("p", git())), false},
      {"a git plugin for another node", {}, plugin(plugin_record("p", git(), {kPeer})), true},
      {"a local plugin on another node", {}, plugin(plugin_record("p", local_on(kPeer))), true},
      {"a local plugin on this node", {}, plugin(plugin_record("p", local_on(kSelf))), false},
      {"a removed plugin, held as applying here", records_of({plugin(plugin_record("p", git()))}),
       plugin(plugin_record("p", git(), {}, true)), false},
      {"a removed plugin not held", {}, plugin(plugin_record("p", git(), {}, true)), true},
      {"a team", {}, PeerMessage::make(pm::TeamUpserted{Team{}}), true},
      {"a time entry", {}, PeerMessage::make(pm::TimeEntryUpserted{TimeEntry{}}), true},
      {"an agent document", {}, PeerMessage::make(pm::AgentDocUpserted{AgentDocRecord{}}), false},
      {"knowledge", {}, PeerMessage::make(pm::KnowledgeUpserted{KnowledgeEntry{}}), false},
      {"a factory card", {}, PeerMessage::make(pm::FactoryCardUpserted{FactoryCard{}}), false},
      {"company memory", {}, PeerMessage::make(pm::CompanyMemoryUpserted{CompanyMemoryNote{}}), false},
  };
  // The check does not stop the loop, and the row's name in the message tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(change_is_foreign(kSelf, c.local, c.change), c.foreign) << c.name;
}

TEST(PeerSnapshot, AFilteredSnapshotKeepsOnlyOtherNodesRecords) {
  ClusterState state(kSelf);
  // Naming kOther as the one controller is what puts kPeer under the filter.
  state.set_controllers(std::set<Uuid>{kOther});
  // These held copies matter for rid(4), rid(5) and rid(9): what arrives under those ids does not
  // itself name this node.
  const StateRecords local = records_of({session(4, std::nullopt), session(5, kSelf), agent(9, kSelf)});
  auto sent = records_of({
      session(1, kSelf),            // claims this node: dropped
      session(2, kPeer),            // another node's, not held here: kept
      session(4, kPeer),            // held here with no owner: dropped
      project(1, std::nullopt),     // no node: dropped
      project(2, kPeer),            // kept
      agent(1, std::nullopt, kSelf),  // pinned here: dropped
      agent(2, kPeer, kSelf),       // runs elsewhere: kept
      agent(9, kPeer),              // held here as this node's: dropped
      plugin(plugin_record("git-all", git())),
      plugin(plugin_record("local-b", local_on(kPeer))),
      PeerMessage::make(pm::TeamUpserted{Team{rid(7)}}),
      PeerMessage::make(pm::AgentDocUpserted{AgentDocRecord{rid(8)}}),
      PeerMessage::make(pm::KnowledgeUpserted{KnowledgeEntry{rid(8)}}),
      PeerMessage::make(pm::AgentVarsUpdated{AgentVarsRecord{}}),
  });
  // A mark holds an id and a time but no owner, so the filter has to look the session up among the
  // local records. It is written straight into the map here, next to the folded records.
  sent.removed_sessions[rid(5).to_string()] = kNow;  // a mark of this node's own session
  sent.removed_sessions[rid(6).to_string()] = kNow;  // a mark of a session unknown here
  log::Capture capture;
  // The snapshot is changed in place; the local records are only consulted.
  filter_peer_snapshot(state, kPeer, local, sent);
  // Generic over the map type, because sessions, agents, marks and the record classes hold
  // different values under string keys.
  const auto keys = [](const auto& map) {
    std::set<std::string> out;
    for (const auto& [k, _] : map) out.insert(k);
    return out;
  };
  EXPECT_EQ(keys(sent.sessions), std::set<std::string>{rid(2).to_string()});
  EXPECT_EQ(keys(sent.removed_sessions), std::set<std::string>{rid(6).to_string()});
  EXPECT_EQ(keys(sent.of(RecordClass::Projects)), std::set<std::string>{rid(2).to_string()});
  EXPECT_EQ(keys(sent.agents), std::set<std::string>{rid(2).to_string()});
  // The git plugin goes because its empty node list includes this node; the local one is bound to
  // kPeer.
  EXPECT_EQ(keys(sent.of(RecordClass::Plugins)), std::set<std::string>{"local-b"});
  EXPECT_EQ(sent.of(RecordClass::Teams).size(), 1u);  // untouched
  // These classes are emptied as a whole, whatever record they hold, while the team above stays.
  for (const auto c : {RecordClass::AgentDocs, RecordClass::Knowledge, RecordClass::AgentVars})
    EXPECT_TRUE(sent.of(c).empty()) << static_cast<int>(c);
  // One line covers the whole snapshot, although sessions 1 and 4, project 1 and agents 1 and 9
  // were all dropped.
  EXPECT_EQ(count(capture, "dropped records of this node from the snapshot of a node that may not control it"), 1u);

  // A controller's snapshot (and this node's own) is taken as sent.
  for (const Uuid& from : {kOther, kSelf, Uuid()}) {
    // Rebuilt on each pass because the filter edits its argument. Both records would be dropped if
    // they came from kPeer, so keeping them shows that the sender's rights decide.
    auto whole = records_of({session(1, kSelf), PeerMessage::make(pm::KnowledgeUpserted{KnowledgeEntry{rid(8)}})});
    filter_peer_snapshot(state, from, local, whole);
    EXPECT_EQ(whole.sessions.size(), 1u);
    EXPECT_EQ(whole.of(RecordClass::Knowledge).size(), 1u);
  }
}

TEST(PeerSnapshot, OnlyDroppedOwnRecordsWarn) {
  ClusterState state(kSelf);
  // An empty set is not the same as no set: here no other node may control this one.
  state.set_controllers(std::set<Uuid>{});
  auto sent = records_of({PeerMessage::make(pm::KnowledgeUpserted{KnowledgeEntry{rid(8)}})});
  sent.removed_agents[rid(1).to_string()] = kNow;
  log::Capture capture;
  filter_peer_snapshot(state, kPeer, records_of({agent(1, kSelf)}), sent);
  EXPECT_TRUE(sent.removed_agents.empty());  // a mark of this node's own agent
  EXPECT_TRUE(sent.of(RecordClass::Knowledge).empty());
  // Both things were dropped, but neither is a record of this node: one is a removal mark, the
  // other belongs to a shared class. So nothing is logged.
  EXPECT_EQ(count(capture, "dropped records of this node"), 0u);
}

TEST(PeerSnapshot, TheEntryBudget) {
  StateRecords s;
  // The keys need not be real ids, since the check looks at the number of entries.
  for (std::size_t i = 0; i < kSnapshotEntryBudget; ++i) s.removed_session_generations[std::to_string(i)] = 1;
  EXPECT_FALSE(first_collection_over_budget(s));  // exactly the budget is within it
  s.removed_session_generations["one more"] = 1;
  auto over = first_collection_over_budget(s);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->collection, "removed_session_generations");
  EXPECT_EQ(over->entries, kSnapshotEntryBudget + 1);
  // The loop runs up to and including the budget, so this collection is one entry over as well.
  // removed_session_generations is still too large, yet only the first collection in the fixed
  // order is reported.
  for (std::size_t i = 0; i <= kSnapshotEntryBudget; ++i) s.removed_agents[std::to_string(i)] = kNow;
  EXPECT_EQ(first_collection_over_budget(s)->collection, "removed_agents");  // the earlier one in order

  ClusterState state(kSelf);
  log::Capture capture;
  // The snapshot is not moved here, because the same rows are merged again below without a peer.
  // The refusal comes before any row is taken, which is why the version stays 0.
  EXPECT_FALSE(state.merge_peer_snapshot(s, kPeer));
  EXPECT_EQ(state.version(), 0u);
  EXPECT_EQ(count(capture, "refusing peer state snapshot over the entry budget; local state left unchanged"), 1u);
  EXPECT_TRUE(state.merge_peer_snapshot(std::move(s)));  // this node's own rows carry no budget
}

TEST(SnapshotMerge, EqualStampsKeepTheLocalRecord) {
  ClusterState state(kSelf);
  state.apply_mutation(project(1, kSelf, at(5), "local"));
  // Project 1 ties at stamp 5, so the held copy stays; project 2 is not held and is added whatever
  // its stamp.
  state.merge_peer_snapshot(records_of({project(1, kSelf, at(5), "restored"), project(2, kSelf, at(1), "new")}));
  EXPECT_EQ(state.get_project(rid(1))->name, "local");
  EXPECT_EQ(state.get_project(rid(2))->name, "new");
  state.merge_peer_snapshot(records_of({project(1, kSelf, at(6), "newer")}));
  EXPECT_EQ(state.get_project(rid(1))->name, "newer");
  // A merge raises the version once however many records it brings: the first one carried two
  // projects.
  EXPECT_EQ(state.version(), 3u);  // one change and two merges
}

TEST(SnapshotMerge, ASessionClaimingThisNodeThatDoesNotLiveHereBecomesATombstone) {
  // The state reads its time from this clock, which moves only when advanced, so the tombstone's
  // stamp can be compared with state.now() exactly.
  TestClock clock;
  ClusterState state(kSelf, &clock);
  state.set_live_owned([](const Uuid& id) { return id == rid(2); });
  // Session 1 names this node but the predicate denies it, session 2 is confirmed by it, and
  // session 3 belongs to kPeer, so the predicate has no say.
  state.merge_peer_snapshot(records_of({session(1, kSelf, 7), session(2, kSelf), session(3, kPeer)}));
  const auto r = state.records();
  EXPECT_FALSE(r.sessions.contains(rid(1).to_string()));
  // The mark gets this node's current time, as the ghost brings no removal time of its own.
  EXPECT_EQ(r.removed_sessions.at(rid(1).to_string()), state.now());
  // The ghost's generation goes into the mark, so that the same generation sent again stays
  // blocked.
  EXPECT_EQ(r.removed_session_generations.at(rid(1).to_string()), 7u);
  EXPECT_TRUE(r.sessions.contains(rid(2).to_string()));  // it lives here
  EXPECT_TRUE(r.sessions.contains(rid(3).to_string()));
}

TEST(SnapshotMerge, CardEntriesAndCompanyRows) {
  ClusterState state(kSelf);
  // Taken from the state, so that the age of the closed card is measured against the clock the
  // state itself uses.
  const Timestamp now = state.now();
  FactoryCard closed;
  closed.id = rid(1);
  closed.removed = true;
  // 86,400 seconds make a day, so the card was closed 100 days ago.
  closed.updated_at = Timestamp(now.seconds() - 100 * 86'400, 0);
  FactoryCard open;
  open.id = rid(2);
  open.updated_at = now;
  const auto entry = [](int id, int card, std::string text) {
    FactoryCardEntry e;
    e.id = rid(id);
    e.card_id = rid(card);
    e.text = std::move(text);
    return PeerMessage::make(pm::FactoryCardEntryAdded{e});
  };
  // The closed card has to be held before the merge, so that entry 10 meets it there.
  state.apply_mutation(PeerMessage::make(pm::FactoryCardUpserted{closed}));
  // Entry 11 has to survive although its card arrives in the same snapshot; entry 10 belongs to
  // the long closed card and is not kept.
  state.merge_peer_snapshot(records_of({PeerMessage::make(pm::FactoryCardUpserted{open}), entry(10, 1, "late"), entry(11, 2, "first")}));
  state.merge_peer_snapshot(records_of({entry(11, 2, "again")}));
  const auto r = state.records();
  EXPECT_FALSE(r.of(RecordClass::FactoryCardEntries).contains(rid(10).to_string()));
  ASSERT_TRUE(r.of(RecordClass::FactoryCardEntries).contains(rid(11).to_string()));
  // A stored row keeps the message that wrote it, so the text is read back through that message.
  EXPECT_EQ(r.of(RecordClass::FactoryCardEntries).at(rid(11).to_string()).upsert.get<pm::FactoryCardEntryAdded>()->entry.text,
            "first");  // entries are never replaced

  StateRecords messages;
  // One message more than the cap, all for the same company, with stamps from at(0) to at(500).
  for (int i = 0; i < 501; ++i) {
    CompanyMessageRecord m;
    m.company_id = rid(90);
    m.message.id = rid(1000 + i);
    m.message.created_at = at(i);
    apply_mutation(messages, PeerMessage::make(pm::CompanyMessageAdded{m}), kNow);
  }
  // Applying the messages already enforces the cap. The union below relies on this count, so the
  // test stops here if it is wrong.
  ASSERT_EQ(messages.of(RecordClass::CompanyMessages).size(), 500u);
  CompanyMessageRecord oldest;
  oldest.company_id = rid(90);
  oldest.message.id = rid(999);
  // Older than every message in the snapshot. One held plus 500 incoming makes 501, so exactly one
  // must go, and it is this one.
  oldest.message.created_at = at(-1);
  state.apply_mutation(PeerMessage::make(pm::CompanyMessageAdded{oldest}));
  state.merge_peer_snapshot(std::move(messages));
  const auto after = state.records();
  const auto& kept = after.of(RecordClass::CompanyMessages);
  EXPECT_EQ(kept.size(), 500u);  // the cap holds across the union
  EXPECT_FALSE(kept.contains(rid(999).to_string()));
}

TEST(SnapshotMerge, AgentsRemovalsAndTombstones) {
  ClusterState state(kSelf);
  AgentRecord held;
  held.id = rid(1);
  held.title = "held";
  // The stamp that decides over the title: 5 here against 6 in the snapshot, so the incoming title
  // wins.
  held.metadata_updated_at = at(5);
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{held}));
  state.apply_mutation(agent(2, kSelf));
  AgentRecord newer = held;
  newer.title = "newer";
  newer.metadata_updated_at = at(6);
  auto snapshot = records_of({PeerMessage::make(pm::AgentUpserted{newer}), agent(3, kSelf)});
  snapshot.removed_agents[rid(2).to_string()] = at(9);
  snapshot.removed_agents[rid(3).to_string()] = at(9);  // removed: not stored even though it is sent
  // Stamped with the current time because session marks expire; an old stamp could let the mark be
  // pruned before the checks below.
  snapshot.removed_sessions[rid(7).to_string()] = state.now();
  snapshot.removed_session_generations[rid(7).to_string()] = 4;
  state.merge_peer_snapshot(std::move(snapshot));
  const auto r = state.records();
  EXPECT_EQ(r.agents.at(rid(1).to_string()).title, "newer");  // merged section by section
  EXPECT_FALSE(r.agents.contains(rid(2).to_string()));
  EXPECT_FALSE(r.agents.contains(rid(3).to_string()));
  // The mark keeps the time the snapshot gave it, unlike that of a ghost session, which is stamped
  // on arrival.
  EXPECT_EQ(r.removed_agents.at(rid(2).to_string()), at(9));
  state.apply_mutation(session(7, kPeer, 4));  // the restored removal still blocks generation 4
  EXPECT_FALSE(state.records().sessions.contains(rid(7).to_string()));
  // A generation has to be higher than the recorded 4 to bring the session back, so 5 passes where
  // 4 did not.
  state.apply_mutation(session(7, kPeer, 5));
  EXPECT_TRUE(state.records().sessions.contains(rid(7).to_string()));
}

TEST(SnapshotMerge, APeersSnapshotIsFilteredByItsRights) {
  ClusterState state(kSelf);
  state.set_controllers(std::set<Uuid>{});
  // Passing kPeer turns the filter on. Project 1 claims this node and is dropped; the same kind of
  // record was accepted in the merges above that named no peer.
  state.merge_peer_snapshot(records_of({project(1, kSelf), project(2, kPeer)}), kPeer);
  EXPECT_FALSE(state.get_project(rid(1)));
  EXPECT_TRUE(state.get_project(rid(2)));
}

}  // namespace
}  // namespace wendro::cluster
