// Reports: filtered listings, pruning by age and per-task count, marking read, and the agent
// stored with a report.

#include "daemon/db/general/reports.hpp"

#include <gmock/gmock.h>

#include "daemon/db/engine/tables/report_agent.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Saves small reports with fixed ids and times, then checks what listing, pruning and marking read
// give back. One ReportFilter drives the listing, the unread count and the marking, and the
// account test expects the three to agree on the same rows. Without settings the filter leaves
// archived reports out, and listings run from newest to oldest. The last test writes the agent
// column directly, to see which stored texts are refused when the row is read.
constexpr const char* kTask = "7a7a7a7a-0000-4000-8000-000000000001";

struct ReportsTest : testing::StoreTest {
  // The id depends on n alone, so report(n, 0).id names a stored report whatever its time, and
  // saving the same n again replaces that row.
  static ReportRow report(int n, std::int64_t created_ms, std::string title = "t") {
    ReportRow r;
    r.id = fmt::format("00000000-0000-4000-8000-{:012}", n);
    r.title = std::move(title);
    r.body = "b";
    r.attachments = json::Value(json::Array{});
    r.created_at = r.updated_at = Timestamp::from_unix_ms(created_ms);
    return r;
  }
  std::vector<std::string> titles(const ReportFilter& f, std::uint32_t limit = 100) {
    auto list = load_reports(*db, f, std::nullopt, limit);
    EXPECT_TRUE(list) << list.error().to_string();
    std::vector<std::string> out;
    for (const auto& r : *list) out.push_back(r.title);
    return out;
  }
};

TEST_F(ReportsTest, ListingsFollowTheFilter) {
  ReportRow a = report(1, 1000, "sale 50% off");
  a.tags = {"ops"};
  ReportRow b = report(2, 2000, "sale 500 off");
  ReportRow c = report(3, 3000, "archived");
  c.archived = true;
  for (const auto& r : {a, b, c}) ASSERT_TRUE(save_report(*db, r));

  ReportFilter query;
  // The percent sign must match literally. As an SQL LIKE wildcard, "50%" would also find "sale
  // 500 off".
  query.query = "50%";
  EXPECT_EQ(titles(query), std::vector<std::string>{"sale 50% off"});
  EXPECT_EQ(titles(ReportFilter{}), (std::vector<std::string>{"sale 500 off", "sale 50% off"}));
  ReportFilter archived;
  // This lists archived reports alone; it does not add them to the others.
  archived.archived = true;
  EXPECT_EQ(titles(archived), std::vector<std::string>{"archived"});
  // A limit of zero means no rows, not an unlimited listing.
  EXPECT_TRUE(titles(ReportFilter{}, 0).empty());
  ReportFilter tag;
  // The spaces around the tag are trimmed before matching.
  tag.tag = " ops ";
  EXPECT_EQ(titles(tag), std::vector<std::string>{"sale 50% off"});
  EXPECT_EQ(*load_report_tags(*db), std::vector<std::string>{"ops"});

  auto loaded = load_report(*db, a.id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->tags, a.tags);
  EXPECT_FALSE(*load_report(*db, report(9, 0).id));
  EXPECT_FALSE(*delete_report(*db, report(9, 0).id));
}

// Reports posted within one millisecond are listed newest first too.
TEST_F(ReportsTest, ReportsOfTheSameMillisecondListTheLaterFirst) {
  // Ids and save order rise together here, so either may settle the tie between equal times.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(save_report(*db, report(i, 5000, "r" + std::to_string(i))));
  EXPECT_EQ(titles(ReportFilter{}), (std::vector<std::string>{"r3", "r2", "r1"}));
}

TEST_F(ReportsTest, PruneKeepsPinnedAndTheNewestOfEachTask) {
  // These times, 10001 to 10004, lie well after the cut-off of 100, so only the limit per task can
  // remove them.
  for (int i = 1; i <= 4; ++i) {
    ReportRow r = report(i, 10000 + i);
    r.task_id = kTask;
    ASSERT_TRUE(save_report(*db, r));
  }
  ReportRow pinned = report(5, 1);
  // Pinned, older than the cut-off and in the full task: it would go under either rule without the
  // pin.
  pinned.task_id = kTask;
  pinned.pinned = true;
  ASSERT_TRUE(save_report(*db, pinned));
  ASSERT_TRUE(save_report(*db, report(6, 5)));  // no task, older than the cutoff
  // A cut-off of 100 ms and two reports per task: reports 1 and 2 go as the task's oldest, report
  // 6 for its age.
  auto pruned = prune_reports(*db, 100, 2);
  ASSERT_TRUE(pruned);
  // Sorting first keeps the test from depending on the order in which the prune returns its ids.
  std::sort(pruned->begin(), pruned->end());
  EXPECT_EQ(*pruned, (std::vector<std::string>{report(1, 0).id, report(2, 0).id, report(6, 0).id}));
  EXPECT_TRUE(prune_reports(*db, 100, 2)->empty());
  EXPECT_TRUE(*load_report(*db, pinned.id));
}

