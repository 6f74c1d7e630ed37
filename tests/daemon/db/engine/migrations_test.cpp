// Schema steps that move data: stores written by older builds keep their data in its new form.

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/general/reports.hpp"
#include "daemon/db/schema/legacy_records.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::build_to;
using testing::LogCapture;
using testing::RawDb;
using testing::run_step;
using testing::TempDir;

struct MigrationTest : ::testing::Test {
  TempDir dir;
  std::filesystem::path file = dir.file("data.sqlite3");
  RawDb raw() { return RawDb(file); }
  json::Value json_of(const std::string& sql) {
    auto v = json::parse(raw().one(sql));
    EXPECT_TRUE(v) << sql;
    return v.value_or(json::Value());
  }
};

TEST_F(MigrationTest, V7KeepsTheProjectActiveLast) {
  // build_to(file, N) runs the steps at indexes 0 to N-1, so schema_steps()[6] is the step to
  // version 7. The same offset holds for the indexed steps further down.
  build_to(file, 6);
  // 'old', 'new' and 'idle' share a name and folder, so one of them survives. 'idle' has no
  // last_active and is judged by its created_at: 2023 beats 2022 and 2021. 'other' differs in name
  // and is left alone.
  raw().exec("INSERT INTO projects (id, name, working_dir, created_at, last_active) VALUES"
             " ('old', 'p', '/d', '2020-01-01', '2021-01-01'), ('new', 'p', '/d', '2020-01-01', '2022-01-01'),"
             " ('idle', 'p', '/d', '2023-01-01', NULL), ('other', 'q', '/d', '2020-01-01', NULL);"
             "INSERT INTO sessions (id, mode, working_dir, created_at, last_active, project_id)"
             " VALUES ('s', 'Pty', '/d', 'x', 'x', 'old');");
  ASSERT_TRUE(run_step(file, schema_steps()[6]));
  EXPECT_EQ(raw().one("SELECT group_concat(id) FROM (SELECT id FROM projects ORDER BY id)"), "idle,other");
  // The session belonged to 'old', which is gone, so it has to be moved to the survivor.
  EXPECT_EQ(raw().one("SELECT project_id FROM sessions"), "idle");
}

TEST_F(MigrationTest, V10DropsOldSessionStatusWithTheSessions) {
  build_to(file, 9);
  raw().exec("INSERT INTO sessions (id, mode, working_dir, created_at, last_active) VALUES ('s', 'Pty', '/', 'x', 'x');");
  ASSERT_TRUE(run_step(file, run_migration_v10));
  EXPECT_EQ(raw().one("SELECT count(*) FROM sessions"), "1");  // no status column: nothing changes

  // The sessions table built here has no status column, so it is added by hand to give the step
  // the older shape. With the column present, the step empties both tables and drops the column.
  raw().exec("ALTER TABLE sessions ADD COLUMN status TEXT;"
             "INSERT INTO session_output (session_id, line, recorded_at) VALUES ('s', 'l', 'x');");
  ASSERT_TRUE(run_step(file, run_migration_v10));
  EXPECT_EQ(raw().one("SELECT count(*) FROM sessions"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), "0");
  EXPECT_EQ(raw().one("SELECT count(*) FROM pragma_table_info('sessions') WHERE name = 'status'"), "0");
}

