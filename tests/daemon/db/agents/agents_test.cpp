// Agent rows and transcripts: strict row reads, transcript order against cursor order, and
// idempotent inserts of replicated entries.

#include "daemon/db/agents/messages.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro {
// Field-wise equality for the expectations below (the record itself declares none).
bool operator==(const AgentTranscriptEntry& a, const AgentTranscriptEntry& b) {
  return a.id == b.id && a.recorded_at == b.recorded_at && a.line == b.line;
}
}  // namespace wendro

namespace wendro::db {
namespace {

using testing::RawDb;
using testing::TempDir;

// Each test starts with this one agent in the store, so SELECTs on agents without a WHERE clause
// read its row until a test inserts another.
struct AgentsTest : testing::StoreTest {
  std::string agent;
  void SetUp() override {
    // A fatal assertion returns only from the function it is in, so this wrapper is what stops the
    // setup here before db is used.
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    NewAgent n;
    n.title = "helper";
    n.workspace_dir = "/w/helper";
    n.settings.accept_agent_messages = false;
    auto created = create_agent(*db, n);
    ASSERT_TRUE(created) << created.error().to_string();
    agent = created->id;
  }
};

AgentTranscriptEntry entry(int n, std::int64_t seconds, std::string line = "") {
  return {Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(), Timestamp(seconds, 0),
          line.empty() ? "line " + std::to_string(n) : line};
}

TEST_F(AgentsTest, CreatedAgentReloadsWithItsDefaults) {
  auto loaded = load_agent(*db, agent);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  const AgentInfoRow& a = **loaded;
  EXPECT_FALSE(a.session_id);
  EXPECT_EQ(a.attachments_json, "[]");
  EXPECT_TRUE(a.report_tags.empty());
  EXPECT_FALSE(a.report_auto_deliver);
  EXPECT_FALSE(a.accept_agent_messages);
  EXPECT_FALSE(a.mcp_servers);
  // Both columns start out equal, so a fresh agent does not look updated.
  EXPECT_EQ(a.created_at, a.updated_at);
  std::string stored = raw().one("SELECT created_at FROM agents");
  // 30 characters are 19 for the date and time, 10 for the dot and nine digits, and 1 for the Z.
  // With a fixed width, text order is time order.
  EXPECT_EQ(stored.size(), 30u);
  EXPECT_EQ(stored.back(), 'Z');
  // An unknown id is not an error: the star unwraps the result, and the optional inside it is
  // empty.
  EXPECT_FALSE(*load_agent(*db, "00000000-0000-4000-8000-000000000000"));
}

TEST_F(AgentsTest, ClearingSessionIdsReportsWhoHadOne) {
  NewAgent other;
  other.title = "idle";
  other.workspace_dir = "/w/idle";
  auto idle = create_agent(*db, other);
  ASSERT_TRUE(idle);
  const std::string session = "00000000-0000-4000-8000-000000000007";
  ASSERT_TRUE(set_agent_session(*db, agent, session));

  auto had = clear_agent_session_ids(*db);
  ASSERT_TRUE(had) << had.error().to_string();
  // The idle agent never had a session, so it is cleared along with the others but not reported.
  EXPECT_EQ(*had, std::set<std::string>{agent});
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM agents WHERE session_id IS NOT NULL"), "0");
  // Nothing is left to report on a second start.
  EXPECT_TRUE(clear_agent_session_ids(*db)->empty());
}

// Each case spoils or varies one column by raw SQL and then loads the whole list, so a single
// unreadable row fails the load for all agents.
TEST_F(AgentsTest, RowColumnsAreReadStrictly) {
  struct Case {
    const char* set;
    const char* error;  // "" when the load succeeds
  };
  // Empty text is judged per column: attachments accepts it like a missing value, while
  // mcp_servers refuses it.
  for (Case c : {Case{"provider = 'Claude'", "unknown agent provider 'Claude'"},
                 Case{"workspace_kind = 'x'", "unknown agent workspace kind 'x'"},
                 Case{"attachments = '['", "invalid agent attachments"}, Case{"attachments = ''", ""},
                 Case{"attachments = '[{}]'", "invalid agent attachments"},
                 Case{"owner = '{\"team_shared\":1}'", "invalid agent owner"},
                 Case{"team = '{\"name\":\"t\"}'", "invalid agent team link"},
                 Case{"factory = '{}'", "invalid agent factory link"},
                 Case{"report_tags = '[1]'", "invalid agent report tags"},
                 Case{"mcp_servers = '[]'", ""}, Case{"mcp_servers = ''", "invalid agent mcp_servers"},
                 Case{"accept_agent_messages = 'yes'", "invalid column type Text at index: 22"},
                 Case{"created_at = '2025-03-04 05:06:07+02:00'", ""}, Case{"read_at = 'x'", "invalid agent read_at"}}) {
    SCOPED_TRACE(c.set);
    // Without this reset the bad value of an earlier case would fail the next load first.
    // created_at is left out because the value its case writes is readable.
    raw().exec("UPDATE agents SET provider = 'claude', workspace_kind = 'dedicated', attachments = NULL,"
               " mcp_servers = NULL, accept_agent_messages = 1, read_at = NULL, owner = NULL, team = NULL,"
               " factory = NULL, report_tags = '[]'");
    raw().exec(std::string("UPDATE agents SET ") + c.set);
    auto all = load_all_agents(*db);
    if (*c.error) {
      ASSERT_FALSE(all);
      // rfind from position 0 equals 0 only for a prefix, so the message may go on with details
      // after the expected text.
      EXPECT_EQ(all.error().to_string().rfind(c.error, 0), 0u) << all.error().to_string();
    } else {
      ASSERT_TRUE(all) << all.error().to_string();
    }
  }
  // The last case left read_at = 'x' behind, which would fail this load too.
  raw().exec("UPDATE agents SET read_at = NULL, mcp_servers = '[]', created_at = '2025-03-04 05:06:07+02:00'");
  auto a = load_agent(*db, agent);
  ASSERT_TRUE(a && *a);
  // 1741064767 is 05:06:07 on that day in UTC. The stored text has offset +02:00, so the instant
  // is 7200 seconds earlier, 03:06:07 UTC.
  EXPECT_EQ((*a)->created_at, Timestamp(1741064767 - 7200, 0));
  // A stored '[]' loads as a present but empty list, whereas NULL loads as no list at all.
  EXPECT_EQ((*a)->mcp_servers, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST_F(AgentsTest, ListOrderIsNewestUpdateThenId) {
  // Both rows share one update time and go in with the higher id first, so only the id can put
  // 'eeeeeeee' ahead of 'ffffffff'. The fixture's agent has an earlier update time and comes last.
  raw().exec("INSERT INTO agents (id, title, provider, workspace_dir, created_at, updated_at) VALUES"
             " ('ffffffff-0000-4000-8000-000000000000', 't', 'codex', '/a', '2030-01-01T00:00:00.000000000Z',"
             " '2030-01-01T00:00:00.000000000Z'),"
             " ('eeeeeeee-0000-4000-8000-000000000000', 't', 'codex', '/b', '2030-01-01T00:00:00.000000000Z',"
             " '2030-01-01T00:00:00.000000000Z')");
  auto all = load_all_agents(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "eeeeeeee-0000-4000-8000-000000000000");
  EXPECT_EQ((*all)[1].id, "ffffffff-0000-4000-8000-000000000000");
  EXPECT_EQ((*all)[2].id, agent);
}

TEST_F(AgentsTest, TranscriptOrderDiffersFromCursorOrderForReplicatedLines) {
  ASSERT_TRUE(insert_agent_transcript_entry(*db, agent, entry(1, 2000000000)));
  ASSERT_TRUE(insert_agent_transcript_entry(*db, agent, entry(2, 2000000010)));
  // This cursor marks the position after two inserts and is used again once the late line is in.
  auto before = load_agent_transcript_since(*db, agent, std::nullopt);
  ASSERT_TRUE(before && before->cursor);
  EXPECT_EQ(before->entries.size(), 2u);

  // A line recorded elsewhere, earlier than every local one, arrives late.
  ASSERT_TRUE(*insert_agent_transcript_entry(*db, agent, entry(3, 1000000000)));
  auto all = load_agent_transcript(*db, agent);
  ASSERT_TRUE(all);
  // The full transcript is ordered by recorded time, so the entry inserted last comes first.
  EXPECT_EQ((*all)[0].id, entry(3, 0).id);
  // The cursor follows insertion, not time: entry 3 is returned although its time lies before both
  // entries already read. A cursor based on time would skip it for good.
  auto since = load_agent_transcript_since(*db, agent, before->cursor);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->entries.size(), 1u);
  EXPECT_EQ(since->entries[0], entry(3, 1000000000));

  // A cursor naming another entry id reads everything.
  AgentHistoryCursor stale{before->cursor->seq, entry(9, 0).id.to_string()};
  // The sequence number still matches, but the id does not, so the position is not trusted and all
  // three entries come back instead of one.
  EXPECT_EQ(load_agent_transcript_since(*db, agent, stale)->entries.size(), 3u);
  // The agent's update time follows the newest line and never moves back.
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), "2033-05-18T03:33:30.000000000Z");
}

TEST_F(AgentsTest, InsertsOfAKnownEntryIdAreIgnored) {
  ASSERT_TRUE(*insert_agent_transcript_entry(*db, agent, entry(1, 2000000000)));
  std::string updated = raw().one("SELECT updated_at FROM agents");
  // Only the id decides: a later time and another text neither replace the stored line nor move
  // the agent's update time.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(*insert_agent_transcript_entry(*db, agent, entry(1, 2100000000, "other")));
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), updated);

  // The known id sits in the middle of the batch. It is skipped without failing the rest, and the
  // result holds just the new entries in the order given.
  auto added = insert_agent_transcript_entries(*db, agent, {entry(2, 2000000001), entry(1, 2000000002), entry(3, 2000000003)});
  ASSERT_TRUE(added);
  ASSERT_EQ(added->size(), 2u);
  EXPECT_EQ((*added)[0].id, entry(2, 0).id);
  EXPECT_EQ((*added)[1].id, entry(3, 0).id);
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript"), "3");
}

