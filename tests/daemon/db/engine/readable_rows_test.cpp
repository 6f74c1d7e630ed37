// Whole-table loads that keep what they can read: which failures end the load, which cost
// one row, and what each logs.

#include "daemon/db/engine/tables/readable_rows.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// What one load gave: its own result, the texts handed on, and the log lines. A row that cannot be
// read shows up in `logged` instead of `kept`.
struct Loaded {
  Result<void> result;
  std::vector<std::string> kept;
  std::vector<std::string> logged;
};

// Loads every row's first column as text.
Loaded load(Sql sql) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st);
  // Starts after the prepare, so it records the load alone.
  testing::LogCapture logs({kDbTarget});
  Loaded out;
  out.result = load_readable_rows(
      *st, logger(kDbTarget), "thing", "failed to query things", [](const Statement& s) { return s.text(0); },
      [&](std::string text) { out.kept.push_back(std::move(text)); });
  out.logged = logs.sink().lines();
  return out;
}

TEST(ReadableRows, UnreadableRowsAreLeftOutWithAWarning) {
  // The reader does not turn the number 7 into text. The name in the warning is 'a' with its
  // quotes, as SQLite names the column after the first SELECT's expression.
  auto l = load("SELECT 'a' UNION ALL SELECT 7 UNION ALL SELECT 'b'");
  ASSERT_TRUE(l.result);
  EXPECT_EQ(l.kept, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(l.logged.size(), 1u);
  EXPECT_EQ(l.logged[0],
            R"x(warning skipping malformed thing row error="invalid column type Integer at index: 0, name: 'a' (expected Text)")x");
}

TEST(ReadableRows, OnlyAFailingFirstStepFailsTheLoad) {
  // json() raises its error when the row is computed, so the prepare succeeds and the first step
  // fails.
  auto first = load("SELECT json('x{')");
  ASSERT_FALSE(first.result);
  EXPECT_EQ(first.result.error().to_string(), "failed to query things: malformed JSON");
  EXPECT_TRUE(first.logged.empty());

  // Row 1 gives 'a' and row 2 fails. The load stops there, still succeeds, and keeps what it had.
  auto later = load("SELECT CASE WHEN v = 1 THEN 'a' ELSE json('x{') END FROM (SELECT 1 AS v UNION ALL SELECT 2)");
  ASSERT_TRUE(later.result);
  EXPECT_EQ(later.kept, (std::vector<std::string>{"a"}));
  EXPECT_EQ(later.logged, (std::vector<std::string>{R"(warning skipping malformed thing row error="malformed JSON")"}));
}

}  // namespace
}  // namespace wendro::db