TEST_F(MigrationTest, V36GivesEveryTargetItsOwnContent) {
  build_to(file, 35);
  // The targets of 'd' cover the cases: a pointer, one with its own content, a full copy, and a
  // mode that is not a string, which is treated like a full copy.
  raw().exec(R"(INSERT INTO agent_docs (id, scope_kind, content, pointer_to, targets, created_at, updated_at) VALUES
    ('d', 'user', 'BODY', 'F.md', '[{"key":"agents","rel_path":"AGENTS.md","mode":"pointer"},
      {"key":"claude","content":"own"},{"key":"gemini","mode":"full"},{"key":"x","mode":7}]', 't', 't'),
    ('e', 'user', 'B', 'P', '[]', 't', 't'))");
  ASSERT_TRUE(run_step(file, run_migration_v36));
  // The pointer target gets the text "See @F.md" with a newline, and its key changes from agents
  // to codex. The closing "||" is the row separator twice, followed by nothing: content and
  // pointer_to are now empty, not NULL, which would be written out.
  EXPECT_EQ(raw().one("SELECT targets, content, pointer_to FROM agent_docs WHERE id = 'd'"),
            R"([{"content":"See @F.md\n","key":"codex","rel_path":"AGENTS.md"},{"content":"own","key":"claude"},)"
            R"({"content":"BODY","key":"gemini"},{"content":"BODY","key":"x"}]||)");
  // In SQL, || with a NULL operand gives NULL, so "[]" also proves that both columns hold empty
  // text.
  EXPECT_EQ(raw().one("SELECT targets || content || pointer_to FROM agent_docs WHERE id = 'e'"), "[]");

  struct Case {
    const char* targets;
    const char* error;
  };
  // The cases fail one stage later each time: text that does not parse, JSON that is no array, and
  // an array element that is no object.
  for (Case c : {Case{"{", "invalid legacy agent-doc targets"}, Case{"{}", "legacy agent-doc targets are not an array"},
                 Case{"[1]", "legacy agent-doc target is not an object"}}) {
    SCOPED_TRACE(c.targets);
    raw().exec(std::string("UPDATE agent_docs SET targets = '") + c.targets + "' WHERE id = 'e'");
    // 'd' was already converted by the first run and is valid, so the error can come from 'e'
    // alone.
    auto r = run_step(file, run_migration_v36);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), c.error);
  }
}

TEST_F(MigrationTest, V49SharesTheHeaviestBodyAndChecksLegacyAssets) {
  build_to(file, 48);
  // Of the assets, '1' has an unknown scope and '2' an unknown kind, so both are dropped. '3' is
  // usable despite its unreadable updated_at, and is the one the converter should see.
  raw().exec(R"(INSERT INTO agent_docs (id, scope_kind, content, pointer_to, targets, created_at, updated_at) VALUES
    ('d', 'user', '', '', '[{"key":"a","content":"A","enabled":true},{"key":"b","content":"B","enabled":true},
      {"key":"c","content":"B","enabled":false},{"key":"e","content":""}]', 't', 't'),
    ('f', 'user', '', '', '[{"key":"a","content":"A","enabled":true},{"key":"b","content":"B","enabled":true}]', 't', 't');
    INSERT INTO agent_assets (id, scope_kind, project_id, kind, rel_path, content, created_at, updated_at) VALUES
    ('1', 'team', NULL, 'skill', 'x/y', 'c', 't', 't'), ('2', 'user', NULL, 'widget', 'x/z', 'c', 't', 't'),
    ('3', 'user', NULL, 'skill', '.claude/skills/s/SKILL.md', 'c', '2024-01-01T00:00:00Z', 'bad'))");
  std::vector<LegacyAsset> seen;
  // Stands in for the real converter: it records what the step passes on and returns one fixed
  // row, so the checks below can tell the step's own work from the conversion.
  set_legacy_asset_converter([&](const std::vector<LegacyAsset>& assets) -> Result<std::vector<AgentAssetRow>> {
    seen = assets;
    return std::vector<AgentAssetRow>{{"asset-1", std::nullopt, "skill", "s", "{}", Timestamp(1, 0)}};
  });
  LogCapture logs({kDbTarget});
  auto r = run_step(file, run_migration_v49);
  // The converter outlives this test unless it is reset, and it refers to the local `seen`.
  // Resetting it before the first ASSERT matters, since a failing ASSERT returns at once.
  set_legacy_asset_converter(nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  // Body B is held by two targets and A by one, so B is shared. One of B's targets is disabled,
  // which shows that disabled targets count too.
  EXPECT_EQ(raw().one("SELECT shared FROM agent_docs WHERE id = 'd'"), "B");
  // 'a' differs from the shared body and keeps its text as custom. 'b' and 'c' match it, so their
  // own copy is emptied. 'e' had no text and follows the shared body as well; its absent enabled
  // flag becomes false.
  EXPECT_EQ(raw().one("SELECT targets FROM agent_docs WHERE id = 'd'"),
            R"([{"key":"a","mode":"custom","content":"A","enabled":true,"applies_to":[]},)"
            R"({"key":"b","mode":"shared","content":"","enabled":true,"applies_to":[]},)"
            R"({"key":"c","mode":"shared","content":"","enabled":false,"applies_to":[]},)"
            R"({"key":"e","mode":"shared","content":"","enabled":false,"applies_to":[]}])");
  // A and B tie at one target each, and the body that comes first wins.
  EXPECT_EQ(raw().one("SELECT shared FROM agent_docs WHERE id = 'f'"), "A");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rel_path, ".claude/skills/s/SKILL.md");
  // 1704067200 is 2024-01-01T00:00:00Z in Unix seconds.
  EXPECT_EQ(seen[0].created_at, Timestamp(1704067200, 0));
  EXPECT_TRUE(logs.sink().contains(R"(dropping legacy agent asset with an invalid scope rel_path="x/y")"));
  EXPECT_TRUE(logs.sink().contains(R"(dropping legacy agent asset with an unknown kind rel_path="x/z")"));
  // The table holds just the converter's row: no project id makes it user scope, and Timestamp(1,
  // 0) is written as one second past the epoch.
  EXPECT_EQ(raw().one("SELECT id, scope_kind, updated_at FROM agent_assets"), "asset-1|user|1970-01-01T00:00:01+00:00");
  EXPECT_EQ(raw().one("SELECT count(*) FROM sqlite_master WHERE name = 'agent_assets_legacy'"), "0");
}

