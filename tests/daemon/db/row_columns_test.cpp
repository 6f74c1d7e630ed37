// Whole rows read into named members: columns map to members in order, each strictly typed.

#include "daemon/db/row_columns.hpp"
#include "db_test_support.hpp"

namespace wendro::db {
namespace {

struct Row {
  std::string name;
  std::optional<std::string> note;
  std::int64_t size = 0;
  bool flag = false;
};

Result<std::vector<Row>> select(Connection& c, Sql sql) {
  return select_rows_with<Row>(c, sql, [](Statement& s) { s.bind(1, 2); }, &Row::name, &Row::note, &Row::size,
                               &Row::flag);
}

TEST(RowColumns, MembersTakeTheColumnsInOrder) {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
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
  auto rows = select(*c, "SELECT 'a', 5, ?1, 0");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().to_string(), "invalid column type Integer at index: 1, name: 5 (expected Text)");
  auto missing = select(*c, "SELECT name FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no such table: no_such_table");
}

}  // namespace
}  // namespace wendro::db
