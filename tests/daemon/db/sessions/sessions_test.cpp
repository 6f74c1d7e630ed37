// Session rows: saving, the lenient load, output append and reads, prune, holder rows and the
// start-up clean-up.

#include <signal.h>
#include <sys/wait.h>

#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/db/engine/tables/columns.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempDir;

constexpr const char* kId = "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01";
constexpr const char* kOther = "7f0c2a51-3c1d-4d6e-8b9a-0e2f4a6c8d10";

struct SessionsTest : testing::StoreTest {

  static SessionRow session(const char* id = kId) {
    SessionRow s;
    s.id = id;
    s.name = "build";
    s.mode = SessionMode::Sdk;
    s.working_dir = "/work";
    s.created_at = Timestamp(1700000000, 0);
    s.last_active = Timestamp(1700000100, 500000000);
    s.project_id = "11111111-2222-4333-8444-555555555555";
    s.kind_json = R"({"type":"shell","command":"bash","args":["-l"]})";
    s.tags = {"a", "b"};
    s.provider = AgentProvider::Codex;
    s.owner_json = R"({"user":"ann","team_shared":false})";
    return s;
  }
};

TEST_F(SessionsTest, SaveThenLoadRoundTrips) {
  SessionRow s = session();
  ASSERT_TRUE(save_session(*db, s, {"--x"}));
  auto loaded = load_sessions(*db);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front(), s);
  EXPECT_EQ(raw().one("SELECT mode, provider, created_at, last_active, extra_args FROM sessions"),
            "Sdk|codex|2023-11-14T22:13:20+00:00|2023-11-14T22:15:00.500+00:00|[\"--x\"]");
}

TEST_F(SessionsTest, SavingAgainKeepsOutputAndHolderAndClearsResumeId) {
  ASSERT_TRUE(save_session(*db, session(), {}));
  ASSERT_TRUE(set_session_resume_id(*db, kId, "conv-1"));
  ASSERT_TRUE(save_pty_holder(*db, PtyHolderRecord{kId, "ep", 42, std::nullopt, "s", {}, {}, {}, 7}));
  SharedPendingOutput out;
  out.buffer.push("hello");
  ASSERT_TRUE(append_session_output(*db, kId, out));

  SessionRow second = session();
  second.name = "renamed";
  ASSERT_TRUE(save_session(*db, second, {}));
  auto r = raw();
  EXPECT_EQ(r.one("SELECT count(*), name, IFNULL(resume_id, 'NULL') FROM sessions"), "1|renamed|NULL");
  EXPECT_EQ(r.one("SELECT count(*) FROM session_output"), "1");
  EXPECT_EQ(r.one("SELECT count(*) FROM pty_holders"), "1");
}