TEST_F(AgentsTest, FailedBatchStoresNothing) {
  // No agent has this id, so the batch fails as a whole. The front of the error chain is the
  // outermost context.
  auto r = insert_agent_transcript_entries(*db, "00000000-0000-4000-8000-00000000dead", {entry(1, 1), entry(2, 2)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "failed to append agent transcript");
  // The trigger lets the first entry in and aborts on the second. RAISE(ABORT) undoes only the
  // current statement and keeps the transaction open, so the count of 0 below needs the batch to
  // be rolled back as a unit.
  raw().exec("CREATE TRIGGER refuse AFTER INSERT ON agent_transcript WHEN NEW.line = 'bad'"
             " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(insert_agent_transcript_entries(*db, agent, {entry(1, 1), entry(2, 2, "bad")}));
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript"), "0");
}

TEST_F(AgentsTest, AppendedLinesAreOneMicrosecondApart) {
  auto entries = append_agent_transcript_lines(*db, agent, {"a", "b", "c"});
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  for (int i = 1; i < 3; ++i) {
    const Timestamp& prev = (*entries)[static_cast<std::size_t>(i - 1)].recorded_at;
    const Timestamp& cur = (*entries)[static_cast<std::size_t>(i)].recorded_at;
    // Seconds are folded into nanoseconds so that a step across a second boundary still counts
    // right: from 5 s 999999500 ns to 6 s 500 ns gives 1000000000 + 500 - 999999500 = 1000.
    EXPECT_EQ((cur.seconds() - prev.seconds()) * 1000000000 + cur.nanos() - prev.nanos(), 1000);
  }
  // The increasing times are what keep lines of one batch in their given order, since transcripts
  // are read by time and then by id.
  EXPECT_EQ(*load_agent_transcript_lines(*db, agent), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AgentsTest, TailReadsTheNewestEntriesOldestFirst) {
  // With nothing stored, even a limit of 0 leaves no more to read, and there is no entry for a
  // cursor to name.
  EXPECT_FALSE(load_agent_transcript_tail(*db, agent, 0)->has_more);
  EXPECT_FALSE(load_agent_transcript_since(*db, agent, std::nullopt)->cursor);
  ASSERT_TRUE(insert_agent_transcript_entries(*db, agent, {entry(1, 10), entry(2, 20), entry(3, 20), entry(4, 30)}));
  auto zero = load_agent_transcript_tail(*db, agent, 0);
  EXPECT_TRUE(zero->entries.empty());
  // The same limit of 0 now reports more, because four entries were left out.
  EXPECT_TRUE(zero->has_more);
  // The newest two are entries 4 and 3. Entry 2 has the same time as 3 but a lower id, so it falls
  // outside the tail.
  auto two = load_agent_transcript_tail(*db, agent, 2);
  ASSERT_EQ(two->entries.size(), 2u);
  EXPECT_EQ(two->entries[0].id, entry(3, 0).id);  // equal times order by entry id
  EXPECT_TRUE(two->has_more);
  // This limit does not fit SQLite's signed 64-bit integers, and adding one to it would wrap to 0,
  // yet it has to mean all entries.
  auto all = load_agent_transcript_tail(*db, agent, UINT64_MAX);
  EXPECT_EQ(all->entries.size(), 4u);
  EXPECT_FALSE(all->has_more);
}

TEST_F(AgentsTest, DeletingAnAgentTakesItsLinesAndCachedState) {
  ASSERT_TRUE(append_agent_transcript_line(*db, agent, "x"));
  // The cached state is an untyped shared pointer, so any object will do here; the test only
  // checks that the entry goes away with the agent.
  db->transcript_cache().by_agent[agent] = std::make_shared<int>(1);
  EXPECT_TRUE(*delete_agent(*db, agent));
  // A second delete succeeds as a call but reports that no row was removed.
  EXPECT_FALSE(*delete_agent(*db, agent));
  EXPECT_TRUE(db->transcript_cache().by_agent.empty());
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript"), "0");
}

TEST_F(AgentsTest, AgentWithItsTranscript) {
  ASSERT_TRUE(append_agent_transcript_lines(*db, agent, {"a", "b"}));
  auto loaded = load_agent_with_transcript(*db, *Uuid::parse(agent));
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->provider, AgentProvider::Claude);
  EXPECT_EQ(loaded->lines, (std::vector<std::string>{"a", "b"}));
  const Uuid gone = Uuid::v4();
  // Unlike load_agent, which returns an empty optional, this load treats a missing agent as an
  // error.
  EXPECT_EQ(load_agent_with_transcript(*db, gone).error().to_string(), "agent " + gone.to_string() + " is gone");
}

TEST_F(AgentsTest, CachedActivityFollowsStoredLines) {
  int applied = 0;
  // The callback returns true for the first entry and false for the second. False means the cached
  // state cannot take the line: the state is dropped and the third entry is not offered, though
  // the insert itself still succeeds.
  set_transcript_apply(*db, [&](std::shared_ptr<void>&, const AgentTranscriptEntry&) { return ++applied < 2; });
  db->transcript_cache().by_agent[agent] = std::make_shared<int>(1);
  ASSERT_TRUE(insert_agent_transcript_entries(*db, agent, {entry(1, 1), entry(2, 2), entry(3, 3)}));
  EXPECT_EQ(applied, 2);  // the second apply could not follow
  EXPECT_FALSE(db->transcript_cache().by_agent.contains(agent));
}

TEST_F(AgentsTest, UpdatesMoveOnlyTheirSectionTimes) {
  // With both times set far in the past, any write that stamps the current time shows up as a
  // difference.
  raw().exec("UPDATE agents SET updated_at = '2000-01-01T00:00:00.000000000Z',"
             " metadata_updated_at = '2000-01-01T00:00:00.000000000Z', model = 'm', effort = 'high'");
  const char* times = "SELECT updated_at || ' ' || metadata_updated_at FROM agents";
  std::string before = raw().one(times);
  ASSERT_TRUE(set_agent_session(*db, agent, std::string("00000000-0000-4000-8000-000000000001")));
  // A link that does not read as one is refused before anything is written.
  auto bad = set_agent_team(*db, agent, std::string(R"({"name":"t"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("failed to encode agent team link", 0), 0u) << bad.error().to_string();
  const std::string link = R"({"lead_agent_id":"00000000-0000-4000-8000-000000000002","name":"t"})";
  ASSERT_TRUE(set_agent_team(*db, agent, link));
  // Neither the session, nor the refused link, nor the accepted one moved either time.
  EXPECT_EQ(raw().one(times), before);

  // Settings are replaced as a whole: the default row has no model or effort, so the stored 'm'
  // and 'high' are cleared rather than kept.
  auto updated = update_agent_settings(*db, agent, AgentSettingsRow{});
  ASSERT_TRUE(updated && *updated);
  EXPECT_FALSE((*updated)->model);
  EXPECT_FALSE((*updated)->effort);
  EXPECT_NE(raw().one(times), before);

  ASSERT_TRUE(rename_agent_workspace_row(*db, agent, "/w/new", "/w/helper"));
  EXPECT_EQ(raw().one("SELECT workspace_renamed_from FROM agents"), "/w/helper");
  // A rename remembers the folder it came from; a move to another workspace forgets it again,
  // hence the NULL below.
  ASSERT_TRUE(move_agent_workspace_row(*db, agent, AgentWorkspaceKind::Common, "/w/common"));
  EXPECT_EQ(raw().one("SELECT IFNULL(workspace_renamed_from, 'NULL'), workspace_kind FROM agents"), "NULL|common");

  const char* unknown = "00000000-0000-4000-8000-00000000beef";
  // For an unknown agent these updates return false instead of an error.
  EXPECT_FALSE(*rename_agent(*db, unknown, "x"));
  EXPECT_FALSE(*set_agent_attachments(*db, unknown, "[]"));
  // The session stored at the start of the test survived the settings, rename and move, and is the
  // one counted here.
  EXPECT_EQ(*clear_stale_agent_sessions(*db), 1u);
}

TEST_F(AgentsTest, TouchMovesUpdateTimeForwardOnly) {
  raw().exec("UPDATE agents SET updated_at = '2030-01-01T00:00:00.000000005Z'");
  // touch_agent_updated_at works on a connection handed to it, so the caller takes the writer lock
  // and holds the guard across the calls.
  auto guard = lock_db(db->writer());
  ASSERT_TRUE(guard);
  // 1893456000 is the start of 2030 in UTC, so 4 ns is just older than the stored 5 ns and 6 ns
  // just newer. An older time is no error; it simply changes nothing.
  ASSERT_TRUE(touch_agent_updated_at(guard->conn(), agent, Timestamp(1893456000, 4)));
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), "2030-01-01T00:00:00.000000005Z");
  ASSERT_TRUE(touch_agent_updated_at(guard->conn(), agent, Timestamp(1893456000, 6)));
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), "2030-01-01T00:00:00.000000006Z");
  // A missing agent is an error, unlike a time that is too old.
  EXPECT_FALSE(touch_agent_updated_at(guard->conn(), "00000000-0000-4000-8000-00000000beef", Timestamp(0, 0)));
}

