// Statement texts joined from shared fragments at compile time.

#include "daemon/db/engine/sql.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

constexpr SqlFragment kColumns = "k, v";

TEST(SqlJoin, JoinsFragmentsIntoOneStatement) {
  static_assert(sql_join<"SELECT ", kColumns, " FROM t WHERE k = ?1">.text() == "SELECT k, v FROM t WHERE k = ?1");
  static_assert(sql_join<kColumns>.text() == "k, v");
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t (k TEXT, v TEXT); INSERT INTO t VALUES ('a', 'b');"));
  // The same join is one text, so the statement cache finds it again.
  constexpr Sql once = sql_join<"SELECT ", kColumns, " FROM t">, again = sql_join<"SELECT ", kColumns, " FROM t">;
  EXPECT_EQ(once.text().data(), again.text().data());
  for (int round = 0; round < 2; ++round) {
    auto st = c->prepare_cached(sql_join<"SELECT ", kColumns, " FROM t WHERE k = ?1">);
    ASSERT_TRUE(st);
    st->bind(1, "a");
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->text(1).value_or(""), "b");
  }
}

}  // namespace
}  // namespace wendro::db
