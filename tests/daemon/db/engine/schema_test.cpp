// The schema a fresh store ends with, and how opening treats each stored version.

#include <fstream>
#include <sstream>

#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempDir;

// The schema in the same form as the reference file: tables by name with their columns,
// foreign keys and named indexes.
std::string dump_schema(RawDb& raw) {
  // The result is compared with the reference text as one string, so every query below has a fixed
  // order and the spacing counts.
  std::ostringstream out;
  // SQLite creates sqlite_sequence itself, so it is left out of the dump.
  for (const std::string& table :
       raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' ORDER BY name")) {
    out << "table " << table << "\n";
    // A column without a default is shown as "-". The name notnull is quoted because it is also an
    // SQL keyword.
    for (const auto& row : raw.rows("SELECT name, type, \"notnull\", IFNULL(dflt_value, '-'), pk FROM "
                                    "pragma_table_info('" + table + "') ORDER BY cid")) {
      std::vector<std::string> f;
      std::stringstream ss(row);
      // A row arrives as one text with its values separated by '|'. An empty value in the middle,
      // such as the type of an untyped column, still takes its place, so the indexes used below
      // stay right.
      for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
      out << "  column " << f[0] << " " << f[1] << " notnull=" << f[2] << " default=" << f[3] << " pk=" << f[4]
          << "\n";
    }
    for (const auto& row : raw.rows("SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') on_delete=' || "
                                    "on_delete FROM pragma_foreign_key_list('" + table + "') ORDER BY 1"))
      out << "  fk " << row << "\n";
    // Indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints have no SQL text, so this
    // condition keeps just those made by CREATE INDEX.
    for (const auto& name : raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                     "AND tbl_name = '" + table + "' ORDER BY name")) {
      std::string unique = raw.one("SELECT \"unique\" FROM pragma_index_list('" + table + "') WHERE name = '" +
                                   name + "'");
      std::string cols;
      for (const auto& c : raw.rows("SELECT name, \"desc\" FROM pragma_index_xinfo('" + name +
                                    "') WHERE key = 1 ORDER BY seqno")) {
        auto bar = c.find('|');
        if (!cols.empty()) cols += ", ";
        // Each entry is the name, a bar and the direction flag: "created_at|1" becomes "created_at
        // DESC" and "id|0" becomes "id".
        cols += c.substr(0, bar) + (c.substr(bar + 1) == "1" ? " DESC" : "");
      }
      out << "  index " << name << " unique=" << unique << " (" << cols << ")\n";
    }
  }
  return out.str();
}

std::string reference_schema() {
  // The path starts from a directory fixed at compile time, so the working directory of the test
  // run does not matter. If the file cannot be read, the text is empty and the comparison fails.
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/daemon/db/engine/schema_v103.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Schema, FreshFileEndsAtCurrentVersionWithTheReferenceTables) {
  TempDir dir;
  // The capture has to exist before the store is opened, since the messages checked below are
  // logged during opening.
  LogCapture logs({kDbTarget});
  auto db = open_database(dir.file("data.sqlite3"));
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_TRUE(logs.sink().contains("fresh database, running initial migration (v103)"));
  EXPECT_TRUE(logs.sink().contains("database initialized successfully"));
  RawDb raw(dir.file("data.sqlite3"));
  EXPECT_EQ(raw.one("SELECT value FROM metadata WHERE key = 'schema_version'"), "103");
  EXPECT_EQ(dump_schema(raw), reference_schema());
  // The dump skips this table, so its presence is checked on its own; SQLite makes it once a table
  // uses AUTOINCREMENT.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
  // WAL mode is recorded in the file, so this separate connection sees it too.
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.one("PRAGMA auto_vacuum"), "2") << "incremental";
  // Masking with perms::all leaves just the permission bits, which must be read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(std::filesystem::status(dir.file("data.sqlite3")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The store is made under a temporary name, so neither that file nor its side files may remain.
  for (const char* left : {"data.sqlite3.new", "data.sqlite3.new-wal", "data.sqlite3.new-shm", "data.sqlite3-journal"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(left))) << left;
}

// A start that ended while it made the store left a half-made file under the temporary name and
// an empty store: the next start makes it again.
TEST(Schema, AStoreLeftHalfMadeIsMadeAgain) {
  TempDir dir;
  { std::ofstream(dir.file("data.sqlite3")); }
  { std::ofstream(dir.file("data.sqlite3.new")) << "half a store"; }
  auto db = open_database(dir.file("data.sqlite3"));
  ASSERT_TRUE(db) << db.error().to_string();
  // Closes the store first, so that the checks read what is in the file.
  db->reset();
  RawDb raw(dir.file("data.sqlite3"));
  EXPECT_EQ(raw.one("SELECT value FROM metadata WHERE key = 'schema_version'"), "103");
  EXPECT_EQ(dump_schema(raw), reference_schema());
  EXPECT_FALSE(std::filesystem::exists(dir.file("data.sqlite3.new")));
}

