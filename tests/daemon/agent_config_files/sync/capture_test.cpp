// Edits in the tools' folders taken back into the records: an edited asset, the newer of two
// edits, deletions after their grace, new assets that become tracked or stay out, a too-large
// file, the daemon's own output never tracked again, and an edited global instruction file.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/sync/capture.hpp"
#include "daemon/agent_config_files/sync/file_checks.hpp"
#include "tests/daemon/agent_config_files/sync/sync_home.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

using testing::SyncHome;
namespace fs = std::filesystem;

class Capture : public SyncHome {
 protected:
  std::vector<AgentAssetRecord> capture(Timestamp now) {
    lists_ = {};
    std::vector<AgentAssetRecord> records;
    auto rows = db::query_scope_agent_assets(*db_, std::nullopt);
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) records.push_back(*rec::read<AgentAssetRecord>(row));
    return capture_tool_edits(*db_, ctx_, discover_agent_assets(ctx_.files), records, pending_, now, lists_);
  }
  SyncLists lists_;
  PendingDeletions pending_;
};

TEST_F(Capture, AnEditedSubAgentIsTakenWithItsOriginAndANewerStamp) {
  const auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  write_out(a);
  const auto file = home_ / ".claude/agents/helper.md";
  put(file, "Help in " + home_.string() + ".\n");
  const auto edited_at = file_modified_time(ctx_.files, file);
  auto out = capture(at(40));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].files.at(0).content, "Help in {{wendro:home}}.\n");  // the account's path as a variable
  EXPECT_GT(out[0].updated_at, a.updated_at);
  EXPECT_GE(out[0].updated_at, *edited_at);
  EXPECT_EQ(lists_.captured, std::vector<std::string>{"agent helper (from claude)"});
}

TEST_F(Capture, OfTwoEditedCopiesTheNewerWins) {
  const auto a = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude", "codex"});
  write_out(a);
  put(home_ / ".claude/skills/tidy/SKILL.md", "Claude's.\n");
  put(home_ / ".codex/skills/tidy/SKILL.md", "Codex's.\n");
  age(home_ / ".claude/skills/tidy/SKILL.md", -120);
  age(home_ / ".codex/skills/tidy/SKILL.md", -60);
  auto out = capture(at(0));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].files.at(0).content, "Codex's.\n");
  EXPECT_EQ(lists_.captured, std::vector<std::string>{"skill tidy (from codex)"});
}

TEST_F(Capture, AnEditInOpencodesFormatChangesNothing) {
  const auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"opencode"});
  write_out(a);
  put(home_ / ".config/opencode/agents/helper.md", "---\nmode: subagent\n---\nOther.\n");
  EXPECT_TRUE(capture(at(40)).empty());
  EXPECT_EQ(lists_.needs_review, std::vector<std::string>{"agent helper: edited in opencode, whose format drops fields"});
  EXPECT_EQ(reread(a).files.at(0).content, "Help.\n");
}

TEST_F(Capture, FilesGoneEverywhereAreADeletionOnlyAfterAMinute) {
  const auto a = stored(AgentAssetKind::Skill, "tidy", {text("SKILL.md", "Tidy.\n")}, {"claude", "codex"});
  write_out(a);
  fs::remove_all(home_ / ".claude/skills/tidy");
  fs::remove_all(home_ / ".codex/skills/tidy");
  EXPECT_TRUE(capture(at(0)).empty());
  EXPECT_TRUE(lists_.deleted.empty());
  EXPECT_TRUE(capture(at(59)).empty());
  auto out = capture(at(60));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].deleted);
  EXPECT_EQ(lists_.deleted, std::vector<std::string>{"skill tidy"});

  // Files back before the minute is up: the pending deletion is dropped.
  pending_.clear();
  EXPECT_TRUE(capture(at(100)).empty());
  write_out(a);
  EXPECT_TRUE(capture(at(130)).empty());
  EXPECT_TRUE(pending_.empty());
}

TEST_F(Capture, NewCopiesBecomeTrackedOnlyInAFormatThatKeepsEverything) {
  put(home_ / ".gemini/commands/ship.toml", "prompt = \"Ship it\"\n");
  put(home_ / ".claude/commands/deploy.md", "Deploy.\n");
  put(home_ / ".claude/skills/loose/notes.md", "no SKILL.md here\n");
  EXPECT_TRUE(capture(at(10)).empty());  // too fresh yet
  auto out = capture(at(40));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "deploy");
  EXPECT_EQ(out[0].kind, AgentAssetKind::Command);
  EXPECT_EQ(out[0].created_at, at(40));
  // Every tool with a user folder for commands (sorted by the record check).
  EXPECT_EQ(out[0].providers, (std::vector<std::string>{"claude", "codex", "cursor", "gemini", "opencode"}));
  EXPECT_EQ(lists_.newly_tracked, std::vector<std::string>{"command deploy"});
}

