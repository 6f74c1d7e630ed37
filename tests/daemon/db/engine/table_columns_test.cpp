// Tables declared once: the texts they give, a row bound and read back, damaged values
// reported, and the statement cache the texts go through.

#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/tables/columns.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::LogCapture;

// A count stored as a decimal text: a text that is no number is damage.
struct CountText {
  static void bind(Statement& st, int i, std::int64_t v) { st.bind(i, std::to_string(v)); }
  static ColumnRead read(const Statement& st, int i, std::int64_t& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    v = -1;
    if (text->empty() || text->find_first_not_of("0123456789") != std::string::npos)
      return damaged(Error("not a count: " + *text));
    v = std::stoll(*text);
    return {};
  }
};

struct Item {
  std::string key;
  std::optional<std::string> label;
  std::int64_t count = 0;
  bool done = false;
  bool operator==(const Item&) const = default;
};

constexpr auto kItems = table<Item>("items", col<&Item::key>("key"), col<&Item::label>("label"),
                                    col<&Item::count, CountText>("count"), col<&Item::done>("done"));
using ItemSql = TableSql<kItems>;

// The same table where a damaged count costs the row and has the table's own warning.
constexpr auto kStrictItems =
    table<Item>("items", col<&Item::key>("key"), col<&Item::label>("label"),
                col<&Item::count, CountText>("count").row_left_out().warns_as("bad item count"),
                col<&Item::done>("done"));

static_assert(ItemSql::columns.view() == "key, label, count, done");
static_assert(ItemSql::insert.view() == "INSERT INTO items (key, label, count, done) VALUES (?1, ?2, ?3, ?4)");
static_assert(ItemSql::update_set.view() == "label = excluded.label, count = excluded.count, done = excluded.done");

struct TableColumnsTest : ::testing::Test {
  Connection c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  void SetUp() override {
    ASSERT_TRUE(c.exec("CREATE TABLE items (key TEXT PRIMARY KEY, label TEXT, count TEXT, done INTEGER)"));
  }
  void save(const Item& item) {
    auto st = c.prepare(sql_join<ItemSql::insert, " ON CONFLICT(key) DO UPDATE SET ", ItemSql::update_set>);
    ASSERT_TRUE(st);
    bind_row(*st, kItems, item);
    ASSERT_TRUE(st->run());
  }
  template <class T>
  Result<std::vector<std::optional<Item>>> load(const T& table, const daemon::Log& log) {
    auto st = c.prepare(sql_join<"SELECT ", ItemSql::columns, " FROM items ORDER BY key">);
    if (!st) return pass_error(st);
    return read_all_rows(*st, [&](const Statement& s) { return read_reported_row(s, table, log); });
  }
};

TEST_F(TableColumnsTest, RowsRoundTripAndUpsertRewritesAllButTheKey) {
  const Item a{"a", "first", 3, true}, b{"b", std::nullopt, 0, false};
  save(a);
  save(b);
  save(Item{"a", "again", 4, false});
  auto rows = load(kItems, logger(kDbTarget));
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0), (Item{"a", "again", 4, false}));
  EXPECT_EQ(rows->at(1), b);
}

TEST_F(TableColumnsTest, DamagedValuesAreReportedWithTableKeyAndColumn) {
  struct Case {
    const char* name;
    const Table<Item, 4>& table;
    bool kept;
    const char* target;
    const char* warning;
  };
  const Case cases[] = {
      {"falls back", kItems, true, kDamagedTarget,
       "damaged stored value table=\"items\" key=\"k1\" column=\"count\" error=\"not a count: many\" effect=\"field falls back\""},
      {"own warning, row left out", kStrictItems, false, kDbTarget,
       "bad item count table=\"items\" key=\"k1\" column=\"count\" error=\"not a count: many\""},
  };
  ASSERT_TRUE(c.exec("INSERT INTO items VALUES ('k1', NULL, 'many', 0)"));
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    LogCapture logs({kDamagedTarget, kDbTarget});
    auto rows = load(t.table, logger(kDbTarget));
    ASSERT_TRUE(rows) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 1u);
    ASSERT_EQ(rows->front().has_value(), t.kept);
    if (t.kept) {
      EXPECT_EQ(rows->front()->count, -1);  // the codec's fallback
    }
    auto lines = logs.sink().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), std::string("warning ") + t.warning);
  }
}

TEST_F(TableColumnsTest, WrongStorageTypeMakesTheRowUnreadable) {
  ASSERT_TRUE(c.exec("INSERT INTO items VALUES ('k1', NULL, '1', 'yes')"));
  LogCapture logs({kDamagedTarget});
  auto rows = load(kItems, logger(kDbTarget));
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().to_string().find("Integer"), std::string::npos) << rows.error().to_string();
  EXPECT_TRUE(logs.sink().lines().empty());
}

// The cache hands a text's statement out once at a time, and a reused one starts clean.
TEST_F(TableColumnsTest, CachedStatementsAreSharedOnlyWhenFree) {
  save(Item{"a", "x", 1, false});
  save(Item{"b", "y", 2, true});
  constexpr Sql by_key = "SELECT label FROM items WHERE key = ?1";
  {
    auto outer = c.prepare(by_key);
    ASSERT_TRUE(outer);
    outer->bind(1, "a");
    ASSERT_TRUE(outer->step().value_or(false));
    // A nested use of the same text while the first is mid-row gets a statement of its own.
    auto inner = c.prepare(by_key);
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->raw(), outer->raw());
    inner->bind(1, "b");
    ASSERT_TRUE(inner->step().value_or(false));
    EXPECT_EQ(inner->text(0).value_or(""), "y");
    EXPECT_EQ(outer->text(0).value_or(""), "x");
  }
  sqlite3_stmt* first = nullptr;
  for (int round = 0; round < 2; ++round) {
    auto st = c.prepare(by_key);
    ASSERT_TRUE(st);
    if (round == 0) {
      first = st->raw();
      st->bind(1, "a");
      ASSERT_TRUE(st->step().value_or(false));  // left mid-row: the next use starts over
    } else {
      EXPECT_EQ(st->raw(), first);
      auto row = st->step();  // ?1 unbound: no row matches NULL
      ASSERT_TRUE(row);
      EXPECT_FALSE(*row);
    }
  }
  // A statement that moves keeps its place in the cache.
  Statement moved;
  {
    auto st = c.prepare(by_key);
    ASSERT_TRUE(st);
    moved = std::move(*st);
  }
  EXPECT_EQ(moved.raw(), first);
  auto while_held = c.prepare(by_key);
  ASSERT_TRUE(while_held);
  EXPECT_NE(while_held->raw(), first);
}

}  // namespace
}  // namespace wendro::db
