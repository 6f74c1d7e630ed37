// The state's policies (controllers, live-owned sessions, restricted scopes), its accessors,
// the removal of a session, transcript intake and the digest map.

#include <gtest/gtest.h>

#include "cluster/state/agent_digests.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {
namespace {

namespace pm = peer_message;
using namespace std::chrono_literals;

// Puts ClusterState through its public calls: set a policy and ask yes or no questions, apply
// changes and read copies back, build digests and compare them between nodes. Policies start
// unset, and unset differs from empty: with no controller set every node may control this one,
// with an empty set no other node may. The digest tests follow the path of anti-entropy, where one
// node's digest tells the other which items it lacks, and each item becomes a message only when it
// is sent. The clock is replaced where the age of removal marks matters.
Uuid node(int n) { return *Uuid::parse(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", n)); }
Uuid rid(int n) { return *Uuid::parse(fmt::format("cccccccc-0000-4000-8000-{:012}", n)); }
const Uuid kA = node(1), kB = node(2), kC = node(3), kD = node(4);

TEST(StatePolicy, WhoMayControlThisNode) {
  ClusterState state(kA);
  EXPECT_TRUE(state.may_control(kB));  // no set: every node
  // An empty set shuts out every other node, but this node itself and the nil id keep control.
  state.set_controllers(std::set<Uuid>{});
  EXPECT_FALSE(state.may_control(kB));
  EXPECT_TRUE(state.may_control(kA));
  EXPECT_TRUE(state.may_control(Uuid()));
  // A new set replaces the old one; nullopt further down removes the restriction altogether.
  state.set_controllers(std::set<Uuid>{kC});
  EXPECT_FALSE(state.may_control(kB));
  EXPECT_TRUE(state.may_control(kC));
  state.set_controllers(std::nullopt);
  EXPECT_TRUE(state.may_control(kB));
}

TEST(StatePolicy, RestrictedScopes) {
  struct Case {
    const char* name;
    std::vector<std::set<Uuid>> scopes;
    // The node the record lives on, or nothing when it has no home. The field after it is the node
    // that wants to see the record.
    std::optional<Uuid> scope_node;
    Uuid node;
    bool restricted;
  };
  // With a scope node, only scopes that hold it count, and the asking node must be in them: {A, B}
  // hides A's records from C but says nothing about D's. Without one, the asking node must be in
  // every scope: with {A, B} and {B}, A fails the second and B passes both. An empty scope
  // therefore shuts out everyone for records without a home, yet has no effect on A's records. The
  // nil node is never restricted.
  const Case cases[] = {
      {"no scopes", {}, kA, kC, false},
      {"a record of A hidden from C", {{kA, kB}}, kA, kC, true},
      {"a record of A shown to B", {{kA, kB}}, kA, kB, false},
      {"a record of D: no scope holds D", {{kA, kB}}, kD, kC, false},
      {"a node's own records", {{kB}}, kA, kA, false},
      {"the nil node", {{kA, kB}}, kA, Uuid(), false},
      {"no scope node, left out of one scope", {{kA, kB}, {kB}}, std::nullopt, kA, true},
      {"no scope node, in every scope", {{kA, kB}, {kB}}, std::nullopt, kB, false},
      {"no scope node, in none", {{kA, kB}, {kB}}, std::nullopt, kC, true},
      {"an empty scope leaves out everyone", {{}}, std::nullopt, kB, true},
      {"an empty scope, the nil node", {{}}, std::nullopt, Uuid(), false},
      {"an empty scope, a scope node", {{}}, kA, kB, false},
  };
  for (const auto& c : cases) {
    ClusterState state(kC);
    state.set_restricted_scopes(c.scopes);
    EXPECT_EQ(state.is_scope_restricted(c.scope_node, c.node), c.restricted) << c.name;
    // The two calls must stay exact opposites, so both are checked on every row.
    EXPECT_EQ(state.scope_allows(c.scope_node, c.node), !c.restricted) << c.name;
  }
  ClusterState state(kC);
  state.set_restricted_scopes({{kA, kB}});
  AgentRecord agent;
  agent.pinned_node_id = kD;
  // This state belongs to kC. The scope holds kA but not kC, so the agent is left out; going by
  // the pinned kD it would not be.
  agent.runtime_node_id = kA;  // the runtime node wins over the pinned one
  EXPECT_TRUE(state.is_agent_left_out(agent));
  agent.runtime_node_id.reset();
  EXPECT_FALSE(state.is_agent_left_out(agent));
  agent.pinned_node_id.reset();
  // This differs from the plain scope question, which would restrict kC for a record with no scope
  // node, since kC is not in the one scope there is.
  EXPECT_FALSE(state.is_agent_left_out(agent));  // no home: never left out
}

TEST(StatePolicy, SelfOwnedGhosts) {
  ClusterState state(kA);
  // Without a predicate the state cannot tell what lives here, so it calls nothing a ghost.
  EXPECT_FALSE(state.is_self_owned_ghost(kA, rid(1)));  // no live-owned set yet
  std::set<Uuid> live;
  // The set is captured by reference, so the insert further down changes the answer without
  // setting the predicate again.
  state.set_live_owned([&](const Uuid& id) { return live.contains(id); });
  EXPECT_TRUE(state.is_self_owned_ghost(kA, rid(1)));
  EXPECT_FALSE(state.is_self_owned_ghost(kB, rid(1)));
  EXPECT_FALSE(state.is_self_owned_ghost(std::nullopt, rid(1)));
  live.insert(rid(1));
  EXPECT_FALSE(state.is_self_owned_ghost(kA, rid(1)));
  // Braces are needed: with parentheses this line would declare a function. The owner equals this
  // state's own id and the predicate denies the session, yet a nil id never makes a ghost.
  ClusterState nil{Uuid()};
  nil.set_live_owned([](const Uuid&) { return false; });
  EXPECT_FALSE(nil.is_self_owned_ghost(Uuid(), rid(1)));
}

TEST(StatePolicy, RemovingASession) {
  TestClock clock;
  ClusterState state(kA, &clock);
  SessionSnapshot s;
  s.info.id = rid(1);
  s.generation = 3;
  state.apply_mutation(PeerMessage::make(pm::SessionUpserted{s}));
  const auto v = state.version();
  // The removal's generation, 5, is higher than the held session's 3 and is the one recorded.
  state.remove_session(rid(1), 5);
  state.remove_session(rid(9), 0);  // unknown: still a mark
  auto r = state.records();
  EXPECT_FALSE(r.sessions.contains(rid(1).to_string()));
  EXPECT_EQ(r.removed_session_generations.at(rid(1).to_string()), 5u);
  EXPECT_TRUE(r.removed_sessions.contains(rid(9).to_string()));
  // Each removal raises the version by one, even that of an unknown session.
  EXPECT_EQ(state.version(), v + 2);
  clock.advance(10s);
  state.remove_session(rid(1), 2);  // a lower generation never lowers the recorded one
  r = state.records();
  EXPECT_EQ(r.removed_session_generations.at(rid(1).to_string()), 5u);
  EXPECT_EQ(r.removed_sessions.at(rid(1).to_string()), state.now());  // refreshed
  clock.advance(289s);  // rid(9) is 299 s old, rid(1) 289 s
  // An unrelated removal follows each step of the clock, so that the state is written to once more
  // before the age of the marks is checked.
  state.remove_session(rid(2), 0);
  EXPECT_TRUE(state.records().removed_sessions.contains(rid(9).to_string()));
  // Now rid(9) is exactly 300 s old and goes, so a mark lasts less than 300 s. rid(1) is at 290 s,
  // because its second removal restarted its age.
  clock.advance(1s);
  state.remove_session(rid(3), 0);
  r = state.records();
  EXPECT_FALSE(r.removed_sessions.contains(rid(9).to_string()));
  // The generation is dropped together with its mark, so neither map outgrows the other.
  EXPECT_FALSE(r.removed_session_generations.contains(rid(9).to_string()));
  EXPECT_TRUE(r.removed_sessions.contains(rid(1).to_string()));
}

TEST(StateAccess, CopiesOfRecords) {
  ClusterState state(kA);
  EXPECT_FALSE(state.get_project(rid(1)));
  EXPECT_TRUE(state.projects_snapshot().empty());
  EXPECT_TRUE(state.teams_snapshot().empty());
  Project p;
  p.id = rid(1);
  p.name = "first";
  state.apply_mutation(PeerMessage::make(pm::ProjectUpserted{p}));
  Team t;
  t.id = rid(2);
  t.name = "team";
  state.apply_mutation(PeerMessage::make(pm::TeamUpserted{t}));
  auto copy = state.get_project(rid(1));
  ASSERT_TRUE(copy);
  p.name = "second";
  // The first version carries no stamp of its own; this newer one makes the second write win.
  p.updated_at = Timestamp(10, 0);
  state.apply_mutation(PeerMessage::make(pm::ProjectUpserted{p}));
  EXPECT_EQ(copy->name, "first");  // a copy, untouched by later changes
  EXPECT_EQ(state.projects_snapshot().at(rid(1)).name, "second");
  EXPECT_EQ(state.get_team(rid(2))->name, "team");
  EXPECT_EQ(state.teams_snapshot().size(), 1u);

  TimeSyncRecord sync;
  sync.entry_id = rid(3);
  sync.target = "Jira";
  state.apply_mutation(PeerMessage::make(pm::TimeSyncUpserted{sync}));
  // The key is the entry id, a colon and the target, with the target's case kept.
  EXPECT_TRUE(state.get_time_sync(rid(3).to_string() + ":Jira"));
  EXPECT_FALSE(state.get_time_sync(rid(3).to_string() + ":jira"));  // byte for byte

  ReadMark mark{"chat/1", std::string("f"), Timestamp(5, 0)};
  state.apply_mutation(PeerMessage::make(pm::ReadMarksSet{{mark}}));
  // An empty request returns nothing rather than every mark.
  EXPECT_TRUE(state.read_marks_for({}).empty());
  // Unknown keys are skipped and repeated keys are answered again, so three keys give two marks.
  // The result does not line up with the request by index.
  const auto marks = state.read_marks_for({"chat/1", "missing", "chat/1"});
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1].key, "chat/1");

  AgentRecord agent;
  agent.id = rid(4);
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent}));
  EXPECT_TRUE(state.get_agent(rid(4)));
  state.apply_mutation(PeerMessage::make(pm::AgentRemoved{rid(4), Timestamp(6, 0)}));
  EXPECT_FALSE(state.get_agent(rid(4)));
}