TEST_F(ReportsTest, MarkReadReturnsOnlyUnreadReports) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(save_report(*db, report(i, i)));
  ReportRow archived = report(4, 4);
  archived.archived = true;
  ASSERT_TRUE(save_report(*db, archived));
  // Four reports are saved, but the archived one does not count as unread.
  EXPECT_EQ(*count_unread_reports(*db), 3u);
  // The result names the reports this call changed, which is why the same call returns nothing the
  // second time.
  EXPECT_EQ(set_reports_read(*db, ReportFilter{})->size(), 3u);
  EXPECT_TRUE(set_reports_read(*db, ReportFilter{})->empty());
  EXPECT_EQ(*count_unread_reports(*db), 0u);
  ASSERT_TRUE(save_report(*db, report(1, 1)));  // saved unread again
  EXPECT_EQ(*count_unread_reports(*db), 1u);
}

// An account's listing and unread count hold only its rows (case ignored); the daemon's own
// also takes the rows that name no account, which were stored before accounts were recorded.
TEST_F(ReportsTest, AnAccountsListingAndUnreadCountHoldOnlyItsReports) {
  ReportRow alice = report(1, 1, "alice's");
  alice.account = "Alice";
  ReportRow bob = report(2, 2, "bob's");
  bob.account = "bob";
  ReportRow older = report(3, 3, "older");
  for (const auto& r : {alice, bob, older}) ASSERT_TRUE(save_report(*db, r));
  struct Case {
    const char* account;
    bool unrecorded;
    std::vector<std::string> titles;
  };
  // The cases share one database and mark their rows read as they go. The counts hold because no
  // report belongs to two cases: "older" goes to bob, the one case that takes rows without an
  // account.
  for (const Case& c : {Case{"alice", false, {"alice's"}}, Case{"bob", true, {"older", "bob's"}},
                        Case{"carol", false, {}}}) {
    SCOPED_TRACE(c.account);
    ReportFilter f;
    f.account = c.account;
    f.unrecorded_account = c.unrecorded;
    EXPECT_EQ(titles(f), c.titles);
    // The count has to come before the marking below, which brings it to zero.
    EXPECT_EQ(*count_unread_reports(*db, f), c.titles.size());
    auto marked = set_reports_read(*db, f);
    EXPECT_EQ(marked->size(), c.titles.size());
  }
  // Matching ignores case, but the stored spelling is kept.
  EXPECT_EQ((*load_report(*db, alice.id))->account, "Alice");
  EXPECT_EQ((*load_report(*db, older.id))->account, std::nullopt);
}

TEST_F(ReportsTest, TheAgentIsStoredAsItsRecordAndABadOneMakesTheRowUnreadable) {
  ReportRow r = report(1, 1);
  r.agent = ReportAgent{.provider = AgentProvider::Codex, .conversation_id = "c-1", .working_dir = "/w"};
  ASSERT_TRUE(save_report(*db, r));
  auto loaded = load_report(*db, r.id);
  ASSERT_TRUE(loaded && *loaded) << loaded.error().to_string();
  EXPECT_EQ((*loaded)->agent, r.agent);

  struct Case {
    const char* stored;
    const char* refusal;  // empty: reads
  };
  // Whitespace after the object is accepted, any other character there is not. The provider name
  // is case-sensitive, and the JSON text null is an error, not a report without an agent.
  const Case cases[] = {
      {R"({"provider":"claude","conversation_id":"c"})" "\n\t \r", ""},
      {R"({"provider":"claude","conversation_id":"c"}x)", "trailing characters"},
      {R"({"provider":"claude"})", "missing field `conversation_id`"},
      {R"({"provider":"Claude","conversation_id":"c"})", "Claude"},
      {"null", "invalid agent JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Writing straight to the column bypasses save_report, which would store well-formed JSON. The
    // samples contain no single quote, so they fit inside the SQL string unchanged.
    raw().exec(fmt::format("UPDATE reports SET agent = '{}' WHERE id = '{}'", c.stored, r.id));
    auto row = load_report(*db, r.id);
    if (!*c.refusal) {
      ASSERT_TRUE(row && *row) << row.error().to_string();
      EXPECT_EQ((*row)->agent, (ReportAgent{.provider = AgentProvider::Claude, .conversation_id = "c"}));
    } else {
      ASSERT_FALSE(row);
      // A bad agent fails the whole row, and the message carries both the column's index and the
      // parser's reason.
      EXPECT_THAT(row.error().to_string(), ::testing::HasSubstr("Conversion error from type Text at index: 18"));
      EXPECT_THAT(row.error().to_string(), ::testing::HasSubstr(c.refusal));
      EXPECT_FALSE(parse_report_agent(c.stored));
    }
  }
}

}  // namespace
}  // namespace wendro::db