TEST_F(AgentsTest, TombstonesKeepTheLatestRemovalAndReadMarksOnlyAdvance) {
  const Timestamp ten(36000, 0), nine(32400, 0), eleven(39600, 0);
  // Removals may arrive out of order and more than once; one entry with the latest time remains.
  // The agent's own row is not deleted, and the read marks below still use it.
  for (Timestamp t : {ten, nine, eleven, eleven}) ASSERT_TRUE(add_deleted_agent_tombstone(*db, agent, t));
  EXPECT_EQ(load_deleted_agents(*db)->at(agent), eleven);
  EXPECT_TRUE(*is_agent_deleted(*db, agent));
  EXPECT_FALSE(*is_agent_deleted(*db, "00000000-0000-4000-8000-00000000beef"));
  // One row with an unreadable id fails the whole load instead of being left out.
  raw().exec("INSERT INTO deleted_agents VALUES ('bad', '2030-01-01T00:00:00Z')");
  EXPECT_EQ(load_deleted_agents(*db).error().chain().front(), "invalid deleted agent id");

  std::string updated = raw().one("SELECT updated_at FROM agents");
  EXPECT_TRUE(*mark_agent_read(*db, agent, Timestamp(1000, 5)));
  // One nanosecond earlier, the same time again, and an unknown agent all report false, since no
  // read mark moved.
  EXPECT_FALSE(*mark_agent_read(*db, agent, Timestamp(1000, 4)));
  EXPECT_FALSE(*mark_agent_read(*db, agent, Timestamp(1000, 5)));
  EXPECT_FALSE(*mark_agent_read(*db, "00000000-0000-4000-8000-00000000beef", Timestamp(1, 0)));
  EXPECT_EQ(raw().one("SELECT read_at FROM agents"), "1970-01-01T00:16:40.000000005Z");
  // Reading is not an update, so it must not reorder the agent list.
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), updated);
}

