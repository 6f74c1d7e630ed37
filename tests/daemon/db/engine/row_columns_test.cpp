// Whole rows read into named members: columns map to members in order, each strictly typed.

#include "daemon/db/engine/tables/row_columns.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Reads rows of literal SELECTs and checks how columns become values and how failures are worded.
// The first tests map whole rows onto the members of a struct over an in-memory connection; the
// fixture's tests pass a row-reading function to the query helpers, which run on the writer of a
// fresh store. Types are strict throughout: an integer is never turned into text, and the error
// gives the column's zero-based index and its name.
struct Row {
  std::string name;
  std::optional<std::string> note;
  std::int64_t size = 0;
  bool flag = false;
};

// Members are listed in column order, since the mapping goes by position and not by name. The
// value 2 is bound to ?1, so a statement that gets past prepare needs that parameter.
Result<std::vector<Row>> select(Connection& c, Sql sql) {
  return select_rows_with<Row>(c, sql, [](Statement& s) { s.bind(1, 2); }, &Row::name, &Row::note, &Row::size,
                               &Row::flag);
}

TEST(RowColumns, MembersTakeTheColumnsInOrder) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  // Row one puts NULL into the optional, the bound 2 into size and 0 into the flag as false. In
  // row two the flag column holds 3, which reads as true.
  auto rows = select(*c, "SELECT 'a', NULL, ?1, 0 UNION ALL SELECT 'b', 'n', 7, 3");
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "a");
  EXPECT_FALSE((*rows)[0].note);
  EXPECT_EQ((*rows)[0].size, 2);
  EXPECT_FALSE((*rows)[0].flag);
  EXPECT_EQ((*rows)[1].note, std::optional<std::string>("n"));
  EXPECT_TRUE((*rows)[1].flag);
}

TEST(RowColumns, TheFirstColumnThatDoesNotFitIsTheError) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  // An optional text member accepts NULL but not the integer 5. The error counts from zero, so the
  // second column is index 1.
  auto rows = select(*c, "SELECT 'a', 5, ?1, 0");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().to_string(), "invalid column type Integer at index: 1, name: 5 (expected Text)");
  auto missing = select(*c, "SELECT name FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no such table: no_such_table");
}

class RowQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened);
  }
  // Reads column 0 of the current row and leaves the stepping to the query helper that calls it.
  static Result<std::string> text0(const Statement& s) { return s.text(0); }
  // Declared before db_ because members are destroyed in reverse order: the database is closed
  // first, while its directory is still there.
  testing::TempDir dir_;
  DatabaseHandle db_;
};

TEST_F(RowQueries, EachFailureTakesTheContextOfWhereItHappened) {
  const QueryContexts contexts{
      .prepare = "failed to prepare", .first_step = "failed to list", .rows = "failed to read"};
  struct Case {
    Sql sql;
    std::string error;
  };
  // The stage decides the context. A failure on the very first step takes first_step; once row 'a'
  // has arrived, a failing later step and a column of the wrong type both take `rows`. In the last
  // case the column is named 'a', quotes included, because a UNION takes its column names from the
  // first SELECT.
  const Case cases[] = {
      {"SELECT x FROM no_such_table", "failed to prepare: no such table: no_such_table"},
      {"SELECT json('x{')", "failed to list: malformed JSON"},
      {"SELECT CASE WHEN v = 1 THEN 'a' ELSE json('x{') END FROM (SELECT 1 AS v UNION ALL SELECT 2)",
       "failed to read: malformed JSON"},
      {"SELECT 'a' UNION ALL SELECT 2",
       "failed to read: invalid column type Integer at index: 0, name: 'a' (expected Text)"},
  };
  for (const Case& c : cases) {
    auto rows = query_rows(db_->writer(), c.sql, contexts, no_params, text0);
    ASSERT_FALSE(rows) << c.sql.text();
    EXPECT_EQ(rows.error().to_string(), c.error);
  }
  // Empty contexts add nothing, so SQLite's message stands alone.
  auto plain = query_rows(db_->writer(), "SELECT json('x{')", {}, no_params, text0);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(), "malformed JSON");
}

TEST_F(RowQueries, FirstRowIsKeyedAndNoneWithoutRows) {
  // Key 'a' leads to a text, 'b' to an integer that cannot be read as text, and 'z' to no row,
  // which gives an empty optional and not an error.
  constexpr Sql sql = "SELECT v FROM (SELECT 'a' AS k, 'x' AS v UNION ALL SELECT 'b', 7) WHERE k = ?1";
  auto found = query_first_row(db_->writer(), sql, "a", "failed to load", text0);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, "x");
  auto none = query_first_row(db_->writer(), sql, "z", "failed to load", text0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto bad = query_first_row(db_->writer(), sql, "b", "failed to load", text0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "failed to load: invalid column type Integer at index: 0, name: v (expected Text)");
}

}  // namespace
}  // namespace wendro::db
