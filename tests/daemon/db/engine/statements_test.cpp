// Statements run for their effect: the count of changed rows, and which failures carry the
// caller's context.

#include "daemon/db/engine/statements.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened);
    ASSERT_TRUE(run_locked(db_->writer(), "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)", nullptr));
  }
  testing::TempDir dir_;
  DatabaseHandle db_;
};

TEST_F(Statements, CountsTheRowsTheStatementChanged) {
  auto added = run_locked_counting(db_->writer(), "INSERT INTO t VALUES (?1, 1), (?2, 2)", "failed to add",
                                   [](Statement& s) { s.bind(1, "a").bind(2, "b"); });
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 2);
  auto none = run_locked_counting(db_->writer(), "DELETE FROM t WHERE k = 'z'", "failed to delete");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(Statements, PrepareAndRunFailuresCarryTheContextWhenGiven) {
  struct Case {
    Sql sql;
    const char* context;
    std::string error;
  };
  const Case cases[] = {
      {"DELETE FROM missing", "failed to clear", "failed to clear: no such table: missing"},
      {"DELETE FROM missing", nullptr, "no such table: missing"},
      {"INSERT INTO t VALUES ('a', NULL)", "failed to add", "failed to add: NOT NULL constraint failed: t.v"},
      {"INSERT INTO t VALUES ('a', NULL)", nullptr, "NOT NULL constraint failed: t.v"},
  };
  for (const Case& c : cases) {
    auto r = run_locked(db_->writer(), c.sql, c.context);
    ASSERT_FALSE(r) << c.sql.text();
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// A bind that failed (a parameter number the text does not have) fails the step, also after
// the statement was moved, by construction or by assignment; the moved-from one keeps no error.
TEST(StatementBind, AFailedBindTravelsWithAMove) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  // Returned by value: the statement is moved out of the Result.
  const auto badly_bound = [&] {
    auto prepared = c->prepare("SELECT ?1");
    EXPECT_TRUE(prepared);
    prepared->bind(1, "a").bind(7, "out of range");
    return std::move(*prepared);
  };
  Statement constructed(badly_bound());
  Statement assigned;
  assigned = badly_bound();
  for (Statement* s : {&constructed, &assigned}) {
    auto stepped = s->step();
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().to_string(), "column index out of range");
  }
}

}  // namespace
}  // namespace wendro::db