TEST_F(AgentsTest, WaitingMessagesAndIdleWatches) {
  // Every message has the same time, so the order of the inbox depends on the ids alone.
  auto message = [&](int n, std::uint32_t hops) {
    return WaitingAgentMessage{fmt::format("00000000-0000-4000-8000-{:012}", n), agent,
                               "00000000-0000-4000-8000-00000000aaaa", "sender", hops, "hi", Timestamp(100, 0)};
  };
  ASSERT_TRUE(store_agent_message(*db, message(2, 0)));
  // The lower id is stored second, and its hop count is the largest value the field holds, which
  // must come back unchanged.
  ASSERT_TRUE(store_agent_message(*db, message(1, UINT32_MAX)));
  auto inbox = load_agent_inbox(*db, agent);
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->size(), 2u);
  EXPECT_EQ((*inbox)[0].id, message(1, 0).id);  // equal times by id
  EXPECT_EQ((*inbox)[0].hops, UINT32_MAX);
  EXPECT_EQ(*agents_with_waiting_messages(*db), std::vector<std::string>{agent});
  auto orphan = message(3, 0);
  // A message needs an existing recipient, so this one is refused when stored.
  orphan.to_agent_id = "00000000-0000-4000-8000-00000000beef";
  EXPECT_EQ(store_agent_message(*db, orphan).error().chain().front(), "failed to store agent message");
  EXPECT_TRUE(*delete_agent_message(*db, message(1, 0).id));
  EXPECT_FALSE(*delete_agent_message(*db, message(1, 0).id));
  // Message 2 is the one left, and its spoiled sender fails the whole inbox load.
  raw().exec("UPDATE agent_messages SET from_agent_id = 'x'");
  EXPECT_EQ(load_agent_inbox(*db, agent).error().chain().front(), "invalid agent message sender");

  const std::string watcher = "00000000-0000-4000-8000-00000000cccc";
  ASSERT_TRUE(add_agent_idle_watch(*db, agent, watcher));
  // Watches are not merged: adding the same watcher twice yields it twice. Taking them also
  // removes them, so the second take is empty.
  ASSERT_TRUE(add_agent_idle_watch(*db, agent, watcher));
  EXPECT_EQ(*take_agent_idle_watchers(*db, agent), (std::vector<std::string>{watcher, watcher}));
  EXPECT_TRUE(take_agent_idle_watchers(*db, agent)->empty());
}