TEST_F(SessionsTest, LenientLoadRowByRow) {
  struct Case {
    const char* name;
    const char* columns;  // assignments applied to a valid row
    bool loads;
    const char* warning;  // "" for none
    std::function<void(const SessionRow&)> check;
  };
  const Case cases[] = {
      {"kind NULL", "kind = NULL", true, "", [](auto& s) { EXPECT_EQ(s.kind_json, "{\"type\":\"claude\"}"); }},
      {"kind null text", "kind = 'null'", true, "", [](auto& s) { EXPECT_EQ(s.kind_json, "{\"type\":\"claude\"}"); }},
      {"mode ClaudeCode", "mode = 'ClaudeCode'", true, "", [](auto& s) { EXPECT_EQ(s.mode, SessionMode::Pty); }},
      {"mode claude_code", "mode = 'claude_code'", true, "", [](auto& s) { EXPECT_EQ(s.mode, SessionMode::Pty); }},
      {"mode lower case", "mode = 'pty'", false, "unknown session mode, skipping", nullptr},
      {"provider Codex", "provider = 'Codex'", true, "",
       [](auto& s) { EXPECT_EQ(s.provider, AgentProvider::Codex); }},
      {"provider NULL", "provider = NULL", true, "", [](auto& s) { EXPECT_EQ(s.provider, AgentProvider::Claude); }},
      {"provider unknown", "provider = 'gemini'", true, "unknown agent provider, defaulting to claude",
       [](auto& s) { EXPECT_EQ(s.provider, AgentProvider::Claude); }},
      {"leader NULL", "is_team_leader = NULL", false, "skipping malformed session row", nullptr},
      {"working_dir NULL", "working_dir = NULL", false, "skipping malformed session row", nullptr},
      {"hidden NULL", "hidden = NULL", true, "", [](auto& s) { EXPECT_FALSE(s.hidden); }},
      {"tags NULL", "tags = NULL", true, "", [](auto& s) { EXPECT_TRUE(s.tags.empty()); }},
      {"tags not strings", "tags = '[1]'", true, "", [](auto& s) { EXPECT_TRUE(s.tags.empty()); }},
      {"created_at text", "created_at = 'yesterday'", true, "",
       [](auto& s) { EXPECT_GT(s.created_at.seconds(), 1700000000); }},
      {"other time zone", "created_at = '2023-11-15 00:13:20+02:00'", true, "",
       [](auto& s) { EXPECT_EQ(s.created_at, Timestamp(1700000000, 0)); }},
      {"id not a UUID", "id = 'nope'", false, "", nullptr},
      {"owner not JSON", "owner = '{'", true, "unreadable session owner, dropping it",
       [](auto& s) { EXPECT_FALSE(s.owner_json); }},
      {"layout slot not a UUID", "layout_slot = 'slot'", true, "unreadable session layout slot, dropping it",
       [](auto& s) { EXPECT_FALSE(s.layout_slot); }},
      {"layout slot warning says why", "layout_slot = 'slot'", true,
       "error=\"UUID parsing failed: invalid character: found `s` at 0\"", nullptr},
      {"project not a UUID", "project_id = 'p'", true, "", [](auto& s) { EXPECT_FALSE(s.project_id); }},
      {"pid above 32 bits", "adopted_pid = 4294967297", true, "",
       [](auto& s) { EXPECT_EQ(s.adopted_pid, std::optional<std::uint32_t>(1)); }},
  };
  // Rows that the declared constraints would refuse are kept in a copy of the table without them.
  ASSERT_TRUE(save_session(*db, session(), {}));
  raw().exec("PRAGMA foreign_keys = OFF; CREATE TABLE template AS SELECT * FROM sessions; DROP TABLE sessions;"
             "CREATE TABLE sessions AS SELECT * FROM template WHERE 0;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec(std::string("DELETE FROM sessions; INSERT INTO sessions SELECT * FROM template;") +
               "UPDATE sessions SET " + c.columns);
    LogCapture logs({kSessionsTarget});
    auto loaded = load_sessions(*db);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    ASSERT_EQ(loaded->size(), c.loads ? 1u : 0u);
    if (c.loads && c.check) c.check(loaded->front());
    bool warned = false;
    for (const auto& l : logs.sink().lines()) warned = warned || l.rfind("warning", 0) == 0;
    if (*c.warning) EXPECT_TRUE(logs.sink().contains(c.warning));
    else EXPECT_FALSE(warned);
  }
}

// A value that does not convert is reported with the row's key and its column, also where
// the row still loads with the fallback.
TEST_F(SessionsTest, DamagedValuesAreReportedByColumn) {
  ASSERT_TRUE(save_session(*db, session(), {}));
  ASSERT_TRUE(save_session(*db, session(kOther), {}));
  raw().exec(std::string("UPDATE sessions SET created_at = 'yesterday', tags = '[1]' WHERE id = '") + kId +
             "'; UPDATE sessions SET id = 'nope' WHERE id = '" + kOther + "'");
  LogCapture logs({kDamagedTarget});
  auto loaded = load_sessions(*db);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_TRUE(loaded->front().tags.empty());
  const std::string key = std::string("key=\"") + kId + "\"";
  for (const std::string& want : {key + " column=\"created_at\" error=\"not a time: yesterday\"",
                                  key + " column=\"tags\"", std::string("key=\"nope\" column=\"id\"")})
    EXPECT_TRUE(logs.sink().contains(want)) << want;
  EXPECT_TRUE(logs.sink().contains("effect=\"row left out\""));
}

TEST_F(SessionsTest, EmptyTableLoadsAsEmptyAndCountsZero) {
  LogCapture logs({kSessionsTarget});
  auto loaded = load_sessions(*db);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(logs.sink().contains("loaded sessions from database count=0"));
  EXPECT_TRUE(delete_session(*db, kOther));
  EXPECT_TRUE(set_session_kind(*db, kOther, "{\"type\":\"claude\"}"));
}

