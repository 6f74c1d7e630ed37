// Reading JSON record columns: what counts as a record, which error wins, and how a key
// lookup reports its failures.

#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/statements.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::db {
namespace {

// Runs the record readers and the record upsert against real SQLite databases and compares row
// counts, stored values and full error texts. Literal SELECTs on an in-memory connection feed the
// readers that take a prepared statement, while the keyed queries and the upsert go through a
// fresh store in a temporary directory. The expected texts fix both which failure is reported and
// which context stands in front of it. A statement belongs to its connection, so the tests declare
// the connection first and keep it for as long as they read.
Connection memory() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  return std::move(*c);
}

std::string error_of(const Error& e) { return e.to_string(); }
// The record's context over why it did not read: the parser's own message, or not an object.
std::string bad(const char* what, const char* why = "expected a JSON object") {
  // The context goes in front of the cause: bad("invalid x JSON") gives "invalid x JSON: expected
  // a JSON object".
  return Error(why).context(what).to_string();
}

TEST(RecordRows, ReadsEveryRowAndNamesTheUnreadableRecord) {
  struct Case {
    Sql sql;
    RecordForm form;
    std::size_t rows;  // 0 with `error` set: the read fails
    std::string error;
  };
  // The text '[1]' appears twice because only RecordForm::Object rejects it; '{' is no JSON at
  // all, so even AnyJson fails, with the parser's message as the cause. The integer column fails
  // before any parsing and carries no record context; SQLite names an unaliased column after its
  // expression, hence "name: 1". The last case has no rows and no error: an empty result is a
  // success.
  const Case cases[] = {
      {"SELECT '{\"a\":1}' UNION ALL SELECT '{}'", RecordForm::Object, 2, ""},
      {"SELECT '[1]'", RecordForm::Object, 0, bad("invalid x JSON")},
      {"SELECT '[1]'", RecordForm::AnyJson, 1, ""},
      {"SELECT '{'", RecordForm::AnyJson, 0, bad("invalid x JSON", "EOF while parsing an object at line 1 column 1")},
      {"SELECT 1", RecordForm::Object, 0, "invalid column type Integer at index: 0, name: 1 (expected Text)"},
      {"SELECT 'x' WHERE 0", RecordForm::Object, 0, ""},
  };
  for (const Case& c : cases) {
    Connection conn = memory();
    auto st = conn.prepare(c.sql);
    ASSERT_TRUE(st);
    auto records = read_records(*st, "invalid x JSON", c.form);
    SCOPED_TRACE(std::string(c.sql.text()));
    if (c.error.empty()) {
      ASSERT_TRUE(records) << records.error().to_string();
      EXPECT_EQ(records->size(), c.rows);
    } else {
      ASSERT_FALSE(records);
      EXPECT_EQ(error_of(records.error()), c.error);
    }
  }
}

// Both statements have the same text, so the different errors come from the reading order alone:
// one reader parses row 1 before it steps on, the other steps to the end before it parses
// anything.
TEST(RecordRows, ReadingAllRowsFirstLetsALaterStepFailureWin) {
  // Row 1 is not a record; evaluating row 2 fails inside SQLite.
  constexpr Sql sql =
      "SELECT CASE WHEN v = 1 THEN 'nope' ELSE json('x{') END FROM (SELECT 1 AS v UNION ALL SELECT 2)";
  Connection conn = memory();
  auto as_read = conn.prepare(sql);
  auto after = conn.prepare(sql);
  ASSERT_TRUE(as_read && after);
  auto first = read_records(*as_read, "invalid x JSON");
  auto later = read_records_after_stepping(*after, "invalid x JSON");
  ASSERT_FALSE(first);
  ASSERT_FALSE(later);
  // The 'n' of "nope" starts the literal null and the 'o' breaks it, so the parser stops at column
  // 2.
  EXPECT_EQ(error_of(first.error()), bad("invalid x JSON", "expected ident at line 1 column 2"));
  // A failed step passes through as SQLite words it, without the record context.
  EXPECT_EQ(error_of(later.error()), "malformed JSON");
}

// Two texts are passed, and each failure takes just one of them: a column of the wrong type gets
// "failed to read x", a text that is not a record gets "invalid x JSON".
TEST(RecordRows, FirstRecordPutsTheContextOverReadFailuresOnly) {
  Connection conn = memory();
  auto none = conn.prepare("SELECT '{}' WHERE 0");
  ASSERT_TRUE(none);
  auto empty = read_first_record(*none, "invalid x JSON", "failed to read x");
  ASSERT_TRUE(empty);
  // No row is not an error: the result holds a value, and that value is an empty optional.
  EXPECT_FALSE(*empty);

  auto number = conn.prepare("SELECT 7");
  ASSERT_TRUE(number);
  auto column = read_first_record(*number, "invalid x JSON", "failed to read x");
  ASSERT_FALSE(column);
  Error wrong_type("invalid column type Integer at index: 0, name: 7 (expected Text)");
  EXPECT_EQ(error_of(column.error()), wrong_type.context("failed to read x").to_string());

  auto array = conn.prepare("SELECT '[]'");
  ASSERT_TRUE(array);
  auto unreadable = read_first_record(*array, "invalid x JSON", "failed to read x");
  ASSERT_FALSE(unreadable);
  // The column itself was read as text without trouble, so "failed to read x" must not appear
  // here.
  EXPECT_EQ(error_of(unreadable.error()), bad("invalid x JSON"));
}