TEST_F(AgentsTest, WorkspaceManifestAndPendingFiles) {
  raw().exec("UPDATE agents SET updated_at = '2030-01-01T00:00:00.000000000Z'");
  std::vector<AgentWorkspaceEntry> entries{{"b.txt", false, UINT64_MAX, "h", true}, {"a", true, 0, "", false}};
  // The manifest time is set to 1000 s even though the agent was updated in 2030; the agent's
  // update time does not move back.
  ASSERT_TRUE(replace_agent_workspace_entries(*db, agent, entries, Timestamp(1000, 0)));
  EXPECT_EQ(raw().one("SELECT workspace_updated_at, updated_at FROM agents"),
            "1970-01-01T00:16:40.000000000Z|2030-01-01T00:00:00.000000000Z");
  {
    // The inner block gives the writer back before the next call that writes through db.
    auto guard = lock_db(db->writer());
    auto read = query_agent_workspace_entries(guard->conn(), agent);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].path, "a");
    // SQLite integers are signed, so UINT64_MAX is cut to the largest value that can be stored.
    // Entries come back sorted by path, not in the order given.
    EXPECT_EQ((*read)[1].size, static_cast<std::uint64_t>(INT64_MAX));
  }
  // An empty list removes the old entries. 2000000000 s lies in 2033, after 2030, so this time the
  // agent's update time advances.
  ASSERT_TRUE(replace_agent_workspace_entries(*db, agent, {}, Timestamp(2000000000, 0)));
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_workspace_entries"), "0");
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), "2033-05-18T03:33:20.000000000Z");

  PendingWorkspaceFile f{{"x", false, 3, "h1", false}, std::nullopt};
  ASSERT_TRUE(replace_agent_workspace_pending(*db, agent, {f}));
  // The failed replacement leaves the earlier set in place: the checks below still find "x".
  EXPECT_FALSE(replace_agent_workspace_pending(*db, agent, {f, f}));  // one path twice
  EXPECT_TRUE(*agent_has_pending_workspace_files(*db, agent, std::nullopt));
  EXPECT_FALSE(*agent_has_pending_workspace_files(*db, agent, std::string("y")));
  EXPECT_EQ(*load_agent_workspace_pending_file(*db, agent, "x"), std::optional<PendingWorkspaceFile>(f));
  EXPECT_EQ(*agents_with_pending_workspace_files(*db), std::vector<std::string>{agent});
  // The delete applies only while the stored value matches, and "other" is not "h1". The call
  // succeeds and the file stays pending; without a value to compare, the delete below is
  // unconditional.
  ASSERT_TRUE(delete_agent_workspace_pending_file(*db, agent, "x", std::string("other")));
  EXPECT_EQ(load_agent_workspace_pending(*db, agent)->size(), 1u);
  ASSERT_TRUE(delete_agent_workspace_pending_file(*db, agent, "x", std::nullopt));
  EXPECT_TRUE(load_agent_workspace_pending(*db, agent)->empty());
  EXPECT_FALSE(replace_agent_workspace_entries(*db, "00000000-0000-4000-8000-00000000beef", entries, Timestamp(1, 0)));
}