// Output append: the rows a buffer gives, and what stays pending.
struct OutputCase {
  const char* name;
  bool coalesce;
  std::vector<std::string> entries;
  std::vector<std::size_t> row_sizes;
};

TEST_F(SessionsTest, AppendStoresChunksAndMarksTheBuffer) {
  const std::string marker = "__WENDRO_RESIZE__:80x24";
  const OutputCase cases[] = {
      {"three large", true, {std::string(40000, 'a'), std::string(40000, 'b'), std::string(40000, 'c')},
       {40000, 40000, 40000}},
      {"four medium", true, {std::string(20000, 'a'), std::string(20000, 'b'), std::string(20000, 'c'),
                             std::string(20000, 'd')}, {60000, 20000}},
      {"one huge", true, {std::string(100000, 'x')}, {100000}},
      {"marker alone", true, {"ab", "cd", marker, "ef"}, {4, marker.size(), 2}},
      {"empty entries", false, {"a", "", "b"}, {1, 1}},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec("PRAGMA foreign_keys = ON; DELETE FROM sessions");
    ASSERT_TRUE(save_session(*db, session(), {}));
    SharedPendingOutput out;
    out.buffer.coalesce = c.coalesce;
    for (const auto& e : c.entries) out.buffer.push(e);
    ASSERT_TRUE(append_session_output(*db, kId, out));
    std::vector<std::size_t> sizes;
    for (const auto& r : raw().rows("SELECT length(line) FROM session_output ORDER BY id")) sizes.push_back(std::stoul(r));
    EXPECT_EQ(sizes, c.row_sizes);
    EXPECT_EQ(out.buffer.persisted, c.entries.size());
    EXPECT_EQ(out.buffer.pending_bytes, 0u);
  }
}

TEST_F(SessionsTest, AppendWithoutSessionRowKeepsEntriesPending) {
  SharedPendingOutput out;
  out.buffer.push("a");
  out.buffer.held_offset = 9;
  ASSERT_TRUE(append_session_output(*db, kId, out));
  EXPECT_EQ(out.buffer.persisted, 0u);
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), "0");
}

// A write takes the unsaved entries and writes them without the buffer's mutex; meanwhile
// output keeps coming and, past the bound, the oldest unsaved entries are dropped, the taken
// ones first. The mark the write then moves covers what it took and is still there, never an
// entry that came after: that one was not written, and marked it would be lost to the store
// and to every history read, which would name output it does not hold.
TEST(PendingOutputMark, AWriteMarksOnlyTheEntriesItTook) {
  struct Case {
    const char* name;
    std::size_t dropped;  // oldest unsaved entries dropped while the write was under way
    std::vector<std::string> unsaved_after;
  };
  const Case cases[] = {
      {"nothing dropped", 0, {"d", "e"}},
      {"some taken dropped", 2, {"d", "e"}},
      {"every taken dropped", 3, {"d", "e"}},
      {"past the taken", 4, {"e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingOutput p;
    p.push("stored");
    mark_output_persisted(p, 1, p.dropped_unsaved);
    for (const char* e : {"a", "b", "c"}) p.push(e);
    const auto [taken, offset] = snapshot_pending_output(p);
    const std::uint64_t dropped_at_take = p.dropped_unsaved;
    ASSERT_EQ(taken, (std::vector<std::string>{"a", "b", "c"}));
    for (const char* e : {"d", "e"}) p.push(e);
    for (std::size_t i = 0; i < c.dropped; ++i) p.drop_oldest_unsaved();

    mark_output_persisted(p, taken.size(), dropped_at_take);
    const auto [unsaved, _] = snapshot_pending_output(p);
    EXPECT_EQ(unsaved, c.unsaved_after);
    EXPECT_EQ(p.pending_bytes, c.unsaved_after.size());  // one byte each
    EXPECT_EQ(p.entries.front(), "stored");              // the retained stored entries stay
  }
}

TEST_F(SessionsTest, FailedInsertRollsBackTheWholeCall) {
  ASSERT_TRUE(save_session(*db, session(), {}));
  ASSERT_TRUE(save_pty_holder(*db, PtyHolderRecord{kId, "ep", 1, std::nullopt, "s", {}, {}, {}, 5}));
  raw().exec("CREATE TRIGGER refuse_bad AFTER INSERT ON session_output WHEN NEW.line = 'bad'"
             " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  SharedPendingOutput out;
  for (const char* e : {"one", "two", "bad"}) out.buffer.push(e);
  out.buffer.held_offset = 99;
  auto r = append_session_output(*db, kId, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to append output: refused");
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), "0");
  EXPECT_EQ(raw().one("SELECT source_offset FROM pty_holders"), "5");
  EXPECT_EQ(out.buffer.persisted, 0u);

  raw().exec("DROP TRIGGER refuse_bad");
  ASSERT_TRUE(append_session_output(*db, kId, out));
  EXPECT_EQ(raw().one("SELECT group_concat(line, ',') FROM session_output"), "one,two,bad");
  EXPECT_EQ(raw().one("SELECT source_offset FROM pty_holders"), "99");
  // Nothing pending: no transaction, nothing stored twice.
  ASSERT_TRUE(append_session_output(*db, kId, out));
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), "3");
}

