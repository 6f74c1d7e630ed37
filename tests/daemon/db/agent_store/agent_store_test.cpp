// The agent store as a whole: the activity state followed line by line against a fresh
// rebuild, what deleting an agent leaves, history pages, the stored time form, and a store
// copied while a transcript is being appended.

#include <atomic>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "daemon/db/agents/transcript/activity.hpp"
#include "daemon/db/agents/messages.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/agents/agents.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::RawDb;
using testing::TempDir;

std::string request(std::string_view id) {
  return fmt::format(R"({{"type":"control_request","request_id":"{}","request":{{"subtype":"can_use_tool"}}}})", id);
}
std::string response(std::string_view id) {
  return fmt::format(R"({{"type":"control_response","response":{{"request_id":"{}"}}}})", id);
}
constexpr const char* kUser = R"({"type":"wendro_user"})";
constexpr const char* kAssistant = R"({"type":"assistant","parent_tool_use_id":null})";
constexpr const char* kResult = R"({"type":"result","subtype":"success"})";

Result<AgentActivity> hydrate(Database& db, const Uuid& agent, AgentProvider provider) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  return hydrate_agent_activity(guard->conn(), db, agent, provider);
}

void drop_cache(Database& db) {
  std::lock_guard lock(db.transcript_cache().mutex);
  db.transcript_cache().by_agent.clear();
}

struct AgentStoreTest : testing::StoreTest {
  std::string agent;
  int next_entry = 0;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    install_agent_activity(*db);
    auto created = create_agent(*db, NewAgent{.title = "helper", .workspace_dir = "/w/helper"});
    ASSERT_TRUE(created) << created.error().to_string();
    agent = created->id;
  }
  Uuid agent_uuid() const { return Uuid::parse(agent).value(); }
  AgentTranscriptEntry entry(std::int64_t second, std::string line) {
    return {Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", ++next_entry)).value(),
            Timestamp(1700000000 + second, 0), std::move(line)};
  }
};

// Each case stores its lines one by one while the agent's state is cached (so the state
// follows them, or is dropped where it cannot), then compares with a rebuild from the table.
TEST_F(AgentStoreTest, FollowedActivityEqualsRebuilt) {
  struct Line {
    std::int64_t second;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    AgentProvider cached_as, loaded_as;
    bool working, awaiting;
  };
  const AgentProvider claude = AgentProvider::Claude, codex = AgentProvider::Codex;
  const Case cases[] = {
      {"output of the main agent after a result", {{1, kUser}, {2, kAssistant}, {3, kResult}, {4, kAssistant}},
       claude, claude, true, false},
      {"permission request open", {{1, kUser}, {2, request("r1")}}, claude, claude, true, true},
      {"permission request answered", {{1, kUser}, {2, request("r1")}, {3, response("r1")}}, claude, claude, true,
       false},
      {"out-of-order recorded_at", {{5, kUser}, {3, kResult}}, claude, claude, true, false},
      {"provider change", {{1, kUser}, {2, R"({"type":"turn.completed"})"}}, claude, codex, false, false},
      {"subagents",
       {{1, kUser},
        {2, R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"s1","name":"Task","input":{}}]}})"},
        {3, R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"s2","name":"Agent","input":{"run_in_background":true}}]}})"},
        {4, kResult}},
       claude, claude, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = create_agent(*db, NewAgent{.title = c.name, .workspace_dir = "/w"});
    ASSERT_TRUE(created);
    const Uuid id = Uuid::parse(created->id).value();
    ASSERT_TRUE(hydrate(*db, id, c.cached_as));
    for (const Line& l : c.lines) ASSERT_TRUE(*insert_agent_transcript_entry(*db, created->id, entry(l.second, l.text)));
    auto followed = hydrate(*db, id, c.loaded_as);
    ASSERT_TRUE(followed);
    drop_cache(*db);
    auto rebuilt = hydrate(*db, id, c.loaded_as);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*followed, *rebuilt);
    EXPECT_EQ(rebuilt->is_working, c.working);
    EXPECT_EQ(rebuilt->awaiting_input, c.awaiting);
    if (c.name == std::string_view("subagents")) {
      EXPECT_EQ(rebuilt->subagents.size(), 2u);
    }
    auto loaded = load_agent(*db, created->id);
    ASSERT_TRUE(loaded && *loaded);
    if (c.cached_as == c.loaded_as) {
      EXPECT_EQ((*loaded)->activity, *rebuilt);
    }
  }
}