TEST(TranscriptIntake, WholeRecordsAndReplicatedLines) {
  // The number serves as both the id and the stamp in seconds.
  const auto entry = [](int id, std::string line) { return AgentTranscriptEntry{rid(id), Timestamp(id, 0), std::move(line)}; };
  struct Case {
    const char* name;
    std::vector<AgentTranscriptEntry> incoming;
    // merged is for merge_transcript_entries, which takes whole records; appended is for
    // append_new_transcript_entries, which takes replicated lines. The two differ only for a
    // transient line, which the second leaves out.
    std::vector<int> merged, appended;  // the ids in the transcript afterwards
  };
  const Case cases[] = {
      {"nothing incoming", {}, {1}, {1}},
      {"a known id with another line", {entry(1, "changed")}, {1}, {1}},
      {"a transient line", {entry(2, R"({"type":"stream_event"})")}, {1, 2}, {1}},
      {"plain text", {entry(3, "not json")}, {1, 3}, {1, 3}},
      {"a type that is not transient", {entry(4, R"({"type":"item.completed"})")}, {1, 4}, {1, 4}},
      {"an id twice in one batch", {entry(5, "a"), entry(5, "b")}, {1, 5}, {1, 5}},
  };
  // Turns ids back into their small numbers. It looks only at 1 to 9, so a case with a higher id
  // would seem to lose that entry.
  const auto ids = [](const std::vector<AgentTranscriptEntry>& t) {
    std::vector<int> out;
    for (const auto& e : t)
      for (int i = 1; i < 10; ++i)
        if (e.id == rid(i)) out.push_back(i);
    return out;
  };
  for (const auto& c : cases) {
    // Each call gets its own transcript and its own set of known ids, so that what one takes in
    // cannot make the other skip a line. The set starts with the id already held.
    std::vector<AgentTranscriptEntry> merged{entry(1, "held")}, appended{entry(1, "held")};
    std::set<Uuid> known{rid(1)}, known2{rid(1)};
    merge_transcript_entries(merged, c.incoming, known);
    append_new_transcript_entries(appended, c.incoming, known2);
    EXPECT_EQ(ids(merged), c.merged) << c.name;
    EXPECT_EQ(ids(appended), c.appended) << c.name;
    EXPECT_EQ(merged.front().line, "held") << c.name;
  }
  EXPECT_TRUE(is_transient_transcript_line(R"({"type":"agent_shell_output","data":"x"})"));
  // A type that is not a string does not make a line transient.
  EXPECT_FALSE(is_transient_transcript_line(R"({"type":7})"));
}

