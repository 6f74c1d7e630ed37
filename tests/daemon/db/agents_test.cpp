// Agent rows and transcripts: strict row reads, transcript order against cursor order, and
// idempotent inserts of replicated entries.

#include "daemon/db/agents.hpp"
#include "db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::RawDb;
using testing::TempDir;

// Each test gets a fresh store file with one agent, whose id is kept as text because the functions
// tested here take it in that form.
struct AgentsTest : ::testing::Test {
  TempDir dir;
  DatabaseHandle db;
  std::string agent;
  void SetUp() override {
    auto opened = testing::open_fresh_store(dir.file("data.sqlite3"));
    ASSERT_TRUE(opened);
    db = *opened;
    NewAgent n;
    n.title = "helper";
    n.workspace_dir = "/w/helper";
    n.settings.accept_agent_messages = false;
    auto created = create_agent(*db, n);
    ASSERT_TRUE(created) << created.error().to_string();
    agent = created->id;
  }
  // Works on the same file without the store functions, so tests can write values those would
  // refuse and read columns as they are stored.
  RawDb raw() { return RawDb(dir.file("data.sqlite3")); }
};

// The number is padded to twelve digits, so entry ids sort in the order of n. Where a test needs
// just the id, the time is given as 0. An empty line becomes "line n".
AgentTranscriptEntry entry(int n, std::int64_t seconds, std::string line = "") {
  return {fmt::format("00000000-0000-4000-8000-{:012}", n), Timestamp(seconds, 0),
          line.empty() ? "line " + std::to_string(n) : line};
}

TEST_F(AgentsTest, CreatedAgentReloadsWithItsDefaults) {
  auto loaded = load_agent(*db, agent);
  ASSERT_TRUE(loaded);
  // The outer check is for the load, the inner one for the row: an unknown id, as at the end of
  // this test, is a success without a row.
  ASSERT_TRUE(*loaded);
  const AgentInfoRow& a = **loaded;
  EXPECT_FALSE(a.session_id);
  EXPECT_EQ(a.attachments_json, "[]");
  EXPECT_TRUE(a.report_tags.empty());
  EXPECT_FALSE(a.report_auto_deliver);
  EXPECT_FALSE(a.accept_agent_messages);
  EXPECT_FALSE(a.mcp_servers);
  EXPECT_EQ(a.created_at, a.updated_at);
  std::string stored = raw().one("SELECT created_at FROM agents");
  // Times are stored with nine decimals and a Z, as in 2033-05-18T03:33:30.000000000Z, which is 30
  // characters. A fixed width lets the text sort by time.
  EXPECT_EQ(stored.size(), 30u);
  EXPECT_EQ(stored.back(), 'Z');
  EXPECT_FALSE(*load_agent(*db, "00000000-0000-4000-8000-000000000000"));
}