TEST_F(SessionsTest, RecentOutputJoinsStoredAndUnsavedLines) {
  ASSERT_TRUE(save_session(*db, session(), {}));
  SharedPendingOutput out;
  for (int i = 0; i < 12; ++i) out.buffer.push("s" + std::to_string(i));
  ASSERT_TRUE(append_session_output(*db, kId, out));
  for (int i = 0; i < 3; ++i) out.buffer.push("u" + std::to_string(i));
  out.buffer.last_seq = 77;

  auto recent = load_recent_session_output(*db, kId, out, 10);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->lines, (std::vector<std::string>{"s5", "s6", "s7", "s8", "s9", "s10", "s11", "u0", "u1", "u2"}));
  EXPECT_EQ(recent->last_seq, 77u);
  auto none = load_recent_session_output(*db, kId, out, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->lines.empty());
  auto all = load_all_session_output(*db, kId, out);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->lines.size(), 15u);
  EXPECT_EQ(load_session_output(*db, kId, -1)->size(), 12u);
}

TEST_F(SessionsTest, PruneSparesTerminalSessionsAndResizeMarkers) {
  SessionRow sdk = session(kId);
  SessionRow pty = session(kOther);
  pty.mode = SessionMode::Pty;
  ASSERT_TRUE(save_session(*db, sdk, {}));
  ASSERT_TRUE(save_session(*db, pty, {}));
  auto r = raw();
  r.exec(std::string("INSERT INTO session_output (session_id, line, recorded_at) VALUES") +
         "('" + kId + "', 'old', '2000-01-01T00:00:00+00:00'),"
         "('" + kId + "', '__WENDRO_RESIZE__:1x1', '2000-01-01T00:00:00+00:00'),"
         "('" + kId + "', 'n1', '2999-01-01T00:00:00+00:00'),"
         "('" + kId + "', 'n2', '2999-01-01T00:00:00+00:00'),"
         "('" + kId + "', 'n3', '2999-01-01T00:00:00+00:00'),"
         "('" + kOther + "', 'pty-old', '2000-01-01T00:00:00+00:00');");
  auto deleted = prune_session_output(*db, 2, 30);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 2);  // "old" by age, then "n1" by count
  EXPECT_EQ(r.one("SELECT group_concat(line, ',') FROM (SELECT line FROM session_output ORDER BY id)"),
            "__WENDRO_RESIZE__:1x1,n2,n3,pty-old");
  EXPECT_TRUE(prune_session_output(*db, 2, 4000000000u));  // a cut-off before year 0 deletes nothing by age
}

TEST_F(SessionsTest, ResumeIdsSkipBadRows) {
  ASSERT_TRUE(save_session(*db, session(kId), {}));
  ASSERT_TRUE(set_session_resume_id(*db, kId, "conv"));
  raw().exec("INSERT INTO sessions (id, mode, working_dir, created_at, last_active, resume_id)"
             " VALUES ('bad', 'Pty', '/', 'x', 'x', 'r')");
  auto ids = load_session_resume_ids(*db);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::map<std::string, std::string>{{kId, "conv"}}));
}