TEST(StateDigestMap, EveryClassAndTheAgentsAPeerMaySee) {
  ClusterState state(kA);
  const auto empty = build_state_digest(state.records(), state, kB);
  // Classes without records are still listed, with empty maps.
  EXPECT_EQ(empty.classes.size(), kRecordClassCount);
  for (const auto& [c, versions] : empty.classes) EXPECT_TRUE(versions.empty());
  AgentVarsRecord vars;
  vars.updated_at = Timestamp(1, 0);
  state.apply_mutation(PeerMessage::make(pm::AgentVarsUpdated{vars}));
  AgentRecord hidden, homeless;
  hidden.id = rid(1);
  hidden.runtime_node_id = kA;
  homeless.id = rid(2);
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{hidden}));
  state.apply_mutation(PeerMessage::make(pm::AgentUpserted{homeless}));
  // kB is in both scopes, kA only in the first and kD only in the second. The agent on kA is
  // judged by the first scope alone, the homeless one by both.
  state.set_restricted_scopes({{kA, kB}, {kB, kD}});
  const auto agents_for = [&](const Uuid& peer) { return build_state_digest(state.records(), state, peer).classes.at(RecordClass::Agents).size(); };
  const auto for_d = build_state_digest(state.records(), state, kD);
  // The variables have one fixed key, and the version is the stamp in microseconds: 1 s gives
  // 1,000,000. Scopes do not hide them from kD.
  EXPECT_EQ(for_d.classes.at(RecordClass::AgentVars), (std::map<std::string, std::int64_t>{{"vars", 1'000'000}}));
  EXPECT_EQ(agents_for(kD), 0u);  // left out of A's scope, and of one scope for the homeless agent
  EXPECT_EQ(agents_for(kA), 1u);  // its own agent; not in every scope for the homeless one
  EXPECT_EQ(agents_for(kB), 2u);  // in every scope
  EXPECT_EQ(agents_for(Uuid()), 2u);
  // The agents class as pairs: the id text and the record's digest, in the map's order.
  const auto pairs = visible_agent_digests(state.records().agents, kA, state);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, hidden.id.to_string());
  EXPECT_EQ(pairs[0].second, agent_record_digest(state.records().agents.at(pairs[0].first)));
  // The state's own call must give the same digest as one built from a copy of its records.
  EXPECT_EQ(state.digest_for(kA).classes, build_state_digest(state.records(), state, kA).classes);
}

