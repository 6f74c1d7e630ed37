// Row readers of the column-by-column tables and the report filter clause.

#include "daemon/db/engine/tables/row_readers.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Reads the single row of a literal SELECT with `reader`.
template <class Reader>
auto read_one(Sql sql, Reader reader) {
  // The connection and the statement both end with this call, so the reader has to return a value
  // that owns its data and not a view into the row.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st);
  // The readers read the current row and do not step, so the statement must be moved onto its row
  // first. A failed step counts as no row here.
  EXPECT_TRUE(st->step().value_or(false));
  return reader(*st);
}

// Sets every kind of condition at once to fix their order, because the parameter numbers follow
// from it.
TEST(ReportFilterClause, EveryClauseInOrderWithNumberedParameters) {
  ReportFilter f;
  f.task_id = "t";
  f.levels = {ReportLevel::Warning, ReportLevel::Error};
  f.source = ReportSource::System;
  f.tag = "  ops ";
  f.query = " 50%_off\\ ";
  f.since_ms = 5;
  f.unread_only = true;
  f.archived = true;
  // The second argument becomes the exclusive upper bound on created_at_ms, the last condition.
  auto c = report_filter_clause(f, 9);
  // The leading "1 = 1" lets each condition start with AND. The two levels take ?2 and ?3, the
  // search text is bound once as ?6 and used for four columns, and the read and archived
  // conditions are literals that use up no number.
  EXPECT_EQ(c.where,
            "1 = 1 AND task_id = ?1 AND level IN (?2, ?3) AND source = ?4 AND EXISTS (SELECT 1 FROM "
            "json_each(reports.tags) WHERE json_each.value = ?5) AND (title LIKE ?6 ESCAPE '\\' OR body LIKE ?6 "
            "ESCAPE '\\' OR IFNULL(task_name, '') LIKE ?6 ESCAPE '\\' OR tags LIKE ?6 ESCAPE '\\') AND "
            "created_at_ms >= ?7 AND read = 0 AND archived = 1 AND created_at_ms < ?8");
  // The position in this list is the parameter number less one, so the order has to match the
  // numbers in the text exactly.
  std::vector<SqlParam> expected{std::string("t"), std::string("warning"), std::string("error"),
                                 std::string("system"), std::string("ops"), std::string("%50\\%\\_off\\\\%"),
                                 std::int64_t{5}, std::int64_t{9}};
  EXPECT_EQ(c.params, expected);
  // Even an empty filter leaves out archived rows; without the second argument there is no upper
  // bound.
  EXPECT_EQ(report_filter_clause(ReportFilter{}, std::nullopt).where, "1 = 1 AND archived = 0");
}

// Tags are stored lower-cased, so the filter's tag is trimmed and lower-cased before it is
// compared: "  Urgent " finds rows tagged "urgent".
TEST(ReportFilterClause, TheTagIsTrimmedAndLowerCased) {
  // The last case is UTF-8 text with accented capitals: lower-casing reaches beyond ASCII, and
  // trimming removes tabs as well as spaces.
  const std::pair<std::string, std::string> cases[] = {
      {"  Urgent ", "urgent"}, {"ops", "ops"}, {"\t\xC3\x89T\xC3\x89 ", "\xC3\xA9t\xC3\xA9"}};
  for (const auto& [tag, want] : cases) {
    ReportFilter f;
    f.tag = tag;
    EXPECT_EQ(report_filter_clause(f, std::nullopt).params, std::vector<SqlParam>{want}) << tag;
  }
}

TEST(RowReaders, WatchTokensFallBackInsteadOfFailing) {
  // One unknown scope, "sudo", empties the whole list, "read" included, so a token never keeps
  // part of a list that was not understood. The creation time is too large to represent and
  // becomes the default Timestamp. The -5 is in milliseconds: five before the epoch is second -1
  // plus 995000000 nanoseconds.
  auto w = read_one("SELECT 'id', 'phone', '[\"read\",\"sudo\"]', 999999999999999999, NULL, -5, NULL",
                    [](Statement& st) { return read_watch_token_row(st); });
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->scopes.empty());
  EXPECT_EQ(w->created_at, Timestamp());
  EXPECT_FALSE(w->expires_at);
  EXPECT_EQ(w->last_used_at, std::optional<Timestamp>(Timestamp(-1, 995000000)));
  // The fallbacks cover bad values, not wrong column types: the text '12' where an integer belongs
  // fails the row.
  auto bad = read_one("SELECT 'id', 'phone', '[]', '12', NULL, NULL, NULL",
                      [](Statement& st) { return read_watch_token_row(st); });
  EXPECT_FALSE(bad);
}

