#pragma once
// An account home with Claude Code's, Codex's, Gemini CLI's and opencode's folders, a store,
// and the sync context over them; records are stored an hour old so that edits made now are
// newer, and passes are run at a chosen number of seconds after the fixture was made.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/agent_config_files/sync/sync_context.hpp"
#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::agent_config_files::testing {

namespace fs = std::filesystem;

class SyncHome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {".claude", ".codex", ".gemini", ".config/opencode"}) fs::create_directories(home_ / folder);
    auto opened = db::open_database(tmp_ / "data.sqlite3");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
    ctx_.files.context = {.node_id = Uuid::v4(), .node = "box", .os = AgentOs::Linux, .arch = "x86_64", .user = "ann",
                          .home = home_.string(), .shell = "/bin/sh", .vars = {}};
    ctx_.files.home = home_;
  }

  // `seconds` after the fixture was made.
  Timestamp at(std::int64_t seconds) const { return Timestamp(start_.seconds() + seconds, start_.nanos()); }
  Timestamp hour_ago() const { return at(-3600); }

  static AgentAssetFile text(std::string path, std::string content) {
    return {.path = std::move(path), .content = std::move(content), .executable = false, .binary = false};
  }
  // Checked and stored an hour ago.
  AgentAssetRecord stored(AgentAssetKind kind, std::string name, std::vector<AgentAssetFile> files,
                          std::vector<std::string> providers) {
    AgentAssetRecord a{.id = {}, .scope = {AgentDocScope::User{}}, .kind = kind, .name = std::move(name), .files = std::move(files),
                       .providers = std::move(providers), .applies_to = {}, .created_at = hour_ago(), .updated_at = hour_ago(),
                       .deleted = false};
    auto checked = validate_agent_asset(a);
    EXPECT_TRUE(checked) << checked.error().to_string();
    if (checked) a = *checked;
    EXPECT_TRUE(db::save_agent_asset(*db_, a));
    return a;
  }
  AgentDocRecord stored_doc(std::string shared, std::vector<AgentDocTarget> targets) {
    AgentDocRecord doc{.id = kUserAgentDocId, .scope = {AgentDocScope::User{}}, .shared = std::move(shared),
                       .targets = std::move(targets), .created_at = hour_ago(), .updated_at = hour_ago()};
    EXPECT_TRUE(db::upsert_agent_doc(*db_, db::agent_doc_row(doc)));
    return doc;
  }
  static AgentDocTarget target(std::string key, AgentDocTargetMode mode = AgentDocTargetMode::Shared, std::string content = {}) {
    return {.key = std::move(key), .mode = mode, .content = std::move(content), .enabled = true, .applies_to = {}};
  }
  // Written out as the sync would, each file logged.
  void write_out(const AgentAssetRecord& a) {
    for (const auto& r : apply_agent_assets(*db_, ctx_.files, {a}, false)) EXPECT_TRUE(r.written) << r.abs_path << r.error.value_or("");
  }
  void write_out(const AgentDocRecord& doc) {
    for (const auto& r : apply_agent_doc_targets(*db_, ctx_.files, doc, std::nullopt, false))
      EXPECT_TRUE(r.written) << r.abs_path << r.error.value_or("");
  }
  AgentAssetRecord reread(const AgentAssetRecord& a) const {
    auto row = db::load_agent_asset(*db_, a.id.to_string());
    EXPECT_TRUE(row && *row);
    auto back = rec::read<AgentAssetRecord>(**row);
    EXPECT_TRUE(back);
    return *back;
  }


 public:
  static void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Moves the file's modification time `seconds` from now (negative: into the past).
  static void age(const fs::path& path, int seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
  }


 protected:
  platform::testing::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  std::shared_ptr<db::Database> db_;
  AgentSyncContext ctx_;
  Timestamp start_ = Timestamp::now();
};

}  // namespace wendro::daemon::agent_config_files::testing