TEST_F(AgentStoreTest, DeleteLeavesNoRowsButTheTombstone) {
  const std::string other = create_agent(*db, NewAgent{.title = "other", .workspace_dir = "/w/o"})->id;
  for (const std::string& id : {agent, other}) {
    ASSERT_TRUE(append_agent_transcript_line(*db, id, kUser));
    ASSERT_TRUE(store_agent_message(*db, WaitingAgentMessage{Uuid::v4().to_string(), id, other, "other", 0, "hi",
                                                             Timestamp(100, 0)}));
    ASSERT_TRUE(add_agent_idle_watch(*db, id, other));
    ASSERT_TRUE(replace_agent_workspace_entries(*db, id, {{"a.txt", false, 1, "h", false}}, Timestamp(5, 0)));
    ASSERT_TRUE(replace_agent_workspace_pending(*db, id, {{{"b.txt", false, 2, "h2", false}, std::nullopt}}));
  }
  ASSERT_TRUE(hydrate(*db, agent_uuid(), AgentProvider::Claude));
  ASSERT_TRUE(add_deleted_agent_tombstone(*db, agent, Timestamp(1700000000, 5)));
  EXPECT_TRUE(*delete_agent(*db, agent));

  for (const char* table : {"agent_transcript", "agent_workspace_entries", "agent_workspace_pending"})
    EXPECT_EQ(raw().one(fmt::format("SELECT count(*) FROM {} WHERE agent_id = '{}'", table, agent)), "0") << table;
  EXPECT_EQ(raw().one(fmt::format("SELECT count(*) FROM agent_messages WHERE to_agent_id = '{}'", agent)), "0");
  EXPECT_EQ(raw().one(fmt::format("SELECT count(*) FROM agent_idle_watches WHERE agent_id = '{}'", agent)), "0");
  EXPECT_TRUE(*is_agent_deleted(*db, agent));
  EXPECT_FALSE(db->transcript_cache().by_agent.contains(agent));
  // The other agent keeps everything.
  for (const char* table : {"agent_transcript", "agent_workspace_entries", "agent_workspace_pending",
                            "agent_idle_watches"})
    EXPECT_EQ(raw().one(fmt::format("SELECT count(*) FROM {} WHERE agent_id = '{}'", table, other)), "1") << table;
}