TEST_F(SessionsTest, HolderRowsReplaceAndLoadStrictly) {
  ASSERT_TRUE(save_session(*db, session(), {}));
  PtyHolderRecord first{kId, "ep1", 10, 123, "secret", "unit", "bob", "bash", 4};
  PtyHolderRecord second{kId, "ep2", 11, std::nullopt, "s2", {}, {}, {}, 8};
  ASSERT_TRUE(save_pty_holder(*db, first));
  ASSERT_TRUE(save_pty_holder(*db, second));
  auto loaded = load_pty_holders(*db);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, std::vector<PtyHolderRecord>{second});
  auto orphan = save_pty_holder(*db, PtyHolderRecord{kOther, "e", 1, {}, "s", {}, {}, {}, 0});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().chain().front(), "failed to save pty holder");

  struct Case {
    const char* set;
    const char* error;  // "" when the load succeeds
  };
  for (Case c : {Case{"holder_pid = 4294967296", "pty holder pid out of range"},
                 Case{"holder_pid = -1", "pty holder pid out of range"},
                 Case{"source_offset = -5", ""},
                 Case{"session_id = 'zzz'", "pty holder row has a bad session id zzz"}}) {
    SCOPED_TRACE(c.set);
    raw().exec("PRAGMA foreign_keys = OFF; UPDATE pty_holders SET " + std::string(c.set));
    auto l = load_pty_holders(*db);
    if (*c.error) {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().chain().front(), c.error);
    } else {
      ASSERT_TRUE(l);
      EXPECT_EQ(l->front().source_offset, 0u);
    }
    raw().exec(std::string("PRAGMA foreign_keys = OFF; DELETE FROM pty_holders;"));
    ASSERT_TRUE(save_pty_holder(*db, second));
  }
}

TEST_F(SessionsTest, StartupCleanupKeepsOnlyTheNamedSessions) {
  for (const char* id : {kId, kOther}) ASSERT_TRUE(save_session(*db, session(id), {}));
  SharedPendingOutput out;
  out.buffer.push("x");
  ASSERT_TRUE(append_session_output(*db, kOther, out));
  auto deleted = cleanup_previous_run_sessions(*db, {kId, kId, "00000000-0000-4000-8000-000000000000"});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 1);
  EXPECT_EQ(raw().one("SELECT group_concat(id) FROM sessions"), kId);
  // The removed session's output goes afterwards, in the background's batches.
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), "1");
  EXPECT_EQ(*remove_orphaned_output(*db), 1);
  EXPECT_EQ(raw().one("SELECT count(*) FROM session_output"), "0");
  EXPECT_EQ(*cleanup_previous_run_sessions(*db, {}), 1);
}

// A process killed while it appends output leaves every committed row and the schema intact.
TEST(SessionsCrash, KilledWriterLosesNoCommittedRow) {
  TempDir dir;
  auto file = dir.file("data.sqlite3");
  {
    auto db = testing::open_fresh_store(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(save_session(**db, SessionsTest::session(), {}));
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto db = open_database(file);
    if (!db) _exit(2);
    SharedPendingOutput out;
    for (std::uint32_t n = 0;; ++n) {
      out.buffer.push("row-" + std::to_string(n) + std::string(200, 'x'));
      if (!append_session_output(**db, kId, out)) _exit(3);
      if (write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
    }
  }
  close(fds[1]);
  std::uint32_t last = 0;
  for (int seen = 0; seen < 300; ++seen) ASSERT_EQ(read(fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Rows the child committed after its last report may be there too.
  while (read(fds[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last)) {
  }
  close(fds[0]);

  auto db = open_database(file);
  ASSERT_TRUE(db) << db.error().to_string();
  auto lines = load_session_output(**db, kId, -1);
  ASSERT_TRUE(lines);
  ASSERT_GE(lines->size(), static_cast<std::size_t>(last) + 1);
  for (std::size_t i = 0; i < lines->size(); ++i)
    ASSERT_EQ((*lines)[i], "row-" + std::to_string(i) + std::string(200, 'x'));
  RawDb raw(file);
  EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.one("SELECT value FROM metadata"), "103");
}

}  // namespace
}  // namespace wendro::db
