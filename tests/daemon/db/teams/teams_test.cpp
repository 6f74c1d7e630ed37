// Teams: the lenient load, outbox numbering and the message log.

#include "daemon/db/engine/migrations.hpp"
#include "daemon/db/engine/tables/columns.hpp"
#include "daemon/db/teams/teams.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempDir;

// Covers team records, the numbered outbox, the message log and deletion. Team rows are read
// leniently: a damaged column gets a fallback and is reported, and only a row without a usable id
// is left out. Outbox and message rows are read strictly, so one bad id fails the load. Deletion
// has to clear the rows of a team together and, when given a time, leave a removal mark in the
// metadata table.
constexpr const char* kTeam = "1a2b3c4d-0000-4000-8000-000000000001";
constexpr const char* kLead = "1a2b3c4d-0000-4000-8000-000000000002";
constexpr const char* kWorker = "1a2b3c4d-0000-4000-8000-000000000003";

struct TeamsTest : testing::StoreTest {
  static TeamRecordRow team() {
    TeamRecordRow t;
    t.id = kTeam;
    t.name = "crew";
    t.leader_session_id = kLead;
    t.worker_session_ids = {kWorker};
    t.created_at = Timestamp(1700000000, 0);
    // Later than created_at, so that a fallback from one to the other can be seen.
    t.last_active = t.updated_at = Timestamp(1700000100, 250000000);
    t.permission_mode = TeamPermissionMode::Plan;
    t.headless = true;
    t.origin_json = R"({"kind":"session","session_id":"1a2b3c4d-0000-4000-8000-000000000002"})";
    return t;
  }
  // Saves a fresh team, applies the SQL assignments and returns what load_teams makes of the row.
  // If nothing loads, the caller gets an empty record along with the failed check.
  TeamRecordRow load_after(const std::string& set) {
    raw().exec("DELETE FROM teams");
    EXPECT_TRUE(save_team(*db, team()));
    raw().exec("UPDATE teams SET " + set);
    auto loaded = load_teams(*db);
    EXPECT_TRUE(loaded && loaded->size() == 1u);
    return loaded && !loaded->empty() ? loaded->front() : TeamRecordRow{};
  }
};

TEST_F(TeamsTest, RoundTripAndLenientColumns) {
  ASSERT_TRUE(save_team(*db, team()));
  EXPECT_EQ(load_teams(*db)->front(), team());

  EXPECT_EQ(load_after("status = 'completed'").status, TeamStatus::Inactive);
  // Saving the loaded team writes its mapped status, so the old word "completed" disappears from
  // the table.
  ASSERT_TRUE(save_team(*db, load_after("status = 'completed'")));
  EXPECT_EQ(raw().one("SELECT status FROM teams"), "inactive");
  EXPECT_EQ(load_after("permission_mode = 'acceptEdits'").permission_mode, TeamPermissionMode::AcceptEdits);
  // Mode names are case-sensitive: "Plan" is unknown and falls back to Bypass, although the saved
  // team was in plan mode.
  EXPECT_EQ(load_after("permission_mode = 'Plan'").permission_mode, TeamPermissionMode::Bypass);
  // Without updated_at the creation time is used, 1700000000 and not the 1700000100 that was
  // saved.
  EXPECT_EQ(load_after("updated_at = NULL").updated_at, Timestamp(1700000000, 0));
  EXPECT_FALSE(load_after("headless = 0").headless);
  EXPECT_TRUE(load_after("headless = 2").headless);
  EXPECT_EQ(load_after("leader_agent = '{'").leader_agent_json, "{\"kind\":\"claude\"}");
  EXPECT_TRUE(load_after("worker_session_ids = 'x'").worker_session_ids.empty());
  LogCapture logs({kTeamsTarget});
  // A broken origin is dropped with a warning, and the team still loads.
  EXPECT_FALSE(load_after("origin = '{'").origin_json);
  EXPECT_TRUE(logs.sink().contains("ignoring malformed team origin team_id=\"" + std::string(kTeam) + "\""));
}

// Each value that falls back is reported with the team's key and its column.
TEST_F(TeamsTest, DamagedValuesAreReportedByColumn) {
  const std::string key = std::string("table=\"teams\" key=\"") + kTeam + "\"";
  struct Case {
    const char* set;
    const char* column;
  };
  // The queued_assignments value is valid JSON but an object, so a wrong shape counts as damage
  // just like text that does not parse.
  for (Case c : {Case{"leader_agent = '{'", "leader_agent"}, Case{"worker_session_ids = 'x'", "worker_session_ids"},
                 Case{"project_id = 'p'", "project_id"}, Case{"created_at = 'soon'", "created_at"},
                 Case{"queued_assignments = '{}'", "queued_assignments"}}) {
    SCOPED_TRACE(c.set);
    LogCapture logs({kDamagedTarget});
    load_after(c.set);
    EXPECT_TRUE(logs.sink().contains(key + " column=\"" + c.column + "\"")) << logs.sink().lines().size();
  }
  // An empty list and a NULL project are proper values, so they must not be reported.
  LogCapture clean({kDamagedTarget});
  load_after("worker_session_ids = '[]', project_id = NULL");
  EXPECT_TRUE(clean.sink().lines().empty());
}