TEST_F(MigrationTest, V49RefusesAProjectAssetWithABadProjectId) {
  build_to(file, 48);
  raw().exec("INSERT INTO agent_assets (id, scope_kind, project_id, kind, rel_path, content, created_at, updated_at)"
             " VALUES ('1', 'project', 'nope', 'skill', 'x', 'c', 't', 't')");
  // Unlike a bad scope or kind, which costs one row and a warning, a bad project id stops the
  // whole step.
  auto r = run_step(file, run_migration_v49);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "invalid asset project_id");
  // Run inside the migration transaction, the whole open fails and the store stays at 48.
  auto db = open_database(file);
  ASSERT_FALSE(db);
  // The front of the chain is the outermost message, so here the runner's context stands before
  // the step's own error.
  EXPECT_EQ(db.error().chain().front(), "schema migration v49 failed");
  EXPECT_EQ(raw().one("SELECT value FROM metadata"), "48");
}

// Has the form of a UUID, which the v96 step requires of an account id before it touches the row.
constexpr const char* kAccount = "aaaaaaaa-1111-4222-8333-444444444444";

TEST_F(MigrationTest, V70TurnsItemsIntoCardsOfOneProjectPerRepository) {
  build_to(file, 69);
  // Returns a quoted SQL literal with the item's JSON. id[1] is the digit of the id and sets the
  // day, so "i3" is created on 2024-01-03. `extra` goes in before the closing brace and must start
  // with a comma.
  auto item = [](const char* id, const char* repo, const char* state, const char* extra) {
    return fmt::format(R"('{{"id":"{}","repo":"{}","title":"T {}","state":"{}","source":{{"kind":"issue","number":1}},)"
                       R"("recipe":"r","created_at":"2024-01-0{}T00:00:00Z"{}}}')",
                       id, repo, id, state, id[1], extra);
  };
  raw().exec(fmt::format(
      "INSERT INTO factory_items (id, account_id, record, internal, created_at, updated_at) VALUES"
      " ('i1', '{0}', {1}, '{{}}', '2024-01-01', 'u1'), ('i2', '{0}', {2}, '{{}}', '2024-01-02', 'u2'),"
      " ('i3', '{0}', {3}, '{{\"k\":1}}', '2024-01-03', 'u3'), ('i4', '{0}', {4}, '{{}}', '2024-01-04', 'u4');"
      "INSERT INTO factory_holdouts (id, account_id, repo, record, updated_at) VALUES"
      " ('h', '{0}', 'Org/Site', '{{\"id\":\"h\",\"account_id\":\"x\",\"repo\":\"y\",\"name\":\"n\"}}', 'hu');",
      kAccount, item("i1", "Org/Site", "review_wait", ""), item("i2", "org/site", "review_wait", R"(,"approved_at":"2024-02-01T00:00:00Z")"),
      item("i3", "org/other/", "failed", R"(,"detail":"broke")"), item("i4", "Org/Site", "merged", "")));
  ASSERT_TRUE(run_step(file, run_migration_v70)) ;
  auto r = raw();
  // Four items give two projects: "Org/Site" and "org/site" differ in case alone and count as one
  // repository. Its name keeps the spelling of i1, the earliest item, and the trailing slash of
  // "org/other/" is not part of the name.
  EXPECT_EQ(r.one("SELECT count(*) FROM factory_projects"), "2");
  auto site = json_of("SELECT f.record FROM factory_projects f JOIN factory_items i ON i.project_id = f.id WHERE i.id = 'i1'");
  EXPECT_EQ(site.find("name")->as_string(), "Site");
  EXPECT_EQ(r.one("SELECT count(DISTINCT project_id) FROM factory_items WHERE id IN ('i1', 'i2', 'i4')"), "1");
  auto other = json_of("SELECT f.record FROM factory_projects f JOIN factory_items i ON i.project_id = f.id WHERE i.id = 'i3'");
  EXPECT_EQ(other.find("name")->as_string(), "other");

  auto card_of = [&](const char* item_id) {
    return json_of(std::string("SELECT c.record FROM factory_cards c JOIN factory_items i ON i.card_id = c.id WHERE i.id = '") +
                   item_id + "'");
  };
  struct Expect {
    const char* item;
    const char* column;
    const char* rank;
  };
  // An approval moves a review_wait item from review to in_progress. Ranks run through a project
  // in order of creation, across its columns: i1, i2 and i4 get i, j and k, while i3 is the first
  // card of the other project and starts at i again.
  for (Expect e : {Expect{"i1", "review", "i"}, Expect{"i2", "in_progress", "j"}, Expect{"i3", "blocked", "i"},
                   Expect{"i4", "done", "k"}}) {
    SCOPED_TRACE(e.item);
    json::Value card = card_of(e.item);
    EXPECT_EQ(card.find("column")->as_string(), e.column);
    EXPECT_EQ(card.find("rank")->as_string(), e.rank);
    EXPECT_EQ(card.find("run_id")->as_string(), e.item);
  }
  // The detail of the failed item becomes its card's note; an item without one gets a null note,
  // with the member still present.
  EXPECT_EQ(card_of("i3").find("note")->as_string(), "broke");
  EXPECT_TRUE(card_of("i1").find("note")->is_null());
  EXPECT_EQ(r.one("SELECT internal, created_at, updated_at FROM factory_items WHERE id = 'i3'"), "{\"k\":1}|2024-01-03|u3");
  auto item3 = json_of("SELECT record FROM factory_items WHERE id = 'i3'");
  EXPECT_EQ(item3.find("card_id")->as_string(), r.one("SELECT card_id FROM factory_items WHERE id = 'i3'"));
  auto holdout = json_of("SELECT record FROM factory_holdouts");
  EXPECT_FALSE(holdout.find("repo"));
  // The holdout named its repository as text. It must end up in the same project as the items of
  // that repository, not in one of its own.
  EXPECT_EQ(holdout.find("project_id")->as_string(), r.one("SELECT project_id FROM factory_items WHERE id = 'i1'"));
  EXPECT_EQ(r.one("SELECT updated_at FROM factory_holdouts"), "hu");
  // `sql IS NOT NULL` leaves out the indexes SQLite makes itself for key constraints. The named
  // ones have to exist after the step.
  EXPECT_EQ(r.one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE tbl_name = 'factory_items'"
                  " AND type = 'index' AND sql IS NOT NULL ORDER BY name)"),
            "idx_factory_items_account,idx_factory_items_card,idx_factory_items_project");
}