TEST_F(AgentsTest, RowColumnsAreReadStrictly) {
  struct Case {
    const char* set;
    const char* error;  // "" when the load succeeds
  };
  // Empty text is accepted for attachments but refused for mcp_servers, and enum names are matched
  // by exact case. An error of "" marks a value that loads.
  for (Case c : {Case{"provider = 'Claude'", "unknown agent provider 'Claude'"},
                 Case{"workspace_kind = 'x'", "unknown agent workspace kind 'x'"},
                 Case{"attachments = '['", "invalid agent attachments"}, Case{"attachments = ''", ""},
                 Case{"mcp_servers = '[]'", ""}, Case{"mcp_servers = ''", "invalid agent mcp_servers"},
                 Case{"accept_agent_messages = 'yes'", "invalid column type Text at index: 22"},
                 Case{"created_at = '2025-03-04 05:06:07+02:00'", ""}, Case{"read_at = 'x'", "invalid agent read_at"}}) {
    SCOPED_TRACE(c.set);
    // Puts the columns back before each case, so that one bad value is in place at a time. The
    // case's created_at may stay, since it can be read.
    raw().exec("UPDATE agents SET provider = 'claude', workspace_kind = 'dedicated', attachments = NULL,"
               " mcp_servers = NULL, accept_agent_messages = 1, read_at = NULL");
    raw().exec(std::string("UPDATE agents SET ") + c.set);
    // A single unreadable row fails the whole load; it is not skipped, so damage does not look
    // like a missing agent.
    auto all = load_all_agents(*db);
    if (*c.error) {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().to_string().rfind(c.error, 0), 0u) << all.error().to_string();
    } else {
      ASSERT_TRUE(all) << all.error().to_string();
    }
  }
  raw().exec("UPDATE agents SET read_at = NULL, mcp_servers = '[]', created_at = '2025-03-04 05:06:07+02:00'");
  auto a = load_agent(*db, agent);
  ASSERT_TRUE(a && *a);
  // The offset is applied on reading: 05:06:07+02:00 is 03:06:07 in UTC, hence the 7200 seconds
  // taken off.
  EXPECT_EQ((*a)->created_at, Timestamp(1741064767 - 7200, 0));
  // An empty list is kept apart from no list: '[]' gives a present value without elements.
  EXPECT_EQ((*a)->mcp_servers, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST_F(AgentsTest, ListOrderIsNewestUpdateThenId) {
  // Both rows share one update time, so their ids decide, and they are inserted in the opposite
  // order to show it. The fixture's agent has the current time, which must be before 2030 for it
  // to come last.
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
  // These times lie in 2033, later than the agent's creation, so the lines do move its update
  // time.
  ASSERT_TRUE(insert_agent_transcript_entry(*db, agent, entry(1, 2000000000)));
  ASSERT_TRUE(insert_agent_transcript_entry(*db, agent, entry(2, 2000000010)));
  auto before = load_agent_transcript_since(*db, agent, std::nullopt);
  ASSERT_TRUE(before && before->cursor);
  EXPECT_EQ(before->entries.size(), 2u);

  // A line recorded elsewhere, earlier than every local one, arrives late.
  ASSERT_TRUE(*insert_agent_transcript_entry(*db, agent, entry(3, 1000000000)));
  auto all = load_agent_transcript(*db, agent);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].id, entry(3, 0).id);
  // The cursor follows the order of arrival, not the recorded time. A reader that had caught up
  // therefore still gets the late line, though it belongs at the top of the transcript.
  auto since = load_agent_transcript_since(*db, agent, before->cursor);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->entries.size(), 1u);
  EXPECT_EQ(since->entries[0], entry(3, 1000000000));

  // A cursor naming another entry id reads everything.
  AgentHistoryCursor stale{before->cursor->seq, entry(9, 0).id};
  EXPECT_EQ(load_agent_transcript_since(*db, agent, stale)->entries.size(), 3u);
  // The agent's update time follows the newest line and never moves back.
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), "2033-05-18T03:33:30.000000000Z");
}

TEST_F(AgentsTest, InsertsOfAKnownEntryIdAreIgnored) {
  ASSERT_TRUE(*insert_agent_transcript_entry(*db, agent, entry(1, 2000000000)));
  std::string updated = raw().one("SELECT updated_at FROM agents");
  // The id alone decides: another time and text under a known id change neither the line nor the
  // agent's update time, and the result is false, not an error.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(*insert_agent_transcript_entry(*db, agent, entry(1, 2100000000, "other")));
  EXPECT_EQ(raw().one("SELECT updated_at FROM agents"), updated);

  auto added = insert_agent_transcript_entries(*db, agent, {entry(2, 2000000001), entry(1, 2000000002), entry(3, 2000000003)});
  ASSERT_TRUE(added);
  // The batch returns just the entries it stored, in the order given, so a caller does not
  // announce entry 1 a second time.
  ASSERT_EQ(added->size(), 2u);
  EXPECT_EQ((*added)[0].id, entry(2, 0).id);
  EXPECT_EQ((*added)[1].id, entry(3, 0).id);
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript"), "3");
}