TEST_F(TeamsTest, RowsWithoutUsableIdsAreLeftOut) {
  ASSERT_TRUE(save_team(*db, team()));
  LogCapture logs({kTeamsTarget});
  // An id that is text but not a UUID is skipped without a warning, while a NULL id is logged as a
  // malformed row.
  raw().exec("UPDATE teams SET id = 'x'");
  EXPECT_TRUE(load_teams(*db)->empty());
  EXPECT_FALSE(logs.sink().contains("warning"));
  raw().exec("UPDATE teams SET id = NULL");
  EXPECT_TRUE(load_teams(*db)->empty());
  EXPECT_TRUE(logs.sink().contains("skipping malformed team row"));
}

TEST_F(TeamsTest, OutboxNumbersPerRecipientAndReadsAfterACursor) {
  // Numbers run per recipient: the worker gets 1 and 2, and the lead's first entry starts again at
  // 1.
  EXPECT_EQ(*append_team_outbox(*db, kTeam, kWorker, kLead, "a"), 1);
  EXPECT_EQ(*append_team_outbox(*db, kTeam, kWorker, kLead, "b"), 2);
  EXPECT_EQ(*append_team_outbox(*db, kTeam, kLead, kWorker, "c"), 1);
  auto all = load_team_outbox(*db, kTeam, kWorker, 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].payload, "b");
  // The cursor is exclusive: reading after 2 does not return entry 2 again.
  EXPECT_TRUE(load_team_outbox(*db, kTeam, kWorker, 2)->empty());
  // Only the worker's second entry has number 2. Its bad sender fails the whole read, so the good
  // first entry is not returned either.
  raw().exec("UPDATE team_outbox SET from_session_id = 'x' WHERE seq = 2");
  EXPECT_EQ(load_team_outbox(*db, kTeam, kWorker, 0).error().chain().front(), "malformed from_session_id in team_outbox");
}

TEST_F(TeamsTest, MessagesKeepInsertionOrderAmongEqualTimes) {
  for (int i = 1; i <= 3; ++i) {
    // The ids run against the insertion order, m1 ending in 3 and m3 in 1. With equal times,
    // sorting by id would turn the list round.
    TeamAgentMessage m{fmt::format("1a2b3c4d-0000-4000-8000-00000000010{}", 4 - i), kLead, std::nullopt,
                       "m" + std::to_string(i), Timestamp(1700000000, 0)};
    ASSERT_TRUE(insert_team_message(*db, kTeam, m));
  }
  auto msgs = load_team_messages(*db, kTeam);
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 3u);
  EXPECT_EQ((*msgs)[0].payload, "m1");
  EXPECT_EQ((*msgs)[2].payload, "m3");
  raw().exec("UPDATE team_messages SET to_session_id = '' WHERE payload = 'm2'");
  EXPECT_EQ(load_team_messages(*db, kTeam).error().chain().front(), "malformed to_session_id in team_messages");

  ASSERT_TRUE(save_team(*db, team()));
  ASSERT_TRUE(append_team_outbox(*db, kTeam, kWorker, kLead, "a"));
  // Makes the outbox deletion fail, to show that the team row survives a deletion that could not
  // finish.
  raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON team_outbox BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_EQ(delete_team(*db, kTeam).error().to_string(), "failed to clear team outbox: no");
  EXPECT_EQ(raw().one("SELECT count(*) FROM teams"), "1");
  raw().exec("DROP TRIGGER refuse");
  ASSERT_TRUE(delete_team(*db, kTeam));
  // Counts cannot be negative, so a sum of 0 means that the three tables are each empty.
  EXPECT_EQ(raw().one("SELECT (SELECT count(*) FROM teams) + (SELECT count(*) FROM team_outbox) +"
                      " (SELECT count(*) FROM team_messages)"),
            "0");
}

TEST_F(TeamsTest, AClusterDeletionKeepsTheLaterRemovalMarkWithTheRows) {
  const Timestamp earlier(1700000000, 5), later(1700000100, 0);
  ASSERT_TRUE(save_team(*db, team()));
  // Blocks the mark instead of the rows. The mark and the rows must stand or fall together, or the
  // team would vanish without a trace of its removal.
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_EQ(delete_team(*db, kTeam, later).error().to_string(), "failed to keep team removal mark: no");
  EXPECT_EQ(raw().one("SELECT count(*) FROM teams"), "1") << "the rows stay when the mark cannot be kept";
  raw().exec("DROP TRIGGER refuse");

  ASSERT_TRUE(delete_team(*db, kTeam, later));
  // The team is already gone and this time is older, so the call succeeds and the later mark must
  // stay.
  ASSERT_TRUE(delete_team(*db, kTeam, earlier));
  ASSERT_TRUE(delete_team(*db, "1a2b3c4d-0000-4000-8000-000000000002"));  // standalone: no mark
  // A key with the mark's prefix but no valid team id is passed over and does not fail the load.
  raw().exec("INSERT INTO metadata (key, value) VALUES ('team_removed:not-an-id', 'x')");
  const auto marks = load_team_removal_marks(*db);
  ASSERT_TRUE(marks);
  EXPECT_EQ(*marks, (std::map<std::string, Timestamp>{{kTeam, later}}));
  // The marks share the metadata table with the schema version, which must come through untouched.
  EXPECT_EQ(raw().one("SELECT value FROM metadata WHERE key = 'schema_version'"), std::to_string(SCHEMA_VERSION));
}

}  // namespace
}  // namespace wendro::db