TEST_F(MigrationTest, V70RefusesAnItemWithoutRepository) {
  build_to(file, 69);
  raw().exec(fmt::format("INSERT INTO factory_items VALUES ('i1', '{}', '{{\"title\":\"t\"}}', '{{}}', 'c', 'u')", kAccount));
  auto r = run_step(file, run_migration_v70);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "factory item i1 names no repository");
}

TEST_F(MigrationTest, V71GivesProjectsMainBoardsAndCardsTheirBoard) {
  build_to(file, 70);
  raw().exec(fmt::format(
      R"(INSERT INTO factory_projects VALUES
        ('p1', '{{"id":"p1","source":{{"kind":"forge","account_id":"{0}","repo":"o/r"}},"issue_sync":true,"created_at":"C1"}}', 'u'),
        ('p2', '{{"id":"p2","source":{{"kind":"forge","account_id":"{0}","repo":"o/s"}},"created_at":"C2"}}', 'u');
       INSERT INTO factory_cards VALUES ('c1', 'p1', '{{"id":"c1","project_id":"p1"}}', 'u');)",
      kAccount));
  ASSERT_TRUE(run_step(file, run_migration_v71));
  // The main board takes the id of its project, so 'p1' finds both.
  auto b1 = json_of("SELECT record FROM factory_boards WHERE id = 'p1'");
  EXPECT_EQ(b1.find("name")->as_string(), "Main");
  // issue_sync on the project becomes a link on the board, with auto_import off even though
  // issue_sync was true. 'p2' had no issue_sync and gets a null link.
  EXPECT_EQ(json::to_compact(*b1.find("link")),
            fmt::format(R"({{"account_id":"{}","repo":"o/r","auto_import":false,"label":null}})", kAccount));
  EXPECT_EQ(b1.find("created_at")->as_string(), "C1");
  EXPECT_TRUE(json_of("SELECT record FROM factory_boards WHERE id = 'p2'").find("link")->is_null());
  EXPECT_FALSE(json_of("SELECT record FROM factory_projects WHERE id = 'p1'").find("issue_sync"));
  EXPECT_EQ(json_of("SELECT record FROM factory_cards").find("board_id")->as_string(), "p1");
}

