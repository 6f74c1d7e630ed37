// The first-run import of the account's existing agent set-up, run as the reconcile pass runs
// it: the instruction files become one document and the tools' commands and skills assets, each
// told to the peers, a secret left out; then `imported` is recorded once. A store that already
// has user-scope items, a manual sync, and a store that cannot be read each decide otherwise.

#include <mutex>

#include <gtest/gtest.h>

#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"
#include "util/log/log.hpp"

namespace wendro::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pm = peer_message;

class KnowledgeLines final : public log::Output {
 public:
  log::Level level_for(std::string_view) const override { return log::Level::info; }
  void write(std::string_view target, log::Level level, std::string_view line) override {
    if (target != "wendro_daemon::knowledge" || level < log::Level::info) return;
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> with(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FirstRunImport : public testing::KnowledgeFixture {
 protected:
  void SetUp() override {
    KnowledgeFixture::SetUp();
    previous_ = log::set_output(logs_);
    log::refresh_levels();
    services_.gossip = [this](PeerMessage m) { told_.push_back(std::move(m)); };
    services_.save_config = [this](const config::DaemonConfig& c) -> Result<void> {
      saved_.push_back(c.knowledge.imported);
      if (save_fails_) return fail("disk full");
      return {};
    };
    home_ = dir_.file("home");
    write(home_ / ".claude/CLAUDE.md", "Be terse.\n");
    write(home_ / ".codex/AGENTS.md", "Use tabs.\n");
    write(home_ / ".claude/commands/review.md", "Review the diff.\n");
    write(home_ / ".codex/prompts/review.md", "Review the diff.\n");
    write(home_ / ".claude/skills/deploy/SKILL.md", "---\nname: deploy\n---\nShip it.\n");
    write(home_ / ".claude/commands/leak.md", "Use ghp_0123456789abcdef to push.\n");
  }
  void TearDown() override {
    log::set_output(previous_);
    log::refresh_levels();
    KnowledgeFixture::TearDown();
  }
  void pass() { run(knowledge_reconcile_pass(services_)); }
  bool imported() const { return config().knowledge.imported; }
  std::vector<AgentDocRecord> docs() {
    std::vector<AgentDocRecord> out;
    auto rows = db::load_agent_docs(*services_.db);
    EXPECT_TRUE(rows) << rows.error().to_string();
    for (const auto& row : rows ? *rows : std::vector<db::AgentDocRow>{})
      if (auto doc = db::agent_doc_record(row)) out.push_back(std::move(*doc));
    return out;
  }
  std::vector<AgentAssetRecord> assets() {
    std::vector<AgentAssetRecord> out;
    auto rows = db::load_agent_assets(*services_.db);
    EXPECT_TRUE(rows) << rows.error().to_string();
    for (const auto& row : rows ? *rows : std::vector<json::Value>{})
      if (auto asset = rec::read<AgentAssetRecord>(row)) out.push_back(std::move(*asset));
    return out;
  }

  std::shared_ptr<KnowledgeLines> logs_ = std::make_shared<KnowledgeLines>();
  std::shared_ptr<log::Output> previous_;
  std::vector<PeerMessage> told_;
  std::vector<bool> saved_;
  bool save_fails_ = false;
  fs::path home_;
};

TEST_F(FirstRunImport, TheToolsSetupBecomesAgentDocsOnceAndASecretStaysOut) {
  pass();
  const auto stored = docs();
  ASSERT_EQ(stored.size(), 1u);
  const AgentDocRecord& doc = stored.front();
  EXPECT_EQ(doc.id, kUserAgentDocId);
  EXPECT_EQ(doc.shared, "Be terse.\n");
  ASSERT_EQ(doc.targets.size(), 2u);
  EXPECT_EQ(doc.targets[0].key, "claude");
  EXPECT_EQ(doc.targets[0].mode, AgentDocTargetMode::Shared);
  EXPECT_EQ(doc.targets[1].key, "codex");
  EXPECT_EQ(doc.targets[1].mode, AgentDocTargetMode::Custom);
  EXPECT_EQ(doc.targets[1].content, "Use tabs.\n");

  // One command for both tools that have it, the skill, and no "leak" command.
  std::map<std::string, std::vector<std::string>> providers;
  for (const auto& asset : assets()) providers[asset.name] = asset.providers;
  const std::map<std::string, std::vector<std::string>> want{{"deploy", {"claude"}}, {"review", {"claude", "codex"}}};
  EXPECT_EQ(providers, want);

  std::size_t doc_told = 0, assets_told = 0;
  for (const auto& m : told_) {
    doc_told += m.get<pm::AgentDocUpserted>() != nullptr;
    assets_told += m.get<pm::AgentAssetUpserted>() != nullptr;
  }
  EXPECT_EQ(doc_told, 1u);
  EXPECT_EQ(assets_told, 2u);
  const auto info = logs_->with("knowledge: imported this node's existing agent setup into Agent Docs");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("saved=3"), std::string::npos) << info[0];
  EXPECT_NE(info[0].find(R"(skipped=["command leak"])"), std::string::npos) << info[0];
  EXPECT_TRUE(imported());
  EXPECT_EQ(saved_, std::vector<bool>{true});

  // Recorded: the next pass imports nothing again, even with the store emptied.
  ASSERT_TRUE(db::delete_agent_doc(*services_.db, kUserAgentDocId.to_string()));
  told_.clear();
  pass();
  EXPECT_TRUE(docs().empty());
  EXPECT_TRUE(told_.empty());
  EXPECT_EQ(saved_.size(), 1u);
}

TEST_F(FirstRunImport, WhatTheStoreAndTheSettingsHoldDecides) {
  const Uuid project = *Uuid::parse("00000000-0000-4000-8000-000000000042");
  struct Case {
    const char* name;
    AgentSyncMode sync;
    std::optional<AgentDocScope> stored_asset_scope;  // an asset already stored in this scope
    bool save_fails;
    bool want_doc;
    bool want_imported;
    const char* warning;
  };
  const Case cases[] = {
      {"manual sync", AgentSyncMode::Manual, std::nullopt, false, false, false, nullptr},
      {"receive only", AgentSyncMode::ReceiveOnly, std::nullopt, false, false, false, nullptr},
      {"a user-scope asset", AgentSyncMode::TwoWay, AgentDocScope{AgentDocScope::User{}}, false, false, true, nullptr},
      {"only a project's asset", AgentSyncMode::TwoWay, AgentDocScope{AgentDocScope::Project{project}}, false, true, true, nullptr},
      // The save fails, yet the configuration in memory keeps the import recorded.
      {"a failing save", AgentSyncMode::TwoWay, std::nullopt, true, true, true, "knowledge: failed to record first-run import"},
  };
  int store = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = db::testing::open_fresh_store(dir_.file(fmt::format("case{}.sqlite3", ++store)));
    ASSERT_TRUE(opened) << opened.error().to_string();
    services_.db = *opened;
    logs_ = std::make_shared<KnowledgeLines>();
    log::set_output(logs_);
    saved_.clear();
    config::DaemonConfig settings;
    settings.knowledge.agent_sync = c.sync;
    set_config(settings);
    save_fails_ = c.save_fails;
    if (c.stored_asset_scope) {
      auto asset = validate_agent_asset({.scope = *c.stored_asset_scope, .kind = AgentAssetKind::Command, .name = "mine",
                                         .files = {{"mine.md", "Mine.\n", false, false}}, .providers = {"claude"}});
      ASSERT_TRUE(asset) << asset.error().to_string();
      ASSERT_TRUE(db::save_agent_asset(*services_.db, *asset));
    }
    pass();
    EXPECT_EQ(!docs().empty(), c.want_doc);
    EXPECT_EQ(imported(), c.want_imported);
    EXPECT_EQ(saved_.size(), c.want_imported ? 1u : 0u);
    EXPECT_EQ(logs_->with("first-run import").size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(logs_->with(c.warning).size(), 1u);
    }
  }
}

TEST_F(FirstRunImport, ADocumentTheStoreRefusesIsLeftOutWhileTheAssetsAreSaved) {
  db::testing::RawDb(dir_.file("data.sqlite3"))
      .exec("CREATE TRIGGER refuse_doc BEFORE INSERT ON agent_docs BEGIN SELECT RAISE(ABORT, 'refused'); END");
  pass();
  EXPECT_TRUE(docs().empty());
  EXPECT_EQ(assets().size(), 2u);
  for (const auto& m : told_) EXPECT_FALSE(m.get<pm::AgentDocUpserted>());
  const auto info = logs_->with("knowledge: imported this node's existing agent setup into Agent Docs");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("saved=2"), std::string::npos) << info[0];
  EXPECT_TRUE(imported());
}

TEST_F(FirstRunImport, AStoreThatCannotBeReadLeavesItUnrecordedForTheNextPass) {
  // A project's asset whose stored record no longer reads: listing the assets fails.
  const Uuid project = *Uuid::parse("00000000-0000-4000-8000-000000000042");
  auto asset = validate_agent_asset({.scope = {AgentDocScope::Project{project}}, .kind = AgentAssetKind::Command, .name = "mine",
                                     .files = {{"mine.md", "Mine.\n", false, false}}, .providers = {"claude"}});
  ASSERT_TRUE(asset) << asset.error().to_string();
  ASSERT_TRUE(db::save_agent_asset(*services_.db, *asset));
  db::testing::RawDb(dir_.file("data.sqlite3")).exec(R"(UPDATE agent_assets SET record = '{"name":"mine"}')");
  pass();
  pass();
  EXPECT_EQ(logs_->with("knowledge: first-run import check failed").size(), 2u);
  EXPECT_FALSE(imported());
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(told_.empty());
}

}  // namespace
}  // namespace wendro::knowledge