TEST_F(AgentsTest, ConversationIndex) {
  EXPECT_FALSE(*get_agent_conversation_id(*db, agent));
  EXPECT_FALSE(*get_agent_conversation_id(*db, "00000000-0000-4000-8000-00000000beef"));
  // An empty conversation id is a value, not a missing one, and it also gets its own entry in the
  // index.
  raw().exec("UPDATE agents SET conversation_id = ''");
  EXPECT_EQ(*get_agent_conversation_id(*db, agent), std::optional<std::string>(""));
  EXPECT_EQ(*load_agent_conversation_ids(*db), std::set<std::string>{""});
  EXPECT_EQ(load_agent_conversations(*db)->at("").agent_id, agent);
  // The index of conversations parses agent ids and fails on 'bad'. The plain set of conversation
  // ids does not look at them and returns both "" and "conv".
  raw().exec("INSERT INTO agents (id, title, provider, workspace_dir, created_at, updated_at, conversation_id)"
             " VALUES ('bad', 't', 'claude', '/', 'x', 'x', 'conv')");
  EXPECT_EQ(load_agent_conversations(*db).error().chain().front(), "agent id bad is not a UUID");
  EXPECT_EQ(load_agent_conversation_ids(*db)->size(), 2u);
}

TEST(AgentRows, WorkspaceNamesAndIds) {
  // A backslash separates folders too, whatever platform the test runs on.
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "D:\\work\\site-notes"), "site-notes");
  // A dash and eight hex digits at the end mark a folder without a name of its own. With nothing
  // before the dash, as in the next case, the folder name counts as a name.
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "/w/site-1A2b3C4d"), std::nullopt);
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "/w/-1a2b3c4d"), "-1a2b3c4d");
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "/w/0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01"), std::nullopt);
  // The kind decides before the path does: this folder would be a fine name for a dedicated
  // workspace.
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Notes, "/w/notes"), std::nullopt);
  auto ids = parse_pending_agent_ids({"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01", "bad"});
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().chain().front(), "invalid agent id in agent_workspace_pending");
  // Braces and capitals are accepted on input, but the result is the plain lowercase form, so ids
  // can be compared as text.
  EXPECT_EQ(*parse_pending_agent_ids({"{0B3E1E47-5B7A-4F0E-9D6C-2F1A7C9E8D01}"}),
            std::vector<std::string>{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01"});

  auto braced = parse_uuid_text("{0B3E1E47-5B7A-4F0E-9D6C-2F1A7C9E8D01}");
  ASSERT_TRUE(braced);
  EXPECT_EQ(uuid_text(*braced), "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01");
  auto project = parse_agent_project_id("0b3e1e47");
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().chain().front(), "invalid agent project id");
  EXPECT_TRUE(parse_uuid_text("0b3e1e47").error().message().starts_with("UUID parsing failed: "));
}

}  // namespace
}  // namespace wendro::db