TEST_F(MigrationTest, V78KeepsSizesAndHashesOfWorkspaceFiles) {
  build_to(file, 77);
  // 'd' and 'e' both have empty content; the flag after the path is what marks 'd' as a directory.
  raw().exec("INSERT INTO chats (id, title, provider, workspace_dir, created_at, updated_at) VALUES ('c', 't', 'p', '/', 'x', 'x');"
             "INSERT INTO chat_workspace_entries VALUES ('c', 'f', 0, CAST('abc' AS BLOB), 1), ('c', 'd', 1, X'', 0),"
             " ('c', 'e', 0, X'', 0);");
  ASSERT_TRUE(run_step(file, run_migration_v78));
  // The hashes are SHA-256 in hex. An empty file still gets the hash of zero bytes, while a
  // directory gets an empty text. The size of 'f' is its three bytes.
  EXPECT_EQ(raw().rows("SELECT path, size, hash, executable FROM chat_workspace_entries ORDER BY path"),
            (std::vector<std::string>{
                "d|0||0", "e|0|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|0",
                "f|3|ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad|1"}));
}

TEST_F(MigrationTest, V99RenamesChatTablesColumnsIndexesAndItemMembers) {
  build_to(file, 98);
  raw().exec("INSERT INTO chats (id, title, provider, workspace_dir, created_at, updated_at, view, design)"
             " VALUES ('c', 't', 'claude', '/', 'x', 'x', 'v', 1);"
             "INSERT INTO chat_transcript (chat_id, line, recorded_at, entry_id) VALUES ('c', 'l', 'x', 'e');"
             "INSERT INTO factory_items VALUES ('i', 'p', 'card', NULL, '{\"a\":1,\"chat_id\":\"c\"}',"
             " '{\"review_chat_id\":null}', 'x', 'x');");
  // Opening the store runs v99 and the steps after it, so the checks below hold for the current
  // schema and not just for v99.
  ASSERT_TRUE(open_database(file));
  auto r = raw();
  // sqlite_master lists indexes and triggers beside tables, so a leftover index name would be
  // counted too.
  EXPECT_EQ(r.one("SELECT count(*) FROM sqlite_master WHERE name LIKE '%chat%'"), "0");
  EXPECT_EQ(r.one("SELECT count(*) FROM pragma_table_info('agents') WHERE name IN ('view', 'design')"), "0");
  EXPECT_EQ(r.one("SELECT agent_id, entry_id FROM agent_transcript"), "c|e");
  // The members are renamed in both JSON columns, with other members untouched and a null value
  // kept as null.
  EXPECT_EQ(r.one("SELECT record, internal FROM factory_items"), "{\"a\":1,\"agent_id\":\"c\"}|{\"review_agent_id\":null}");
}