// Two nodes holding the same agent agree on its digest whatever their copies keep of its lines
// and files, so anti-entropy does not resend it every round; a line or a workspace change that
// replicates still tells them apart.
TEST(StateDigestMap, AnAgentsDigestCoversOnlyWhatReplicates) {
  AgentRecord agent;
  agent.id = rid(7);
  agent.runtime_node_id = kA;
  agent.title = "t";
  agent.workspace_updated_at = Timestamp(3, 0);
  agent.transcript = {AgentTranscriptEntry{rid(8), Timestamp(1, 0), R"({"type":"user","text":"hi"})"}};
  agent.workspace_entries = {AgentWorkspaceEntry{.path = "a.txt", .is_dir = false, .size = 1, .hash = "h1"}};
  AgentRecord copy = agent;
  // The same JSON object with its keys in another order: the text differs, the line's id does not.
  copy.transcript.front().line = R"({"text":"hi","type":"user"})";
  copy.workspace_entries.front().hash = "h2";

  ClusterState owner(kA), peer(kB);
  owner.apply_mutation(PeerMessage::make(pm::AgentUpserted{agent}));
  peer.apply_mutation(PeerMessage::make(pm::AgentUpserted{copy}));
  const auto agents_of = [](const ClusterState& s, const Uuid& for_peer) {
    return s.digest_for(for_peer).classes.at(RecordClass::Agents);
  };
  // Each side builds the digest for the other, since a digest depends on the peer it is meant for.
  EXPECT_EQ(agents_of(owner, kB), agents_of(peer, kA));
  EXPECT_TRUE(owner.items_missing_from(kB, peer.digest_for(kA)).empty());

  // A line the peer lacks and a later workspace list are both missing from it.
  AgentRecord longer = agent;
  longer.transcript.push_back(AgentTranscriptEntry{rid(9), Timestamp(2, 0), "more"});
  owner.apply_mutation(PeerMessage::make(pm::AgentUpserted{longer}));
  EXPECT_NE(agents_of(owner, kB), agents_of(peer, kA));
  ASSERT_EQ(owner.items_missing_from(kB, peer.digest_for(kA)).size(), 1u);
  // The peer now holds both line ids, and the digests agree again although the file hashes still
  // differ.
  copy.transcript = longer.transcript;
  peer.apply_mutation(PeerMessage::make(pm::AgentUpserted{copy}));
  EXPECT_EQ(agents_of(owner, kB), agents_of(peer, kA));
  // Only the stamp moves, from 3 to 4; the list of files stays as it was. This time the peer is
  // ahead, so the missing item is looked for in the other direction.
  copy.workspace_updated_at = Timestamp(4, 0);
  peer.apply_mutation(PeerMessage::make(pm::AgentUpserted{copy}));
  EXPECT_EQ(peer.items_missing_from(kA, owner.digest_for(kB)).size(), 1u);
}

}  // namespace
}  // namespace wendro::cluster