TEST_F(AgentsTest, FailedBatchStoresNothing) {
  auto r = insert_agent_transcript_entries(*db, "00000000-0000-4000-8000-00000000dead", {entry(1, 1), entry(2, 2)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "failed to append agent transcript");
  // ABORT undoes just the statement that fired the trigger. The first entry had gone in by then,
  // so an empty table shows that the batch is rolled back as a whole.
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
    // Seconds are included because a step may cross into the next one: from .999999500 to
    // .000000500 is 1000000000 + 500 - 999999500 = 1000 nanoseconds. Distinct times keep the lines
    // in order whatever their ids are.
    EXPECT_EQ((cur.seconds() - prev.seconds()) * 1000000000 + cur.nanos() - prev.nanos(), 1000);
  }
  EXPECT_EQ(*load_agent_transcript_lines(*db, agent), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AgentsTest, TailReadsTheNewestEntriesOldestFirst) {
  // With nothing stored there is no more to read and no cursor to continue from; a limit of 0 on a
  // filled transcript gives no entries either, but does report more.
  EXPECT_FALSE(load_agent_transcript_tail(*db, agent, 0)->has_more);
  EXPECT_FALSE(load_agent_transcript_since(*db, agent, std::nullopt)->cursor);
  ASSERT_TRUE(insert_agent_transcript_entries(*db, agent, {entry(1, 10), entry(2, 20), entry(3, 20), entry(4, 30)}));
  auto zero = load_agent_transcript_tail(*db, agent, 0);
  EXPECT_TRUE(zero->entries.empty());
  EXPECT_TRUE(zero->has_more);
  // Entries 2 and 3 share the time 20, so the cut falls between them: 3 and 4 are kept, and the
  // older of the two comes first.
  auto two = load_agent_transcript_tail(*db, agent, 2);
  ASSERT_EQ(two->entries.size(), 2u);
  EXPECT_EQ(two->entries[0].id, entry(3, 0).id);  // equal times order by entry id
  EXPECT_TRUE(two->has_more);
  // The largest 64-bit limit must work as no limit, so arithmetic on it must not wrap round.
  auto all = load_agent_transcript_tail(*db, agent, UINT64_MAX);
  EXPECT_EQ(all->entries.size(), 4u);
  EXPECT_FALSE(all->has_more);
}

TEST_F(AgentsTest, DeletingAnAgentTakesItsLinesAndCachedState) {
  ASSERT_TRUE(append_agent_transcript_line(*db, agent, "x"));
  // The cache holds its state without knowing its type, so an int will do; the test asks just
  // whether the entry is still there.
  db->transcript_cache().by_agent[agent] = std::make_shared<int>(1);
  EXPECT_TRUE(*delete_agent(*db, agent));
  // Deleting an unknown agent is reported as false, not as an error.
  EXPECT_FALSE(*delete_agent(*db, agent));
  EXPECT_TRUE(db->transcript_cache().by_agent.empty());
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_transcript"), "0");
}

TEST_F(AgentsTest, CachedActivityFollowsStoredLines) {
  int applied = 0;
  // Returns true for the first line and false for the second. False means the cached state can no
  // longer be kept up to date, so it is dropped and the third line is not applied; a stale state
  // must not stay behind.
  set_transcript_apply(*db, [&](std::shared_ptr<void>&, const AgentTranscriptEntry&) { return ++applied < 2; });
  db->transcript_cache().by_agent[agent] = std::make_shared<int>(1);
  ASSERT_TRUE(insert_agent_transcript_entries(*db, agent, {entry(1, 1), entry(2, 2), entry(3, 3)}));
  EXPECT_EQ(applied, 2);  // the second apply could not follow
  EXPECT_FALSE(db->transcript_cache().by_agent.contains(agent));
}

TEST(AgentRows, WorkspaceNamesAndIds) {
  // The name is the last path part, with either kind of slash. A dash and eight hex digits at the
  // end mark a folder without a name, in any letter case, but need some text before them, so
  // "-1a2b3c4d" is a name. A whole UUID gives none.
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "D:\\work\\site-notes"), "site-notes");
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "/w/site-1A2b3C4d"), std::nullopt);
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "/w/-1a2b3c4d"), "-1a2b3c4d");
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Dedicated, "/w/0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01"), std::nullopt);
  EXPECT_EQ(agent_workspace_name(AgentWorkspaceKind::Notes, "/w/notes"), std::nullopt);
  // One bad id fails the whole list, even after a good one. Accepted ids come back in lower case
  // without braces, so they can be compared with stored ids as text.
  auto ids = parse_pending_agent_ids({"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01", "bad"});
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().chain().front(), "invalid agent id in agent_workspace_pending");
  EXPECT_EQ(*parse_pending_agent_ids({"{0B3E1E47-5B7A-4F0E-9D6C-2F1A7C9E8D01}"}),
            std::vector<std::string>{"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01"});
}

}  // namespace
}  // namespace wendro::db