TEST_F(MigrationTest, V96MovesCompanyMessagesAndNotesOutOfTheState) {
  build_to(file, 95);
  // The first state is sound, the second has an account id that is no UUID, and the third is cut
  // off inside a string. The last two must cost a warning, not the migration.
  raw().exec(fmt::format(
      R"(INSERT INTO company_state VALUES
        ('{0}', '{{"name":"c","messages":[{{"id":"m1","created_at":"2024-01-01T00:00:00Z","text":"hi"}}],
          "employees":[{{"id":"e1","memory":[{{"id":"n1","created_at":"2024-01-02T00:00:00Z","text":"remember"}}]}}]}}', 'u'),
        ('not-a-uuid', '{{}}', 'u'), ('{1}', '{{"name":"c', 'u');)",
      kAccount, "bbbbbbbb-1111-4222-8333-444444444444"));
  LogCapture logs({kCompanyTarget});
  ASSERT_TRUE(run_step(file, run_migration_v96));
  auto r = raw();
  // The time is rewritten with nine fractional digits, so its text differs from the one in the
  // state.
  EXPECT_EQ(r.one("SELECT id, company_id, created_at FROM company_messages"),
            fmt::format("m1|{}|2024-01-01T00:00:00.000000000Z", kAccount));
  EXPECT_EQ(r.one("SELECT id, employee_id FROM company_memory"), "n1|e1");
  auto state = json_of(fmt::format("SELECT state FROM company_state WHERE account_id = '{}'", kAccount));
  // The arrays are emptied but stay in the state, as the employee's memory does below.
  EXPECT_TRUE(state.find("messages")->as_array().empty());
  EXPECT_TRUE(state.find("employees")->as_array()[0].find("memory")->as_array().empty());
  EXPECT_EQ(r.one("SELECT state FROM company_state WHERE account_id = 'not-a-uuid'"), "{}");
  EXPECT_TRUE(logs.sink().contains("company state with a bad id left as it was"));
  // The parser's own reason, not a fixed text.
  EXPECT_TRUE(logs.sink().contains(
      R"(company state that does not parse left as it was company_id="bbbbbbbb-1111-4222-8333-444444444444" )"
      R"(error="EOF while parsing a string)"));
}