TEST(Schema, DefaultsAndCascadesHold) {
  TempDir dir;
  ASSERT_TRUE(open_database(dir.file("data.sqlite3")));
  RawDb raw(dir.file("data.sqlite3"));
  // SQLite keeps foreign key enforcement per connection, normally off, and without it the deletes
  // below would not cascade.
  raw.exec("PRAGMA foreign_keys = ON;");
  raw.exec("INSERT INTO agents (id, title, provider, workspace_dir, created_at, updated_at)"
           " VALUES ('a', 't', 'claude', '/w', 'x', 'x')");
  // The insert named none of these columns, so the values are the schema's defaults.
  EXPECT_EQ(raw.one("SELECT workspace_kind, accept_agent_messages, report_auto_deliver, report_tags FROM agents"),
            "dedicated|1|0|[]");
  // The agent's transcript and the messages sent to it must go with the agent. The deleted_agents
  // row names 'z', which is no agent, and has to stay; its count of 1 also shows that the batch
  // got past the inserts before it.
  raw.exec("INSERT INTO agent_transcript (agent_id, line, recorded_at) VALUES ('a', 'l', 'x'), ('a', 'm', 'x');"
           "INSERT INTO agent_messages (id, to_agent_id, from_agent_id, from_title, hops, text, created_at)"
           " VALUES ('m', 'a', 'b', 't', 0, 'x', 'x');"
           "INSERT INTO deleted_agents (agent_id, removed_at) VALUES ('z', 'x');"
           "DELETE FROM agents;");
  EXPECT_EQ(raw.one("SELECT count(*) FROM agent_transcript"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM agent_messages"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM deleted_agents"), "1");

  // Deleting a project keeps its tasks and clears their project_id, while deleting a task removes
  // its runs.
  raw.exec("INSERT INTO projects (id, name, working_dir, created_at) VALUES ('p', 'n', '/d', 'x');"
           "INSERT INTO tasks (id, project_id, executor, working_dir, schedule, status, created_at)"
           " VALUES ('t', 'p', '{}', '/d', '{}', 'Pending', 'x');"
           "INSERT INTO task_runs (id, task_id, status, started_at) VALUES ('r', 't', 'Running', 'x');"
           "DELETE FROM projects;");
  EXPECT_EQ(raw.one("SELECT IFNULL(project_id, 'NULL') FROM tasks"), "NULL");
  raw.exec("DELETE FROM tasks;");
  EXPECT_EQ(raw.one("SELECT count(*) FROM task_runs"), "0");
}