TEST(RowReaders, DeliveryRowsCheckIdsStateAndTimes) {
  auto ok = read_one("SELECT '0B3E1E47-5B7A-4F0E-9D6C-2F1A7C9E8D01', '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d02', NULL,"
                     " 'queued', 't', 'x', 1000, 2, 0",
                     [](Statement& st) { return read_report_delivery_row(st); });
  ASSERT_TRUE(ok);
  // The id was stored in upper case and comes back in lower case.
  EXPECT_EQ(ok->report_id, "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01");
  EXPECT_EQ(ok->state, ReportDeliveryState::Queued);
  struct Case {
    const char* error;
    Result<ReportDeliveryRow> row;
  };
  // Each row is read while the array is built, and each has one bad column. State names are
  // case-sensitive, so 'Queued' is unknown, and the largest 64-bit integer is beyond the range of
  // a delivery time.
  const Case cases[] = {
      {"invalid report delivery agent id",
       read_one("SELECT '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', 'x', NULL, 'queued', 't', 'x', 1, 0, 0",
                [](Statement& st) { return read_report_delivery_row(st); })},
      {"invalid report delivery state Queued",
       read_one("SELECT '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', NULL,"
                " 'Queued', 't', 'x', 1, 0, 0",
                [](Statement& st) { return read_report_delivery_row(st); })},
      {"invalid delivery time 9223372036854775807",
       read_one("SELECT '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', NULL,"
                " 'sent', 't', 'x', 9223372036854775807, 0, 0",
                [](Statement& st) { return read_report_delivery_row(st); })},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.row);
    // The front of the chain is the outermost message, so the underlying cause is not compared.
    EXPECT_EQ(c.row.error().chain().front(), c.error);
  }
}

TEST(RowReaders, AgentDocsAndMessages) {
  // Rows with several faults show the order of the checks. Here the targets parse and the bad id
  // is reported ahead of the missing project id; in the third row the targets '{' are reported
  // ahead of the bad id and the unknown scope 'team'. So the targets come first, then the id, then
  // the scope.
  auto doc = read_one("SELECT 'nope', 'project', NULL, '', '[{\"key\":\"a\"}]', 't', 't'",
                      [](Statement& st) { return read_agent_doc_row(st); });
  EXPECT_EQ(doc.error().chain().front(), "invalid agent doc id");
  auto scope = read_one("SELECT '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', 'project', NULL, '', '[]', 't', 't'",
                        [](Statement& st) { return read_agent_doc_row(st); });
  EXPECT_EQ(scope.error().to_string(), "project-scope agent doc missing project_id");
  auto targets = read_one("SELECT 'nope', 'team', NULL, '', '{', 't', 't'",
                          [](Statement& st) { return read_agent_doc_row(st); });
  EXPECT_EQ(targets.error().chain().front(), "invalid agent doc targets JSON");
  // The user scope ignores a leftover project id instead of refusing the row.
  EXPECT_TRUE(std::holds_alternative<AgentDocScope::User>(agent_doc_scope_from_row("user", "stale")->v));
  EXPECT_EQ(agent_doc_scope_from_row("global", std::nullopt).error().to_string(), "unknown agent doc scope 'global'");
  EXPECT_EQ(agent_doc_scope_from_row("project", "x").error().chain().front(), "invalid project_id");

  // The first two ids are valid, so the third column, the sender, is what fails.
  auto msg = read_one("SELECT '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01', '0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01',"
                      " 'x', 't', 1, 'hi', '2024-01-01T00:00:00Z'",
                      [](Statement& st) { return read_agent_message_row(st); });
  EXPECT_EQ(msg.error().chain().front(), "invalid agent message sender");
  auto hops = read_one("SELECT 'a', 'b', 'c', 't', -1, 'hi', 'x'", [](Statement& st) { return read_agent_message_row(st); });
  EXPECT_FALSE(hops);
}

TEST(RowReaders, TimeEntriesFailOnTheFirstBadRecord) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  testing::RawDb raw(dir.file("data.sqlite3"));
  raw.exec("INSERT INTO time_entries (id, record, start_at, updated_at) VALUES ('a', '{\"id\":\"a\"}', '1', 'u'),"
           " ('b', '{\"id\":\"b\"}', '2', 'u')");
  auto all = load_time_entries(**db, "SELECT record FROM time_entries ORDER BY start_at");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // The list fills the parameters in order: its first element is bound to ?1.
  auto one = load_time_entries_with(**db, "SELECT record FROM time_entries WHERE start_at = ?1", {std::string("2")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // Damages the row that sorts second. The load then fails as a whole and does not return the good
  // first entry.
  raw.exec("UPDATE time_entries SET record = '{' WHERE id = 'b'");
  auto bad = load_time_entries(**db, "SELECT record FROM time_entries ORDER BY start_at");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().front(), "invalid time entry JSON");
}

}  // namespace
}  // namespace wendro::db