TEST_F(MigrationTest, SqlStepsKeepOrDropRowsAsIntended) {
  build_to(file, 10);
  raw().exec("INSERT INTO tasks (id, name, prompt, working_dir, schedule, status, created_at)"
             " VALUES ('t', 'n', 'p', '/', '{}', 'Pending', 'x')");
  ASSERT_TRUE(run_step(file, schema_steps()[10]));  // v11
  EXPECT_EQ(raw().one("SELECT count(*) FROM tasks"), "0");

  TempDir other;
  auto f2 = other.file("data.sqlite3");
  build_to(f2, 60);
  RawDb r2(f2);
  // Two items name chat 'c' and none names 'd'. 'c' should be tied to i1, the earlier item, and
  // 'd' to nothing.
  r2.exec("INSERT INTO chats (id, title, provider, workspace_dir, created_at, updated_at) VALUES"
          " ('c', 't', 'p', '/', 'x', 'x'), ('d', 't', 'p', '/', 'x', 'x');"
          "INSERT INTO factory_items VALUES ('i1', 'acc', '{\"chat_id\":\"c\",\"account_id\":\"acc\"}', '{}', '1', '1'),"
          " ('i2', 'acc', '{\"chat_id\":\"c\",\"account_id\":\"acc\"}', '{}', '2', '2');");
  ASSERT_TRUE(run_step(f2, schema_steps()[60]));  // v61
  EXPECT_EQ(r2.one("SELECT factory FROM chats WHERE id = 'c'"), "{\"account_id\":\"acc\",\"item_id\":\"i1\"}");
  EXPECT_EQ(r2.one("SELECT IFNULL(factory, 'NULL') FROM chats WHERE id = 'd'"), "NULL");

  TempDir third;
  auto f3 = third.file("data.sqlite3");
  build_to(f3, 91);
  RawDb r3(f3);
  r3.exec("INSERT INTO usage_hourly VALUES (1, 'p', 'm', 'a', '/', 's', 1, 2, 3, 4, 5, NULL, 'b'),"
          " (2, 'p', 'm', 'a', '/', 's', 1, 2, 3, 4, 5, 7, 'b')");
  ASSERT_TRUE(run_step(f3, schema_steps()[91]));  // v92
  // The new agent_account starts as empty text, and an unknown cost stays NULL instead of turning
  // into 0.
  EXPECT_EQ(r3.rows("SELECT hour, agent_account, IFNULL(cost_micros, 'NULL') FROM usage_hourly ORDER BY hour"),
            (std::vector<std::string>{"1||NULL", "2||7"}));
}

TEST(RankAfter, BaseThirtySixKeys) {
  struct Case {
    std::optional<std::string> in;
    const char* out;
  };
  // The last digit is raised by one, with 9 followed by a. A trailing z cannot be raised, so it is
  // cut and the digit before it goes up: "az" gives "b". A key of z alone gets an "i" appended,
  // which sorts after it. With no card before it, the key is "i".
  for (Case c : {Case{std::nullopt, "i"}, Case{"i", "j"}, Case{"az", "b"}, Case{"zz3", "zz4"}, Case{"y", "z"},
                 Case{"z", "zi"}, Case{"zzz", "zzzi"}, Case{"9", "a"}})
    EXPECT_EQ(rank_after(c.in).value(), c.out);
  // 128 times z can neither be raised nor made longer, so the caller gets an error that tells the
  // user what to do.
  EXPECT_EQ(rank_after(std::string(128, 'z')).error().to_string(),
            "the column ran out of room after its last card; move a card up first");
  EXPECT_EQ(rank_after(std::string("a0")).error().to_string(), "'a0' is not a card rank");
}

// A report stored before accounts were recorded still reads, naming none (the daemon's own).
TEST_F(MigrationTest, V103AddsTheReportsAccountAndOlderReportsStillRead) {
  build_to(file, 102);
  raw().exec("INSERT INTO reports (id, source, level, title, body, created_at_ms, updated_at_ms) VALUES"
             " ('00000000-0000-4000-8000-000000000001', 'agent', 'info', 'old', 'b', 1, 1)");
  auto db = open_database(file);  // migrates from v102
  ASSERT_TRUE(db) << db.error().to_string();
  auto row = load_report(**db, "00000000-0000-4000-8000-000000000001");
  // The outer check is for a failed load, the inner one for a report that was not found.
  ASSERT_TRUE(row && *row) << (row ? "" : row.error().to_string());
  EXPECT_EQ((*row)->title, "old");
  EXPECT_EQ((*row)->account, std::nullopt);
}

TEST_F(MigrationTest, ColumnStepsAddTheirColumnOnlyWhenItIsMissing) {
  build_to(file, 73);
  raw().exec("ALTER TABLE teams ADD COLUMN origin TEXT;");
  // SQLite refuses to add a column that exists, so the step has to look for it first. The next
  // step then adds reports.agent the normal way.
  ASSERT_TRUE(run_step(file, schema_steps()[73]));  // the column was there already
  ASSERT_TRUE(run_step(file, schema_steps()[74]));
  EXPECT_EQ(raw().one("SELECT count(*) FROM pragma_table_info('teams') WHERE name = 'origin'"), "1");
  EXPECT_EQ(raw().one("SELECT count(*) FROM pragma_table_info('reports') WHERE name = 'agent'"), "1");
}

}  // namespace
}  // namespace wendro::db