namespace wendro::cluster {
namespace {

TEST(StateMissingItems, LookedUpAgainWhenSent) {
  ClusterState state(kA);
  Project p;
  p.id = rid(1);
  p.updated_at = Timestamp(5, 0);
  state.apply_mutation(PeerMessage::make(pm::ProjectUpserted{p}));
  std::vector<ReadMark> marks;
  // Padding to three digits makes the keys sort in number order.
  for (int i = 0; i < 450; ++i) marks.push_back(ReadMark{fmt::format("mark/{:03}", i), std::string("f"), Timestamp(5, 0)});
  state.apply_mutation(PeerMessage::make(pm::ReadMarksSet{marks}));
  StateDigest theirs;
  // Indexing inserts an empty map, so the peer says that it holds nothing of this class.
  theirs.classes[RecordClass::Projects];
  theirs.classes[RecordClass::ReadMarks];
  // An item holds keys, not the records themselves; its message is built from whatever the state
  // holds when it is asked for.
  const auto items = state.items_missing_from(kB, theirs);
  ASSERT_EQ(items.size(), 4u);  // the project, then 450 marks as 200, 200 and 50
  EXPECT_EQ(items[1].keys.size(), 200u);
  EXPECT_EQ(items[3].keys.size(), 50u);
  EXPECT_EQ(state.missing_item_message(items[3])->get<pm::ReadMarksSet>()->marks.size(), 50u);
  // Deleted between the diff and the push: not sent, so it does not come back on the peer.
  state.apply_mutation(PeerMessage::make(pm::ProjectDeleted{rid(1)}));
  EXPECT_FALSE(state.missing_item_message(items[0]));
}

}  // namespace
}  // namespace wendro::cluster