// Writes a store at a given version, with only the metadata table.
void write_version(const std::filesystem::path& file, const std::string& version) {
  RawDb raw(file);
  raw.exec("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "INSERT INTO metadata VALUES ('schema_version', '" + version + "');");
}

TEST(Schema, StoredVersionDecidesWhatOpeningDoes) {
  struct Case {
    const char* stored;
    bool opens;
    const char* log_or_error;
    const char* version_after;
  };
  // An older version is migrated, the current one opens as it is, and a newer one opens with its
  // number left alone. A text that is no unsigned 32-bit number stops the opening and stays in the
  // file; 4294967296 is one above the largest such number.
  const Case cases[] = {
      {"0", true, "database schema migration needed from_version=0 to_version=103", "103"},
      {"103", true, "database schema is up to date", "103"},
      {"104", true, "database schema is newer than this build", "104"},
      {"abc", false, "invalid schema version \"abc\"", "abc"},
      {"-1", false, "invalid schema version \"-1\"", "-1"},
      {"4294967296", false, "invalid schema version \"4294967296\"", "4294967296"},
      {"", false, "invalid schema version \"\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    auto file = dir.file("data.sqlite3");
    // This case needs a complete store, because write_version makes nothing but the metadata
    // table, so the file is made by opening it once.
    if (std::string(c.stored) == "103") {
      ASSERT_TRUE(open_database(file));
    } else {
      write_version(file, c.stored);
    }
    // Starts after the file is prepared, so that messages from the preparing open are not
    // captured.
    LogCapture logs({kDbTarget});
    auto db = open_database(file);
    EXPECT_EQ(db.has_value(), c.opens);
    if (db) {
      EXPECT_TRUE(logs.sink().contains(c.log_or_error));
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test,
      // and the message may go on after it.
      EXPECT_EQ(db.error().to_string().rfind(c.log_or_error, 0), 0u) << db.error().to_string();
    }
    // Replacing the value with an error destroys the handle, which closes the store before the
    // file is read.
    db = std::unexpected(Error());
    RawDb raw(file);
    EXPECT_EQ(raw.one("SELECT value FROM metadata WHERE key = 'schema_version'"), c.version_after);
  }
}

TEST(Schema, PlusSignReadsAsTheNumber) {
  // A leading plus sign is accepted if digits follow. The largest value is 4294967295, and a
  // trailing space is refused, not trimmed.
  EXPECT_EQ(parse_schema_version("+7").value(), 7u);
  EXPECT_EQ(parse_schema_version("4294967295").value(), 4294967295u);
  EXPECT_FALSE(parse_schema_version("+"));
  EXPECT_FALSE(parse_schema_version("7 "));
}

using testing::build_to;

TEST(Schema, Version101RunsOnlyTheLastStep) {
  TempDir dir;
  auto file = dir.file("data.sqlite3");
  build_to(file, 101);
  {
    RawDb raw(file);
    // Shows that the table is really absent before the upgrade; the reference comparison at the
    // end then proves that the remaining steps add it.
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = 'watch_tokens'"), "0");
  }
  LogCapture logs({kDbTarget});
  ASSERT_TRUE(open_database(file));
  EXPECT_TRUE(logs.sink().contains("from_version=101"));
  RawDb raw(file);
  EXPECT_EQ(raw.one("SELECT value FROM metadata"), "103");
  EXPECT_EQ(dump_schema(raw), reference_schema());
}

TEST(Schema, Version20DropsTheTablesLaterStepsRetire) {
  TempDir dir;
  auto file = dir.file("data.sqlite3");
  build_to(file, 20);
  {
    RawDb raw(file);
    // Makes sure the old table existed at version 20, so that its absence afterwards is the work
    // of a later step.
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = 'notes_agent_chat'"), "1");
  }
  ASSERT_TRUE(open_database(file));
  RawDb raw(file);
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name IN ('notes_agent_chat', 'work_activity')"), "0");
  EXPECT_EQ(dump_schema(raw), reference_schema());
}

// Changes the schema before it fails, so there is something to undo: if the table stayed, it would
// show up in the dump.
Result<void> failing_step(Connection& c) {
  if (auto r = c.exec("CREATE TABLE half_done (x INTEGER);"); !r) return r;
  return fail("boom");
}

TEST(Schema, FailedStepLeavesTheFileAtItsRecordedVersion) {
  TempDir dir;
  auto file = dir.file("data.sqlite3");
  // Starting at 60 lets the steps before version 80 succeed first. The test expects the file back
  // at 60 with its old tables, so the successful steps must be undone along with the failed one.
  build_to(file, 60);
  std::string before;
  {
    RawDb raw(file);
    before = dump_schema(raw);
  }
  std::vector<MigrationStep> steps(schema_steps().begin(), schema_steps().end());
  // Steps are indexed from zero, so a version's step is at the version less one.
  steps[79] = failing_step;  // version 80
  auto db = open_database(file, steps);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "schema migration v80 failed: boom");
  RawDb raw(file);
  EXPECT_EQ(raw.one("SELECT value FROM metadata"), "60");
  EXPECT_EQ(dump_schema(raw), before);
}

TEST(Schema, BackupAndCheckpoint) {
  TempDir dir;
  auto db = open_database(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  auto first = backup_database(**db, "pre-test");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(*first));
  EXPECT_EQ(std::filesystem::status(*first).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Opening the copy and reading its version shows that it is a usable store and not just a file.
  EXPECT_EQ(testing::RawDb(*first).one("SELECT value FROM metadata"), "103");
  // The backup lies beside the store and is named after it, with the label and a further suffix
  // added.
  EXPECT_EQ(first->rfind(dir.file("data.sqlite3").string() + ".pre-test-", 0), 0u);
  // The same label within the same second names an existing, non-empty file.
  auto second = backup_database(**db, "pre-test");
  // If the clock has moved on to the next second, the second backup gets a new name and succeeds,
  // so the error is checked only when there is one.
  if (!second) {
    EXPECT_EQ(second.error().chain().front(), "failed to back up the database to " + *first);
  }

  // The store has to stay open here: SQLite normally deletes the WAL file when the last connection
  // closes, while the checkpoint keeps the file and cuts it to zero bytes.
  ASSERT_TRUE(checkpoint_wal(**db));
  auto wal = dir.file("data.sqlite3-wal");
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

}  // namespace
}  // namespace wendro::db
