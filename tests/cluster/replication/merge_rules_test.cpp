// The merge rule of each replicated kind, applied to plain records without a socket: the same
// rules hold for local writes and for changes from peers.

#include <gtest/gtest.h>

#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::cluster {
namespace {

namespace pm = peer_message;

// A fixed prefix with the number padded to twelve digits, so ids sort in the order of their
// numbers.
Uuid id(int n) { return *Uuid::parse(fmt::format("bbbbbbbb-0000-4000-8000-{:012}", n)); }
// Passed in as the current time, so expiry can be tested without waiting. It lies 100,000,000
// seconds after at(0), well past the small offsets used for record stamps.
const Timestamp kNow(1'800'000'000, 0);
Timestamp at(int secs) { return Timestamp(1'700'000'000 + secs, 0); }

// One stamped kind: a change that writes record `key` at `stamp` carrying `label`, and its class.
struct StampedKind {
  const char* name;
  RecordClass cls;
  // Changes made with the same key address the same record; the label makes their JSON differ even
  // when the stamps are equal.
  std::function<PeerMessage(int key, Timestamp stamp, std::string label)> make;
};

// Each kind puts the label into some field that is sent with the record (name, roster, manifest
// hash, external id), because the test tells the writes apart only by the stored JSON. A new
// stamped kind joins the test by adding a row here.
std::vector<StampedKind> stamped_kinds() {
  return {
      {"project", RecordClass::Projects,
       [](int k, Timestamp s, std::string l) {
         Project p;
         p.id = id(k);
         p.name = l;
         p.updated_at = s;
         return PeerMessage::make(pm::ProjectUpserted{p});
       }},
      {"team", RecordClass::Teams,
       [](int k, Timestamp s, std::string l) {
         Team t;
         t.id = id(k);
         t.name = l;
         t.updated_at = s;
         return PeerMessage::make(pm::TeamUpserted{t});
       }},
      {"ssh connection", RecordClass::SshConnections,
       [](int k, Timestamp s, std::string l) {
         SshConnectionRecord r;
         r.id = id(k);
         r.name = l;
         r.updated_at = s;
         return PeerMessage::make(pm::SshConnectionUpserted{r});
       }},
      {"knowledge", RecordClass::Knowledge,
       [](int k, Timestamp s, std::string l) {
         KnowledgeEntry e;
         e.id = id(k);
         e.name = l;
         e.updated_at = s;
         return PeerMessage::make(pm::KnowledgeUpserted{e});
       }},
      {"plugin", RecordClass::Plugins,
       [](int k, Timestamp s, std::string l) {
         PluginRecord r;
         r.id = fmt::format("plugin-{}", k);
         r.manifest_hash = l;
         r.updated_at = s;
         return PeerMessage::make(pm::PluginUpserted{r});
       }},
      {"time sync", RecordClass::TimeSyncs,
       [](int k, Timestamp s, std::string l) {
         TimeSyncRecord r;
         r.entry_id = id(k);
         // Held constant, so that changes for one key differ only in their stamp and external id.
         r.target = "p/c";
         r.external_id = l;
         r.updated_at = s;
         return PeerMessage::make(pm::TimeSyncUpserted{r});
       }},
      {"factory board", RecordClass::FactoryBoards,
       [](int k, Timestamp s, std::string l) {
         FactoryProjectBoard b;
         b.id = id(k);
         b.name = l;
         b.updated_at = s;
         return PeerMessage::make(pm::FactoryBoardUpserted{b});
       }},
      {"local team", RecordClass::LocalTeams,
       [](int k, Timestamp s, std::string l) {
         LocalTeam t;
         t.id = id(k);
         t.roster = l;
         t.updated_at = s;
         return PeerMessage::make(pm::LocalTeamUpserted{t});
       }},
  };
}

// Gives "" unless the class holds exactly one record, so a change stored under a second key fails
// the comparison as well as a missing one.
std::string stored_json(const StateRecords& r, RecordClass c) {
  const auto& col = r.of(c);
  return col.size() == 1 ? to_json(col.begin()->second.upsert) : "";
}

TEST(MergeRules, StampedKindsAreNewerOrEqual) {
  for (const auto& kind : stamped_kinds()) {
    SCOPED_TRACE(kind.name);
    StateRecords r;
    // All four share key 1 and differ in stamp and label: 10, 10 again, 9 and 11.
    const auto first = kind.make(1, at(10), "first");
    const auto tie = kind.make(1, at(10), "tie");
    const auto older = kind.make(1, at(9), "older");
    const auto newer = kind.make(1, at(11), "newer");
    ASSERT_TRUE(apply_mutation(r, first, kNow));
    EXPECT_EQ(stored_json(r, kind.cls), to_json(first));
    apply_mutation(r, tie, kNow);  // equal stamps: the later call wins
    EXPECT_EQ(stored_json(r, kind.cls), to_json(tie));
    apply_mutation(r, older, kNow);
    EXPECT_EQ(stored_json(r, kind.cls), to_json(tie));
    apply_mutation(r, newer, kNow);
    EXPECT_EQ(stored_json(r, kind.cls), to_json(newer));
    // Four changes were applied and all four count, including the older one that left the record
    // as it was.
    EXPECT_EQ(r.version, 4u);
  }
}

// For these kinds a removal erases the entry and leaves no trace, unlike teams, sessions and
// agents, whose removals are remembered.
TEST(MergeRules, RemovalsDropTheEntryWithoutAMark) {
  struct Case {
    const char* name;
    PeerMessage upsert;
    PeerMessage removal;
    RecordClass cls;
  };
  Project p;
  p.id = id(1);
  SshCredentialRecord s;
  s.id = id(3);
  AgentDocRecord d;
  d.id = id(4);
  // Each removal names the id that its upsert carries (1, 3 and 4), so the second step hits the
  // record stored by the first.
  const Case cases[] = {
      {"project", PeerMessage::make(pm::ProjectUpserted{p}), PeerMessage::make(pm::ProjectDeleted{id(1)}), RecordClass::Projects},
      {"ssh credential", PeerMessage::make(pm::SshCredentialUpserted{s}), PeerMessage::make(pm::SshCredentialRemoved{id(3)}),
       RecordClass::SshCredentials},
      {"agent doc", PeerMessage::make(pm::AgentDocUpserted{d}), PeerMessage::make(pm::AgentDocRemoved{id(4)}), RecordClass::AgentDocs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateRecords r;
    apply_mutation(r, c.upsert, kNow);
    apply_mutation(r, c.removal, kNow);
    EXPECT_TRUE(r.of(c.cls).empty());
    apply_mutation(r, c.upsert, kNow);  // no mark: the record comes back
    EXPECT_EQ(r.of(c.cls).size(), 1u);
  }
}

PeerMessage team_at(int n, Timestamp stamp) {
  Team t;
  t.id = id(n);
  t.updated_at = stamp;
  return PeerMessage::make(pm::TeamUpserted{t});
}

// What the teams collection holds under the team's key: "team", "removed at <seconds>" or "".
std::string team_entry(const StateRecords& r, int n) {
  // Reads the collection directly, because a removal mark sits in it under the same key as the
  // team would.
  const auto& teams = r.of(RecordClass::Teams);
  const auto it = teams.find(id(n).to_string());
  if (it == teams.end()) return "";
  // A mark is an ordinary entry whose stored message is a TeamRemoved, which is where the removal
  // time is read from.
  if (!is_removal_mark(it->second)) return "team";
  const auto* removal = it->second.upsert.get<pm::TeamRemoved>();
  // Times are shown relative to at(0), so a mark made with at(20) reads "removed at 20". A mark
  // without a time shows as "?", which no check here expects.
  return removal && removal->removed_at ? fmt::format("removed at {}", removal->removed_at->seconds() - at(0).seconds()) : "?";
}

TEST(MergeRules, ARemovedTeamKeepsAMarkThatNoCopyOutlives) {
  StateRecords r;
  apply_mutation(r, team_at(1, at(10)), kNow);
  apply_mutation(r, PeerMessage::make(pm::TeamRemoved{id(1), at(20)}), kNow);
  EXPECT_EQ(team_entry(r, 1), "removed at 20");
  // A node that was away still holds the team, at any stamp: none of its copies comes back.
  for (int stamp : {10, 20, 30}) {
    apply_mutation(r, team_at(1, at(stamp)), kNow);
    EXPECT_EQ(team_entry(r, 1), "removed at 20") << "a copy stamped " << stamp;
  }
  // Removals again: the later time stays; one without a time is taken as now.
  apply_mutation(r, PeerMessage::make(pm::TeamRemoved{id(1), at(15)}), kNow);
  EXPECT_EQ(team_entry(r, 1), "removed at 20");
  apply_mutation(r, PeerMessage::make(pm::TeamRemoved{id(1), at(25)}), kNow);
  EXPECT_EQ(team_entry(r, 1), "removed at 25");
  // Team 2 was never held, yet its removal still leaves a mark.
  apply_mutation(r, PeerMessage::make(pm::TeamRemoved{id(2)}), kNow);
  // kNow is 100,000,000 seconds after at(0), and that is the time the mark must show.
  EXPECT_EQ(team_entry(r, 2), fmt::format("removed at {}", kNow.seconds() - at(0).seconds()));

  // A snapshot's mark replaces a held team; a snapshot's team never replaces a held mark.
  ClusterState state(id(9));
  state.apply_mutation(team_at(1, at(10)));
  state.apply_mutation(PeerMessage::make(pm::TeamRemoved{id(2), at(5)}));
  StateRecords snapshot;
  // The snapshot mirrors the state: a mark for team 1, which the state holds, and a copy of team
  // 2, for which the state holds a mark.
  apply_mutation(snapshot, PeerMessage::make(pm::TeamRemoved{id(1), at(5)}), kNow);
  apply_mutation(snapshot, team_at(2, at(50)), kNow);
  ASSERT_TRUE(state.merge_peer_snapshot(std::move(snapshot)));
  // The mark wins although its time, 5, is before the team's stamp of 10: between a mark and a
  // team the stamps are not compared.
  EXPECT_EQ(team_entry(state.records(), 1), "removed at 5");
  // The copy stamped 50 loses to the mark from second 5 for the same reason.
  EXPECT_EQ(team_entry(state.records(), 2), "removed at 5");
  EXPECT_FALSE(state.get_team(id(1)));
  EXPECT_TRUE(state.team_removed(id(1)));
  // Readers of teams do not see marks: both keys still have an entry, but the list of teams is
  // empty.
  EXPECT_TRUE(state.teams_snapshot().empty());
}

TEST(MergeRules, NodesHoldingARemovalAgreeAndSendItToANodeHoldingTheTeam) {
  ClusterState a(id(7)), b(id(8)), away(id(9));
  a.apply_mutation(PeerMessage::make(pm::TeamRemoved{id(1), at(20)}));
  b.apply_mutation(PeerMessage::make(pm::TeamRemoved{id(1), at(21)}));  // its own clock
  away.apply_mutation(team_at(1, at(30)));  // edited there after the removal
  // The marks carry different times, 20 and 21, but the class numbers are equal. If the time
  // entered the summary, two nodes that agree on the removal would look different at every
  // exchange.
  EXPECT_EQ(a.summary_for(id(8)).classes.at(RecordClass::Teams), b.summary_for(id(7)).classes.at(RecordClass::Teams));
  // The full digest must agree on this too, or the nodes would keep sending each other the same
  // mark.
  EXPECT_TRUE(a.records_missing_from(id(8), b.digest_for(id(7))).empty());

  // The digest from the node that was away lists the team as a live record, so the node with the
  // mark answers with the removal.
  const auto sent = a.records_missing_from(id(9), away.digest_for(id(7)));
  ASSERT_EQ(sent.size(), 1u);
  const auto* removal = sent[0].get<pm::TeamRemoved>();
  ASSERT_TRUE(removal);
  // The removal is sent with the time stored here, not with the time of sending.
  EXPECT_EQ(removal->removed_at, std::optional<Timestamp>(at(20)));
  EXPECT_TRUE(away.records_missing_from(id(7), a.digest_for(id(9))).empty()) << "the team is never offered back";
  // Applying the message takes away the team even though its edit, stamped 30, is later than the
  // removal at 20.
  away.apply_mutation(sent[0]);
  EXPECT_FALSE(away.get_team(id(1)));
}

PeerMessage session(int n, std::uint64_t generation, std::vector<std::string> history = {},
                    std::optional<Uuid> owner = std::nullopt) {
  // By default the snapshot has no output history and no owner, as the test on kept fields needs
  // for its second update.
  SessionSnapshot s;
  s.info.id = id(n);
  s.generation = generation;
  s.output_history = std::move(history);
  s.node_id = owner;
  return PeerMessage::make(pm::SessionUpserted{s});
}

TEST(MergeRules, SessionRemovalMarkBlocksLowerGenerationsFor300Seconds) {
  struct Case {
    const char* name;
    // Also the generation the removal mark must record, which is why it is 0 when no session was
    // held.
    std::uint64_t held_generation;  // 0: nothing held when removed
    bool held;
    std::uint64_t incoming;
    int after_secs;
    bool accepted;
  };
  // While the mark stands, only a generation strictly above the recorded one gets through: after
  // removing generation 7, 8 is accepted and 7 or 3 refused. The mark is over at exactly 300
  // seconds, so 299 still refuses and 300 accepts.
  const Case cases[] = {
      {"never held, generation 0 refused", 0, false, 0, 10, false},
      {"never held, generation 1 punches through", 0, false, 1, 10, true},
      {"equal generation at 299 s refused", 7, true, 7, 299, false},
      {"equal generation at 300 s accepted", 7, true, 7, 300, true},
      {"lower generation refused", 7, true, 3, 1, false},
      {"higher generation punches through", 7, true, 8, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateRecords r;
    if (c.held) apply_mutation(r, session(1, c.held_generation), kNow);
    apply_mutation(r, PeerMessage::make(pm::SessionRemoved{id(1)}), kNow);
    EXPECT_FALSE(r.sessions.contains(id(1).to_string()));
    // The removal message carries only the id; the generation is taken from the session held at
    // that moment.
    EXPECT_EQ(r.removed_session_generations.at(id(1).to_string()), c.held_generation);
    // The time passed in is when the copy arrives, and the age of the mark is measured from it.
    apply_mutation(r, session(1, c.incoming), Timestamp(kNow.seconds() + c.after_secs, 0));
    EXPECT_EQ(r.sessions.contains(id(1).to_string()), c.accepted);
    if (c.accepted) {
      // An accepted session must clear its mark, so that the same id is never both present and
      // removed.
      EXPECT_FALSE(r.removed_sessions.contains(id(1).to_string()));
    }
  }
}

TEST(MergeRules, EveryChangePrunesStaleMarksAndCounts) {
  StateRecords r;
  apply_mutation(r, PeerMessage::make(pm::SessionRemoved{id(1)}), kNow);
  // An unrelated change, even one the rules ignore, prunes the mark once it is 300 s old.
  apply_mutation(r, PeerMessage::make(pm::AgentRead{id(9), kNow}), Timestamp(kNow.seconds() + 300, 0));
  // The mark and its recorded generation live in two maps, and both must be pruned together.
  EXPECT_TRUE(r.removed_sessions.empty());
  EXPECT_TRUE(r.removed_session_generations.empty());
  // Both calls count, the removal and the change that only caused the pruning.
  EXPECT_EQ(r.version, 2u);
}

TEST(MergeRules, SessionUpdateKeepsStoredHistoryAndOwner) {
  StateRecords r;
  apply_mutation(r, session(1, 1, {"line"}, id(50)), kNow);
  // Generation 2 arrives with an empty history and no owner, which here means "not told" and not
  // "clear it".
  apply_mutation(r, session(1, 2), kNow);
  const auto& s = r.sessions.at(id(1).to_string());
  // The generation moves on while the history and the owner come from the first copy.
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.output_history, std::vector<std::string>{"line"});
  EXPECT_EQ(s.node_id, id(50));
  // A stale copy (lower generation), as an exchange with a third node may bring, is refused.
  apply_mutation(r, session(1, 1, {"stale"}), kNow);
  EXPECT_EQ(r.sessions.at(id(1).to_string()).generation, 2u);
  EXPECT_EQ(r.sessions.at(id(1).to_string()).output_history, std::vector<std::string>{"line"});
}

// All marks share the key "k", so they compete for one entry.
ReadMark mark(int secs) {
  ReadMark m;
  m.key = "k";
  m.updated_at = at(secs);
  return m;
}

TEST(MergeRules, ReadMarksNeedAStrictlyNewerStamp) {
  StateRecords r;
  apply_mutation(r, PeerMessage::make(pm::ReadMarksSet{{mark(5)}}), kNow);
  // Looks the entry up on each call, so it shows the state after the latest change.
  auto stored = [&] { return r.of(RecordClass::ReadMarks).at("k").stamp; };
  apply_mutation(r, PeerMessage::make(pm::ReadMarksSet{{mark(4)}}), kNow);
  // Stamp 4 is older than the held 5 and changes nothing; the 6 that follows replaces it.
  EXPECT_EQ(stored(), at(5));
  apply_mutation(r, PeerMessage::make(pm::ReadMarksSet{{mark(6)}}), kNow);
  EXPECT_EQ(stored(), at(6));
}

PeerMessage company_message(int n, int company, Timestamp created) {
  CompanyMessageRecord rec;
  rec.company_id = id(company);
  rec.message.id = id(n);
  rec.message.created_at = created;
  rec.message.text = fmt::format("m{}", n);
  return PeerMessage::make(pm::CompanyMessageAdded{rec});
}

TEST(MergeRules, CompanyMessagesAreInsertOnlyAndCappedPerCompany) {
  StateRecords r;
  // Fills company 1 to its limit: ids 1001 to 1500, stamped 1 to 500, so the lowest id is also the
  // oldest message.
  for (int i = 1; i <= 500; ++i) apply_mutation(r, company_message(1000 + i, 1, at(i)), kNow);
  apply_mutation(r, company_message(5000, 2, at(0)), kNow);  // another company is not trimmed
  // A reference and not a copy, so the checks below see each later change.
  auto& col = r.of(RecordClass::CompanyMessages);
  EXPECT_EQ(col.size(), 501u);
  apply_mutation(r, company_message(1001, 1, at(900)), kNow);  // a held id keeps its copy
  // The repeated id came with stamp 900, yet the entry keeps stamp 1: messages are never updated.
  EXPECT_EQ(col.at(id(1001).to_string()).stamp, at(1));
  apply_mutation(r, company_message(2000, 1, at(501)), kNow);  // the 501st drops the oldest
  // The count stays at 501: 500 for company 1 after the trim, and the one message of company 2.
  EXPECT_EQ(col.size(), 501u);
  // This also depends on the refused copy: had stamp 900 been taken, 1002 would be the oldest and
  // would go instead.
  EXPECT_FALSE(col.contains(id(1001).to_string()));
  EXPECT_TRUE(col.contains(id(1002).to_string()));
  // Company 2's message, stamped 0, is the oldest of all and still stays, since age is compared
  // only within one company.
  EXPECT_TRUE(col.contains(id(5000).to_string()));
}

TEST(MergeRules, CompanyMemoryIsCappedPerEmployee) {
  StateRecords r;
  for (int i = 1; i <= 41; ++i) {
    CompanyMemoryNote n;
    n.id = id(i);
    n.company_id = id(100);
    n.employee_id = "e1";
    n.created_at = at(i);
    // Both stamps rise together with the id, so note 1 is the oldest by either of them.
    n.updated_at = at(i);
    apply_mutation(r, PeerMessage::make(pm::CompanyMemoryUpserted{n}), kNow);
  }
  // All 41 notes belong to one employee of one company; the limit is 40, so the last insert pushes
  // out note 1.
  EXPECT_EQ(r.of(RecordClass::CompanyMemory).size(), 40u);
  EXPECT_FALSE(r.of(RecordClass::CompanyMemory).contains(id(1).to_string()));
}

TEST(MergeRules, CardEntriesOfALongRemovedCardAreRefused) {
  FactoryCard card;
  card.id = id(1);
  card.removed = true;
  // The card has been removed for exactly kClosedCardSecs, so the boundary itself already counts
  // as long removed.
  card.updated_at = Timestamp(kNow.seconds() - kClosedCardSecs, 0);
  FactoryCardEntry entry;
  entry.id = id(2);
  entry.card_id = id(1);
  FactoryCardEntry stray = entry;
  stray.id = id(3);
  stray.card_id = id(77);  // a card not held at all
  StateRecords r;
  // The card has to be applied before the entries. An entry whose card is not held is accepted, as
  // the stray one shows, so the other order would store both.
  apply_mutation(r, PeerMessage::make(pm::FactoryCardUpserted{card}), kNow);
  apply_mutation(r, PeerMessage::make(pm::FactoryCardEntryAdded{entry}), kNow);
  apply_mutation(r, PeerMessage::make(pm::FactoryCardEntryAdded{stray}), kNow);
  EXPECT_FALSE(r.of(RecordClass::FactoryCardEntries).contains(id(2).to_string()));
  EXPECT_TRUE(r.of(RecordClass::FactoryCardEntries).contains(id(3).to_string()));
}

// The default text is of a type that is stored; tests pass other JSON to get a transient line.
AgentTranscriptEntry line(int n, int secs, std::string text = "{\"type\":\"message\"}") {
  return AgentTranscriptEntry{id(n), at(secs), std::move(text)};
}

// Leaves all stamps at their default, so two agents made here tie on every section unless a test
// sets one.
AgentRecord agent(int n) {
  AgentRecord a;
  a.id = id(n);
  a.title = "agent";
  return a;
}

TEST(MergeRules, AgentRemovalIsForeverAndTransientLinesAreNeverStored) {
  StateRecords r;
  apply_mutation(r, PeerMessage::make(pm::AgentUpserted{agent(1)}), kNow);
  apply_mutation(r, PeerMessage::make(pm::AgentLineAppended{id(1), line(10, 1), std::nullopt}), kNow);
  apply_mutation(r, PeerMessage::make(pm::AgentLineAppended{id(1), line(10, 1), std::nullopt}), kNow);
  // The same line arrived twice, and its id keeps it from being added again.
  EXPECT_EQ(r.agents.at(id(1).to_string()).transcript.size(), 1u);

  const auto before = r.version;
  apply_mutation(r, PeerMessage::make(pm::AgentLineAppended{id(1), line(11, 2, R"({"type":"item.updated"})"), std::nullopt}), kNow);
  EXPECT_EQ(r.version, before);  // a transient line is no change at all
  // The batch mixes a transient line with an ordinary one: lines are judged one by one, so 13 is
  // stored and 12 is not.
  apply_mutation(r, PeerMessage::make(pm::AgentLinesAppended{id(1), {line(12, 3, R"({"type":"stream_event"})"), line(13, 0)}}), kNow);
  const auto& t = r.agents.at(id(1).to_string()).transcript;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].id, id(13));  // ordered by time

  apply_mutation(r, PeerMessage::make(pm::AgentRemoved{id(1), at(5)}), kNow);
  auto newer = agent(1);
  // Stamp 100 is far later than the removal at 5, which shows that no newer copy can bring an
  // agent back.
  newer.metadata_updated_at = at(100);
  apply_mutation(r, PeerMessage::make(pm::AgentUpserted{newer}), kNow);
  EXPECT_FALSE(r.agents.contains(id(1).to_string()));
  apply_mutation(r, PeerMessage::make(pm::AgentRemoved{id(1), at(3)}), kNow);
  EXPECT_EQ(r.removed_agents.at(id(1).to_string()), at(5));  // the later mark stays
}

TEST(MergeRules, ANewElidedAgentIsStoredWithoutContentStamp) {
  StateRecords r;
  auto a = agent(1);
  a.elided = AgentContentDigest{};
  a.workspace_updated_at = at(50);
  apply_mutation(r, PeerMessage::make(pm::AgentUpserted{a}), kNow);
  const auto& stored = r.agents.at(id(1).to_string());
  EXPECT_FALSE(stored.elided);
  // Only the content's digest came, not the entries, so the stamp goes back to its default.
  // Keeping 50 would block the real content: a full workspace change stamped 50 is not strictly
  // later and would be ignored.
  EXPECT_EQ(stored.workspace_updated_at, Timestamp());
}

TEST(MergeRules, WorkspaceChangesNeedTheirBase) {
  StateRecords r;
  auto a = agent(1);
  a.workspace_updated_at = at(10);
  a.workspace_entries = {{"a", false, 1, "h", false}, {"b", false, 1, "h", false}};
  apply_mutation(r, PeerMessage::make(pm::AgentUpserted{a}), kNow);
  // The record is changed in place by the calls below, so this reference shows each result.
  auto& stored = r.agents.at(id(1).to_string());

  // The base must equal the held stamp. The agent is at 10, so a change built on 9 is refused
  // whole, although its own stamp of 20 is later.
  AgentWorkspaceChange wrong_base{at(9), {{"c", false, 1, "h", false}}, {}};
  apply_mutation(r, PeerMessage::make(pm::AgentWorkspaceUpdated{id(1), at(20), wrong_base}), kNow);
  EXPECT_EQ(stored.workspace_entries.size(), 2u);
  EXPECT_EQ(stored.workspace_updated_at, at(10));

  // Built on the held stamp 10: from a and b it removes a and adds 0, which leaves 0 and b in path
  // order.
  AgentWorkspaceChange on_base{at(10), {{"0", false, 1, "h", false}}, {"a"}};
  apply_mutation(r, PeerMessage::make(pm::AgentWorkspaceUpdated{id(1), at(20), on_base}), kNow);
  ASSERT_EQ(stored.workspace_entries.size(), 2u);
  EXPECT_EQ(stored.workspace_entries[0].path, "0");
  EXPECT_EQ(stored.workspace_entries[1].path, "b");
  // The new stamp becomes the base that the next partial change has to name.
  EXPECT_EQ(stored.workspace_updated_at, at(20));

  // Without a base the entries are the complete list and replace what is held, but only with a
  // strictly later stamp: 20 against the held 20 does nothing, 21 takes effect.
  AgentWorkspaceChange full{std::nullopt, {{"z", false, 1, "h", false}}, {}};
  apply_mutation(r, PeerMessage::make(pm::AgentWorkspaceUpdated{id(1), at(20), full}), kNow);
  EXPECT_EQ(stored.workspace_entries.size(), 2u);  // not strictly later: nothing
  apply_mutation(r, PeerMessage::make(pm::AgentWorkspaceUpdated{id(1), at(21), full}), kNow);
  ASSERT_EQ(stored.workspace_entries.size(), 1u);
  EXPECT_EQ(stored.workspace_entries[0].path, "z");
}

TEST(AgentMerge, EqualMetadataStampsBreakTiesOnNameThenKind) {
  using W = AgentWorkspaceKind;
  struct Case {
    const char* name;
    std::optional<std::string> stored_name, incoming_name;
    W stored_kind, incoming_kind;
    bool takes_incoming;
  };
  // The name decides first, with an absent name below any other. Only for equal names does the
  // kind count: project ranks above assistant and dedicated above common, but dedicated does not
  // rank above notes. A fixed order lets two nodes that swap copies settle on the same one.
  const Case cases[] = {
      {"greater name", "a", "b", W::Dedicated, W::Dedicated, true},
      {"absent name orders first", std::nullopt, "a", W::Dedicated, W::Dedicated, true},
      {"smaller name", "b", "a", W::Dedicated, W::Dedicated, false},
      {"project over assistant", "n", "n", W::Assistant, W::Project, true},
      {"dedicated not over notes", "n", "n", W::Notes, W::Dedicated, false},
      {"dedicated over common", "n", "n", W::Common, W::Dedicated, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither copy gets a metadata stamp, so the two tie and the rule under test applies.
    auto s = agent(1), i = agent(1);
    s.workspace_name = c.stored_name;
    s.workspace_kind = c.stored_kind;
    i.workspace_name = c.incoming_name;
    i.workspace_kind = c.incoming_kind;
    // Differs only to show that the title is not part of the tie-break.
    i.title = "other";
    merge_agent_record(s, i);
    EXPECT_EQ(s.workspace_kind, c.takes_incoming ? c.incoming_kind : c.stored_kind);
    EXPECT_EQ(s.workspace_name, c.takes_incoming ? c.incoming_name : c.stored_name);
    EXPECT_EQ(s.title, "agent");  // nothing else moves on a tie
  }
}

TEST(AgentMerge, SectionsMergeByTheirOwnStamps) {
  auto s = agent(1), i = agent(1);
  // The stored copy has the later conversation (20 against 10) and the incoming one the later
  // metadata (30 against none), so a correct merge must mix the two.
  s.conversation_id = "kept";
  s.conversation_updated_at = at(20);
  s.owner = ClientIdentity{};
  s.owner->user = "stored";
  s.transcript = {line(1, 1), line(2, 2)};
  s.workspace_entries = {{"w", false, 1, "h", false}};
  s.workspace_updated_at = at(1);
  s.created_at = at(5);

  i.metadata_updated_at = at(30);
  i.title = "renamed";
  i.conversation_id = "older";
  i.conversation_updated_at = at(10);
  i.owner = ClientIdentity{};
  i.owner->user = "incoming";
  i.transcript = {line(2, 2), line(3, 0)};
  i.elided = AgentContentDigest{};
  // Later than the stored stamp of 1 on purpose: by stamps alone this copy would win and empty the
  // workspace.
  i.workspace_updated_at = at(99);
  i.factory_project_id = id(40);
  i.created_at = at(2);
  i.read_at = at(7);

  merge_agent_record(s, i);
  EXPECT_EQ(s.title, "renamed");
  EXPECT_EQ(s.conversation_id, "kept");
  // The later metadata brings the title along but not the owner; one that is already held stays.
  EXPECT_EQ(s.owner->user, "stored");
  ASSERT_EQ(s.transcript.size(), 3u);
  EXPECT_EQ(s.transcript[0].id, id(3));
  EXPECT_EQ(s.workspace_entries.size(), 1u);  // an elided copy never brings a workspace
  EXPECT_EQ(s.workspace_updated_at, at(1));
  EXPECT_EQ(s.factory_project_id, id(40));  // filled while still empty, as the stored row is
  // Of the creation times 5 and 2 the earlier is kept.
  EXPECT_EQ(s.created_at, at(2));
  EXPECT_EQ(s.read_at, at(7));

  i.factory_project_id = id(41);
  // The metadata stamps are now equal after the first merge, and the factory project set by that
  // merge is not replaced.
  merge_agent_record(s, i);
  EXPECT_EQ(s.factory_project_id, id(40));  // a held one is kept
}

TEST(MergeRules, NonReplicatedKindsAreNotMutations) {
  StateRecords r;
  // False tells the caller that the message is no change to the records; the version then stays at
  // 0 and nothing is counted.
  EXPECT_FALSE(apply_mutation(r, PeerMessage::make(pm::PeerRenameNode{"x"}), kNow));
  EXPECT_EQ(r.version, 0u);
}

}  // namespace
}  // namespace wendro::cluster

namespace wendro::cluster {
namespace {

TEST(StateDigest, HoldsEveryClassAndTheVersionOfEachRecord) {
  ClusterState state(id(1));
  auto empty = state.digest_for(id(2));
  // Classes without records are listed too, each with an empty map, so a reader can look up any
  // class with at().
  EXPECT_EQ(empty.classes.size(), kRecordClassCount);
  for (const auto& [c, records] : empty.classes) EXPECT_TRUE(records.empty());

  AgentVarsRecord vars;
  // One second, which must show as version 1'000'000: the version is the record's stamp in
  // microseconds.
  vars.updated_at = Timestamp(1, 0);
  state.apply_mutation(PeerMessage::make(pm::AgentVarsUpdated{vars}));
  ReadMark upper, lower;
  upper.key = "Key";
  lower.key = "key";
  // Sent with the lower-case key first, so the order seen below comes from the digest and not from
  // arrival.
  state.apply_mutation(PeerMessage::make(pm::ReadMarksSet{{lower, upper}}));
  const auto digest = state.digest_for(id(2));
  EXPECT_EQ(digest.classes.at(RecordClass::AgentVars), (std::map<std::string, std::int64_t>{{"vars", 1'000'000}}));
  const auto& marks = digest.classes.at(RecordClass::ReadMarks);
  // The keys differ only in case and remain two separate records.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks.begin()->first, "Key");  // byte order: upper case first
}

}  // namespace
}  // namespace wendro::cluster