TEST(RecordRows, KeyedQueryBindsTheKeyAndWrapsAFailedPrepare) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db) << db.error().to_string();
  {
    // The guard lives in its own block so that the writer's lock is released before the queries
    // below use the same writer.
    auto guard = lock_db((*db)->writer());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->conn().exec("CREATE TABLE recs (id TEXT PRIMARY KEY, record TEXT NOT NULL);"
                                   "INSERT INTO recs VALUES ('a', '{\"n\":1}'), ('b', '{\"n\":2}');"));
  }
  auto b = query_record((*db)->writer(), "SELECT record FROM recs WHERE id = ?1", "b", "invalid x JSON");
  // The first test rules out an error, the second an empty optional, which would mean that no row
  // has the key.
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(json::to_compact(**b), "{\"n\":2}");
  // Both 'a' and 'b' sort after '0' as text, so the bound key lets both rows through.
  auto all = query_records((*db)->writer(), "SELECT record FROM recs WHERE id > ?1 ORDER BY id", "invalid x JSON",
                           [](Statement& s) { s.bind(1, "0"); });
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // The table does not exist, so the statement fails to prepare, and the optional last argument
  // becomes the context of that failure.
  auto missing = query_record((*db)->writer(), "SELECT record FROM no_such_table WHERE id = ?1", "a", "invalid x JSON",
                              "failed to read x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), Error("no such table: no_such_table").context("failed to read x").to_string());
}

TEST(RecordRows, UpsertKeysTheRecordByItsOwnIdAndTime) {
  testing::TempDir dir;
  auto file = dir.file("data.sqlite3");
  auto db = testing::open_fresh_store(file);
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE(run_locked((*db)->writer(), "CREATE TABLE recs (id TEXT PRIMARY KEY, record TEXT, updated_at TEXT)",
                         nullptr));
  // The statement takes the id as ?1, the record as ?2 and the time as ?3. With uuid_id set, the
  // id must be a UUID and is stored in lower case; time_form gives the text of the stored time.
  static constexpr RecordUpsert kRecs{.sql = "INSERT OR REPLACE INTO recs VALUES (?1, ?2, ?3)",
                                      .uuid_id = true,
                                      .time_form = format_time_nanos,
                                      .serialize_error = "failed to serialize x",
                                      .save_error = "failed to save x"};
  struct Case {
    const char* record;
    std::string error;  // empty: stored
  };
  // Only the first record is stored. The second has an id that is no UUID and the third has no
  // updated_at, and both get the same message.
  const Case cases[] = {
      {R"({"id":"0B3E1E47-5B7A-4F0E-9D6C-2F1A7C9E8D01","updated_at":"2025-03-04T05:06:07+01:00"})", ""},
      {R"({"id":"not-a-uuid","updated_at":"2025-03-04T05:06:07Z"})",
       "failed to serialize x: the record lacks its id or update time"},
      {R"({"id":"0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01"})",
       "failed to serialize x: the record lacks its id or update time"},
  };
  for (const Case& c : cases) {
    auto r = upsert_record(**db, kRecs, *json::parse(c.record));
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.record;
  }
  testing::RawDb raw(file);
  // 05:06:07 at +01:00 is 04:06:07 UTC, written with nine fraction digits. The third record has
  // the same UUID, so had it been written, the REPLACE would have overwritten this row.
  EXPECT_EQ(raw.one("SELECT id || ' ' || updated_at FROM recs"),
            "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01 2025-03-04T04:06:07.000000000Z");

  // The table is missing, so whatever reaches SQLite fails there. This separates a record refused
  // beforehand from one that fails while being saved.
  static constexpr RecordUpsert kBroken{.sql = "INSERT INTO no_such_table VALUES (?1, ?2, ?3)",
                                        .uuid_id = false,
                                        .time_form = format_time_nanos,
                                        .serialize_error = "failed to serialize x",
                                        .save_error = "failed to save x",
                                        .lacking = "the x lacks its id"};
  // The empty object is refused before the statement matters: the error is the custom `lacking`
  // text under serialize_error, not the missing table.
  auto lacking = upsert_record(**db, kBroken, *json::parse("{}"));
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().to_string(), "failed to serialize x: the x lacks its id");
  // With uuid_id false the plain id "x" is accepted, so the failure comes from SQLite and takes
  // save_error.
  auto failing = upsert_record(**db, kBroken, *json::parse(R"({"id":"x","updated_at":"2025-03-04T05:06:07Z"})"));
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().to_string(), "failed to save x: no such table: no_such_table");
}

}  // namespace
}  // namespace wendro::db