TEST_F(Capture, ANewSkillIsTrackedWithoutItsTooLargeFile) {
  put(home_ / ".claude/skills/big/SKILL.md", "Big.\n");
  put(home_ / ".claude/skills/big/blob.bin", std::string(2 * 1024 * 1024, '\x01'));
  auto out = capture(at(40));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].files.size(), 1u);
  EXPECT_EQ(out[0].files[0].path, "SKILL.md");
  EXPECT_EQ(lists_.not_synced, std::vector<std::string>{"big/blob.bin (too large)"});
}

TEST_F(Capture, ACopyThatIsTheDaemonsOwnOutputIsNeverTrackedAgain) {
  auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  write_out(a);
  ASSERT_TRUE(db::save_agent_asset(*db_, asset_tombstone(a, at(0))));
  EXPECT_TRUE(capture(at(40)).empty());
  EXPECT_TRUE(lists_.newly_tracked.empty());
  // Edited after the deletion: the user's own again.
  put(home_ / ".claude/agents/helper.md", "Mine.\n");
  age(home_ / ".claude/agents/helper.md", 5);
  auto out = capture(at(60));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].deleted);
  EXPECT_EQ(out[0].id, a.id);
  EXPECT_GT(out[0].updated_at, at(0));
}

TEST_F(Capture, ASecretStaysOutOfTheRecords) {
  const auto a = stored(AgentAssetKind::Agent, "helper", {text("helper.md", "Help.\n")}, {"claude"});
  write_out(a);
  put(home_ / ".claude/agents/helper.md", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789\n");
  EXPECT_TRUE(capture(at(40)).empty());
  EXPECT_EQ(lists_.needs_review, std::vector<std::string>{"agent helper: helper.md looks like it holds a secret"});
}

class GlobalInstructions : public SyncHome {
 protected:
  std::optional<AgentDocRecord> capture(const AgentDocRecord& doc, Timestamp now) {
    lists_ = {};
    return capture_global_instructions(*db_, ctx_, doc, list_agent_doc_statuses(*db_, ctx_.files, doc), now, lists_);
  }
  SyncLists lists_;
};

TEST_F(GlobalInstructions, AnEditedFileBecomesTheSharedTextAndIsStored) {
  const auto doc = stored_doc("Be brief.\n", {target("claude"), target("codex")});
  write_out(doc);
  put(home_ / ".claude/CLAUDE.md", "Be terse.\n");
  auto out = capture(doc, at(40));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->shared, "Be terse.\n");
  EXPECT_GT(out->updated_at, doc.updated_at);
  EXPECT_EQ(lists_.captured, std::vector<std::string>{"global instructions (from Claude Code)"});
  auto row = db::load_agent_doc(*db_, kUserAgentDocId.to_string());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(db::agent_doc_record(**row)->shared, "Be terse.\n");
}

TEST_F(GlobalInstructions, AnOverlayEditMustLeaveTheToolsOwnPart) {
  const auto doc = stored_doc("Shared.\n", {target("claude", AgentDocTargetMode::Overlay, "Claude only.\n")});
  write_out(doc);
  const auto file = home_ / ".claude/CLAUDE.md";
  ASSERT_EQ(slurp(file), "Shared.\n\nClaude only.\n");
  put(file, "Shared, edited.\n\nClaude only.\n");
  auto out = capture(doc, at(40));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->shared, "Shared, edited.");
  put(file, "Shared.\n\nClaude, edited.\n");
  EXPECT_FALSE(capture(*out, at(80)));
  EXPECT_EQ(lists_.needs_review, std::vector<std::string>{"Claude Code instructions: the edit touches the tool's own extra part"});
}

TEST_F(GlobalInstructions, ASecretOrAnUnreadableTemplateIsNotTaken) {
  ctx_.files.context.vars = {{"short", "abc"}};
  const auto doc = stored_doc("Be brief.\n", {target("claude")});
  write_out(doc);
  put(home_ / ".claude/CLAUDE.md", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  EXPECT_FALSE(capture(doc, at(40)));
  EXPECT_EQ(lists_.not_synced, std::vector<std::string>{"Claude Code instructions: looks like it holds a secret"});

  const auto conditional = stored_doc("<!-- wendro:if provider=claude -->\nA\n<!-- wendro:end -->\n", {target("claude")});
  put(home_ / ".claude/CLAUDE.md", "B\n");
  EXPECT_FALSE(capture(conditional, at(80)));
  EXPECT_EQ(lists_.needs_review, std::vector<std::string>{"Claude Code instructions: uses wendro:if blocks"});
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