TEST_F(AgentStoreTest, HistoryPageAfterTheClientsCursor) {
  auto stored = append_agent_transcript_lines(*db, agent, {"one", "two", "three"});
  ASSERT_TRUE(stored);
  const std::string other = create_agent(*db, NewAgent{.title = "other", .workspace_dir = "/w/o"})->id;
  ASSERT_TRUE(append_agent_transcript_line(*db, other, "elsewhere"));
  RawDb r = raw();
  auto cursor_of = [&](std::string_view agent_id, std::string_view offset) {
    auto row = r.one(fmt::format("SELECT id, entry_id FROM agent_transcript WHERE agent_id = '{}' ORDER BY id DESC"
                                 " LIMIT 1 OFFSET {}",
                                 agent_id, offset));
    auto bar = row.find('|');
    return AgentHistoryCursor{std::stoll(row.substr(0, bar)), row.substr(bar + 1)};
  };
  const AgentHistoryCursor newest = cursor_of(agent, "0"), middle = cursor_of(agent, "1");
  struct Case {
    const char* name;
    std::optional<AgentHistoryCursor> since;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no cursor", std::nullopt, {"one", "two", "three"}},
      {"the newest row", newest, {}},
      {"a middle row", middle, {"three"}},
      {"another entry id", AgentHistoryCursor{newest.seq, Uuid::v4().to_string()}, {"one", "two", "three"}},
      {"an unknown row", AgentHistoryCursor{newest.seq + 100, newest.entry_id}, {"one", "two", "three"}},
      {"a row of another agent", cursor_of(other, "0"), {"one", "two", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = load_agent_transcript_since(*db, agent, c.since);
    ASSERT_TRUE(page) << page.error().to_string();
    std::vector<std::string> lines;
    for (const AgentTranscriptEntry& e : page->entries) lines.push_back(e.line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(page->cursor, std::optional<AgentHistoryCursor>(newest));
  }
}

TEST_F(AgentStoreTest, StoredTimesHaveNineFractionalDigitsAndZ) {
  ASSERT_TRUE(append_agent_transcript_lines(*db, agent, {kUser, kResult}));
  ASSERT_TRUE(insert_agent_transcript_entry(*db, agent, entry(0, "replicated at a whole second")));
  ASSERT_TRUE(rename_agent(*db, agent, "renamed"));
  ASSERT_TRUE(set_agent_attachments(*db, agent, "[]"));
  ASSERT_TRUE(replace_agent_workspace_entries(*db, agent, {}, Timestamp(1700000000, 0)));
  ASSERT_TRUE(mark_agent_read(*db, agent, Timestamp(1800000000, 0)));
  ASSERT_TRUE(add_deleted_agent_tombstone(*db, Uuid::v4().to_string(), Timestamp(1700000000, 0)));
  ASSERT_TRUE(store_agent_message(
      *db, WaitingAgentMessage{Uuid::v4().to_string(), agent, Uuid::v4().to_string(), "x", 0, "hi", Timestamp(7, 0)}));
  ASSERT_TRUE(add_agent_idle_watch(*db, agent, Uuid::v4().to_string()));

  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)");
  const char* columns[][2] = {
      {"agents", "created_at"},          {"agents", "updated_at"},
      {"agents", "metadata_updated_at"}, {"agents", "conversation_updated_at"},
      {"agents", "workspace_updated_at"}, {"agents", "attachments_updated_at"},
      {"agents", "read_at"},             {"agent_transcript", "recorded_at"},
      {"deleted_agents", "removed_at"},  {"agent_messages", "created_at"},
      {"agent_idle_watches", "created_at"},
  };
  RawDb r = raw();
  for (auto [table, column] : columns) {
    auto values = r.rows(fmt::format("SELECT {} FROM {}", column, table));
    EXPECT_FALSE(values.empty()) << table << "." << column;
    for (const std::string& v : values) EXPECT_TRUE(std::regex_match(v, form)) << table << "." << column << " = " << v;
  }
}

// The transcript rows of a store, by row id, as "id|entry_id|recorded_at|line".
std::vector<std::string> transcript_rows(const std::filesystem::path& file) {
  return RawDb(file).rows("SELECT id, entry_id, recorded_at, line FROM agent_transcript ORDER BY id");
}

// A file-level copy taken while another thread appends: the main file first, then the
// write-ahead log, whose last frame may be cut off. A read snapshot is held meanwhile, so the
// log is only ever appended to during the copy (it cannot start over), as in a snapshot of
// the file system at one instant.
TEST_F(AgentStoreTest, CopyTakenDuringAppendsOpensConsistent) {
  ASSERT_TRUE(hydrate(*db, agent_uuid(), AgentProvider::Claude));
  std::atomic<bool> stop = false;
  std::atomic<int> appended = 0;
  std::thread writer([&] {
    const std::string lines[] = {kUser, kAssistant, request("r"), response("r"), kResult,
                                 R"({"type":"system","subtype":"background_tasks_changed","tasks":[]})"};
    for (int i = 0; !stop; ++i) {
      const std::string& line = lines[i % std::size(lines)];
      bool ok = i % 7 == 0 ? append_agent_transcript_lines(*db, agent, {line, line}).has_value()
                           : append_agent_transcript_line(*db, agent, line).has_value();
      if (!ok) {
        ADD_FAILURE() << "append failed";
        return;
      }
      ++appended;
    }
  });
  while (appended < 200) std::this_thread::yield();

  const auto source = dir.file("data.sqlite3");
  const auto copy_dir = dir.path() / "copy";
  std::filesystem::create_directory(copy_dir);
  {
    RawDb snapshot(source);
    snapshot.exec("BEGIN; SELECT count(*) FROM agent_transcript;");
    std::filesystem::copy_file(source, copy_dir / "data.sqlite3");
    const int before_log = appended;
    while (appended < before_log + 50) std::this_thread::yield();  // appends land between the two copies
    std::filesystem::copy_file(source.string() + "-wal", copy_dir / "data.sqlite3-wal");
    snapshot.exec("COMMIT;");
  }
  while (appended < 400) std::this_thread::yield();
  stop = true;
  writer.join();

  auto copied = open_database(copy_dir / "data.sqlite3");
  ASSERT_TRUE(copied) << copied.error().to_string();
  EXPECT_EQ(RawDb(copy_dir / "data.sqlite3").one("PRAGMA integrity_check"), "ok");

  // Every copied row is the original's row of the same id: a prefix of the transcript.
  auto original = transcript_rows(source), kept = transcript_rows(copy_dir / "data.sqlite3");
  ASSERT_GT(kept.size(), 200u);
  ASSERT_LE(kept.size(), original.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), original.begin()));

  // The state rebuilt from the copy is the one a cache that followed its lines would hold.
  auto rebuilt = hydrate(**copied, agent_uuid(), AgentProvider::Claude);
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  auto entries = load_agent_transcript(**copied, agent);
  ASSERT_TRUE(entries);
  AgentActivityState followed;
  for (const AgentTranscriptEntry& e : *entries) ASSERT_TRUE(apply_transcript_entry(followed, e));
  EXPECT_EQ(activity_of(followed), *rebuilt);

  // And the original's cached state, which followed every append, equals its own rebuild.
  auto cached = hydrate(*db, agent_uuid(), AgentProvider::Claude);
  ASSERT_TRUE(cached);
  drop_cache(*db);
  EXPECT_EQ(*cached, *hydrate(*db, agent_uuid(), AgentProvider::Claude));
}

}  // namespace
}  // namespace wendro::db
