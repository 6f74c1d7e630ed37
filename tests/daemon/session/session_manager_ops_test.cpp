// The session manager's lookups, liveness rules, light changes, announcements and side tables,
// on records made by hand (no processes).

#include <gtest/gtest.h>

#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/recorders.hpp"

namespace wendro::daemon::session {
namespace {

using Kind = SessionMutation::Kind;

// The adjustment runs on the plain state before it moves into the session, so it needs no lock.
// Each record gets a fresh id and is unknown to the manager until insert_session.
std::shared_ptr<Session> record(SessionMode mode, auto&& adjust) {
  SessionState state;
  state.info.id = Uuid::v4();
  state.info.mode = mode;
  adjust(state);
  return std::make_shared<Session>(std::move(state));
}
std::shared_ptr<Session> record(SessionMode mode) {
  return record(mode, [](SessionState&) {});
}

// A cluster node that keeps what it is told and answers owner lookups from a table.
struct FakeCluster : SessionCluster {
  Uuid self = Uuid::v4();
  // Sessions the cluster knows, with their owner and generation. An id missing here yields
  // nullopt, which the manager must treat as not owned by this node.
  std::map<Uuid, Known> known;
  // Kept in call order, so tests can address announcements by index. There is no lock: the tests
  // announce from their own thread.
  std::vector<SessionMutation> gossiped;
  Uuid local_node_id() const override { return self; }
  std::optional<Known> session_record(const Uuid& id) const override {
    auto it = known.find(id);
    if (it == known.end()) return std::nullopt;
    return it->second;
  }
  void gossip(SessionMutation m) override { gossiped.push_back(std::move(m)); }
};

class ManagerOps : public ::testing::Test {
 protected:
  // Built anew for each test and without a cluster, so a test starts standalone until it calls
  // set_cluster.
  SessionManager m_{std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("events", 64)};
};

// Every operation on an unknown id must report failure rather than create a record.
TEST_F(ManagerOps, LookupFailureNamesTheSession) {
  auto id = Uuid::v4();
  auto got = m_.get_session(id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "session " + id.to_string() + " not found");
  EXPECT_FALSE(m_.detach_client(id));
  EXPECT_FALSE(m_.apply_session_tags(id, {"x"}));
  EXPECT_FALSE(m_.session_is_live(id));
}

TEST_F(ManagerOps, ListingAndLivenessFollowTheRecordState) {
  // Three views of one record that may disagree: listed is presence in list_session_infos, live_id
  // presence in live_session_ids, and is_live the answer of session_is_live.
  struct Case {
    const char* what;
    std::shared_ptr<Session> s;
    bool listed, live_id, is_live;
  };
  auto ended = std::chrono::steady_clock::now();
  std::vector<Case> cases = {
      {"sdk between turns", record(SessionMode::Sdk), true, true, true},
      {"ended sdk", record(SessionMode::Sdk, [&](SessionState& s) { s.exited_at = ended; }), false, false, false},
      {"mirror", record(SessionMode::Sdk, [](SessionState& s) { s.local = false; }), true, false, false},
      {"pty without terminal", record(SessionMode::Pty), true, false, false},
      // Ended but still holding its terminal: hidden and not in the live ids, yet live.
      {"ended pty with terminal", record(SessionMode::Pty, [&](SessionState& s) {
         // A default-constructed terminal is enough, since no process is started; here holding a
         // terminal is what keeps the ended session live.
         s.terminal = std::make_shared<pty_holder::LocalTerminal>();
         s.exited_at = ended;
       }), false, false, true},
  };
  // All records go in before the lists are taken, so each case is also checked among the others.
  for (auto& c : cases) m_.insert_session(c.s);
  auto infos = m_.list_session_infos();
  auto ids = m_.live_session_ids();
  for (auto& c : cases) {
    bool listed = std::any_of(infos.begin(), infos.end(), [&](const SessionInfo& i) { return i.id == c.s->id(); });
    bool live_id = std::find(ids.begin(), ids.end(), c.s->id().to_string()) != ids.end();
    EXPECT_EQ(listed, c.listed) << c.what;
    EXPECT_EQ(live_id, c.live_id) << c.what;
    EXPECT_EQ(m_.session_is_live(c.s->id()), c.is_live) << c.what;
  }
}

TEST_F(ManagerOps, ClaimsOfAConnectionAreReleasedOneEventEach) {
  auto claimed = [](std::string conn) {
    return record(SessionMode::Pty, [conn](SessionState& s) {
      // The connection is what release_claims matches on; the client name is the same in all three
      // records, so releasing by client would wrongly free the third.
      s.claim_connection = conn;
      s.claim_client = "c";
      s.info.claimed_by = "c";
      s.info.claim_id = "id";
    });
  };
  auto a = claimed("conn-1"), b = claimed("conn-1"), other = claimed("conn-2");
  for (auto& s : {a, b, other}) m_.insert_session(s);
  // Subscribing after the inserts and before the releases means that the count below covers
  // release events only.
  auto events = m_.claims().subscribe();
  // An unknown connection releases nothing and must publish nothing either, or the count of two
  // below would be exceeded.
  EXPECT_TRUE(m_.release_claims("nobody").empty());
  auto released = m_.release_claims("conn-1");
  EXPECT_EQ(released.size(), 2u);
  int seen = 0;
  while (events.try_recv().kind == Broadcast<ClaimChange>::Received::Kind::message) ++seen;
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(a->info().claimed_by);
  // The claiming connection is held in the session state outside the public info, so it has to be
  // checked separately from claimed_by.
  EXPECT_FALSE(a->with_state([](const SessionState& s) { return s.claim_connection.has_value(); }));
  EXPECT_EQ(other->info().claimed_by, "c");
}

TEST_F(ManagerOps, DetachNeverGoesBelowZeroAndTagsRefreshActivity) {
  auto s = record(SessionMode::Pty, [](SessionState& st) { st.info.attached_clients = 1; st.info.tags = {"a"}; });
  m_.insert_session(s);
  ASSERT_TRUE(m_.detach_client(s->id()));
  // The count goes from 1 to 0 on the first detach and stays 0 on the second, which still succeeds
  // because the session exists.
  ASSERT_TRUE(m_.detach_client(s->id()));
  EXPECT_EQ(s->info().attached_clients, 0u);
  const auto before = s->info().last_active;
  // The given tags replace the old ones, so an empty list clears "a" instead of leaving it.
  auto info = m_.apply_session_tags(s->id(), {});
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->tags.empty());
  // Not strictly greater, because both readings may fall on the same clock value.
  EXPECT_GE(info->last_active, before);
}

TEST_F(ManagerOps, AnnouncementsOnlyWithAClusterAndStampedByTheOwner) {
  // Standalone: nothing to announce to, every session is owned here.
  auto live = record(SessionMode::Sdk);
  // This record runs here, while the mirror id used further down is never inserted and exists only
  // in the cluster's table.
  m_.insert_session(live);
  EXPECT_TRUE(m_.is_owned_here(live->id()));
  m_.announce_session_updated(*live);

  auto cluster = std::make_shared<FakeCluster>();
  // The announcement made before this point is not kept for later: only the three sent from here
  // on reach the cluster.
  m_.set_cluster(cluster);
  auto peer = Uuid::v4();
  auto mirror_id = Uuid::v4();
  cluster->known[mirror_id] = {.owner = peer, .generation = 7};
  EXPECT_FALSE(m_.is_owned_here(live->id()));  // the state does not know it

  m_.broadcast_session_update({.kind = Kind::Created, .session = {.info = live->info(), .node_id = peer}});
  m_.announce_session_updated(*live);
  // Owner and generation are left unset, so whatever stamp is gossiped must have been filled in by
  // the manager.
  SessionSnapshot mirror{.info = SessionInfo{.id = mirror_id}};
  m_.broadcast_session_update({.kind = Kind::Updated, .session = mirror});
  ASSERT_EQ(cluster->gossiped.size(), 3u);
  const auto& created = cluster->gossiped[0].session;
  const auto& updated = cluster->gossiped[1].session;
  EXPECT_EQ(created.node_id, peer);  // a given owner is kept, the generation is always fresh
  EXPECT_EQ(updated.node_id, cluster->self);
  // The two stamps are taken one after the other here, so the later announcement must carry the
  // higher generation for peers to order them.
  EXPECT_GT(updated.generation, created.generation);
  // An update of a session that does not run here carries the owner's stamp.
  EXPECT_EQ(cluster->gossiped[2].session.node_id, peer);
  // Taken from the cluster's table, not freshly made: a new generation from this node would
  // compete with the owner's own updates.
  EXPECT_EQ(cluster->gossiped[2].session.generation, 7u);
}

// A session this node is asked to kill as its owner and does not have leaves the cluster with a
// removal stamped by a fresh generation: a relayed copy of the record stamped earlier here is
// older than the mark. Standalone there is nobody to tell.
TEST_F(ManagerOps, ARetractedSessionIsMarkedWithAFreshGeneration) {
  const Uuid gone = Uuid::v4();
  // Without a cluster this call must do nothing and leave nothing queued; the size check below
  // would otherwise find a third entry.
  retract_session(m_, gone);
  auto cluster = std::make_shared<FakeCluster>();
  m_.set_cluster(cluster);
  auto live = record(SessionMode::Sdk);
  // Supplies an earlier generation from the same manager, against which the removal's stamp is
  // compared.
  m_.broadcast_session_update({.kind = Kind::Created, .session = {.info = live->info()}});
  retract_session(m_, gone);
  ASSERT_EQ(cluster->gossiped.size(), 2u);
  const auto& removal = cluster->gossiped[1];
  EXPECT_EQ(removal.kind, Kind::Removed);
  EXPECT_EQ(removal.session_id, gone);
  EXPECT_GT(removal.session.generation, cluster->gossiped[0].session.generation);
}

TEST_F(ManagerOps, TypingCancelsAPendingContinueButTerminalReportsDoNot) {
  auto id = Uuid::v4();
  // Both helpers hold the mutex only for their own access to the table, so it is free again when
  // note_user_input runs.
  auto pending = [&] {
    std::lock_guard lock(m_.side_tables().user_input_mutex);
    return m_.side_tables().user_input.pending.contains(id);
  };
  auto schedule = [&] {
    std::lock_guard lock(m_.side_tables().user_input_mutex);
    m_.side_tables().user_input.pending[id] = 1;
  };
  schedule();
  m_.note_user_input(id, "");
  // An arrow key is not a terminal report by is_terminal_report, yet a bare escape sequence must
  // leave the pending continue alone, as empty input does. Only the typed "y\r" removes the entry.
  m_.note_user_input(id, "\x1b[A");
  EXPECT_TRUE(pending());
  m_.note_user_input(id, "y\r");
  EXPECT_FALSE(pending());
}

// The dividing cases: a lone escape counts as a report, as do mouse, focus, cursor position and
// status answers, while an arrow key, plain text and empty input do not.
TEST(TerminalReports, AreToldApartFromTyping) {
  struct Case {
    std::string bytes;
    bool report;
  };
  for (const auto& c : std::vector<Case>{{"\x1b", true},
                                         {"\x1b]11;rgb:0/0/0\x07", true},
                                         {"\x1bP1$r\x1b\\", true},
                                         {"\x1b[<0;3;4M", true},
                                         {"\x1b[I", true},
                                         {"\x1b[12;40R", true},
                                         {"\x1b[0n", true},
                                         {"\x1b[A", false},
                                         {"ls\r", false},
                                         {"", false}})
    EXPECT_EQ(is_terminal_report(c.bytes), c.report) << c.bytes.substr(1);
}

TEST(StallInput, CountsUnansweredInputUntilOutputComes) {
  PendingInputTable table;
  auto ring = new_output_ring();
  auto id = Uuid::v4();
  track_terminal_input(table, id, ring, "\x1b[0n");  // a report: not recorded
  EXPECT_FALSE(table.get(id));
  EXPECT_FALSE(table.arrived->pending());
  track_terminal_input(table, id, ring, "a");
  EXPECT_TRUE(table.arrived->pending()) << "a new entry wakes the stall watcher";
  track_terminal_input(table, id, ring, "b");
  // "a" opened the entry with a count of 1 and "b" raised it to 2, as no output came in between.
  EXPECT_EQ(table.get(id)->unanswered, 2u);
  {
    std::lock_guard lock(ring->mutex);
    // Set a second ahead so that it is certainly later than the input recorded above, whatever the
    // clock's resolution. The scope releases the ring's mutex before the next call.
    ring->ring.last_output_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  }
  track_terminal_input(table, id, ring, "c");  // output came since: a fresh entry
  EXPECT_EQ(table.get(id)->unanswered, 1u);
}

// The key is taken out of the base environment in both cases; what differs is openrouter_api_key,
// which holds a value for "k-1" and none for blanks.
TEST(ManagerSettings, ABlankRouterKeyIsDroppedFromTheBaseEnvironment) {
  for (auto [value, kept] : std::vector<std::pair<std::string, bool>>{{"   ", false}, {"k-1", true}}) {
    SessionSettings settings;
    settings.base_env = {{"OPENROUTER_API_KEY", value}, {"A", "1"}};
    SessionManager m(std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("e", 4),
                     settings);
    EXPECT_FALSE(m.settings().base_env.contains("OPENROUTER_API_KEY"));
    EXPECT_EQ(m.openrouter_api_key().has_value(), kept);
  }
}

TEST_F(ManagerOps, RecordersPublishOnlyChanges) {
  auto s = record(SessionMode::Pty);
  m_.insert_session(s);
  // Subscribed before the first recorder call, so each publication is counted: two titles and one
  // working change make three.
  auto updates = m_.updates().subscribe();
  EXPECT_TRUE(record_terminal_title(m_, {s->id(), "build"}));
  EXPECT_FALSE(record_terminal_title(m_, {s->id(), "build"}));
  EXPECT_TRUE(record_terminal_title(m_, {s->id(), "test"}));
  // A new record already counts as not working, so false changes nothing and is not published.
  EXPECT_FALSE(record_agent_working(m_, {s->id(), false}));
  EXPECT_TRUE(record_agent_working(m_, {s->id(), true}));
  // An unknown session is reported as no change, with no record created and no update sent.
  EXPECT_FALSE(record_terminal_title(m_, {Uuid::v4(), "x"}));
  int published = 0;
  while (updates.try_recv().kind == Broadcast<SessionInfo>::Received::Kind::message) ++published;
  EXPECT_EQ(published, 3);
  EXPECT_EQ(s->info().terminal_title, "test");
  EXPECT_TRUE(s->info().agent_working);
}

}  // namespace
}  // namespace wendro::daemon::session
