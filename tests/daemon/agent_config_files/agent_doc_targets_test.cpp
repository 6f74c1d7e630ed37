// An agent document applied to one account's coding tools: each target's state against what the
// system last wrote, the refusals without overwrite, adoption of a file that already matches, two
// tools sharing one real file, targets that cannot be written here, and the knowledge block kept;
// the texts the import takes from the discovered files.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/agent_config_files/setup_import.hpp"
#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "daemon/small_operations/knowledge_block.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class DocHome : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("agent-docs-" + Uuid::v4().to_string());
    home_ = root_ / "home";
    fs::create_directories(home_ / ".claude");
    fs::create_directories(home_ / ".codex");
    auto opened = db::open_database(root_ / "data.sqlite3");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
    env_.context = {.node_id = Uuid::v4(), .node = "box", .os = AgentOs::Linux, .arch = "x86_64", .user = "ann", .home = home_.string(),
                    .shell = "/bin/sh", .vars = {}};
    env_.home = home_;
  }
  void TearDown() override { fs::remove_all(root_); }

  AgentDocTarget target(std::string key, AgentDocTargetMode mode = AgentDocTargetMode::Shared, std::string content = "") const {
    return {.key = std::move(key), .mode = mode, .content = std::move(content), .enabled = true, .applies_to = {}};
  }
  AgentDocRecord doc(std::vector<AgentDocTarget> targets, std::string shared = "Be brief. Home: {{wendro:home}}\n") const {
    return {.id = Uuid::v4(), .scope = {AgentDocScope::User{}}, .shared = std::move(shared), .targets = std::move(targets),
            .created_at = {}, .updated_at = {}};
  }
  std::map<std::string, AgentDocTargetStatus> statuses(const AgentDocRecord& d) {
    std::map<std::string, AgentDocTargetStatus> out;
    for (auto& s : list_agent_doc_statuses(*db_, env_, d)) out.emplace(s.key, std::move(s));
    return out;
  }

  fs::path root_, home_;
  std::shared_ptr<db::Database> db_;
  AgentFileEnv env_;
};

TEST_F(DocHome, TargetsThatCannotBeWrittenHereSayWhy) {
  auto windows_only = target("claude");
  windows_only.applies_to.os = {AgentOs::Windows, AgentOs::Macos};
  auto d = doc({windows_only, target("gemini"), target("windsurf"), target("emacs"), target("codex", AgentDocTargetMode::Custom, "{{wendro:nope}}")});
  auto s = statuses(d);
  EXPECT_EQ(s["claude"].state, AgentFileState::NotApplicable);
  EXPECT_EQ(s["claude"].detail, "limited to windows, macos");
  EXPECT_EQ(s["gemini"].state, AgentFileState::NotInstalled);
  EXPECT_EQ(s["gemini"].detail, "Gemini CLI is not set up for this user");
  EXPECT_EQ(s["windsurf"].state, AgentFileState::Unsupported);
  EXPECT_EQ(s["windsurf"].detail, "Windsurf has no instruction file in this scope");
  EXPECT_EQ(s["emacs"].detail, "unknown tool");
  EXPECT_EQ(s["codex"].state, AgentFileState::RenderError);
  EXPECT_EQ(s["codex"].detail, "line 1: unknown variable 'nope'");

  // A bulk apply says nothing of what cannot be written here; naming a tool reports it.
  auto bulk = apply_agent_doc_targets(*db_, env_, d, std::nullopt, false);
  ASSERT_EQ(bulk.size(), 1u);
  EXPECT_EQ(bulk[0].provider, "codex");
  auto named = apply_agent_doc_targets(*db_, env_, d, std::vector<std::string>{"gemini"}, false);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].error, "Gemini CLI is not set up for this user");
  EXPECT_TRUE(apply_agent_doc_targets(*db_, env_, d, std::vector<std::string>{}, false).empty());

  // An empty render is never written.
  auto empty = doc({target("claude")}, "");
  EXPECT_EQ(statuses(empty)["claude"].apply_blocked_reason,
            "Agent Docs has no instructions for Claude Code on this node; nothing written (Wendro never writes an empty instruction file)");
  apply_agent_doc_targets(*db_, env_, empty, std::nullopt, true);
  EXPECT_FALSE(fs::exists(home_ / ".claude" / "CLAUDE.md"));
}

TEST_F(DocHome, WrittenEditedAdoptedAndOverwritten) {
  const auto file = home_ / ".claude" / "CLAUDE.md";
  const std::string expected = "Be brief. Home: " + home_.string() + "\n";
  auto d = doc({target("claude")});
  EXPECT_EQ(statuses(d)["claude"].state, AgentFileState::Missing);
  auto applied = apply_agent_doc_targets(*db_, env_, d, std::nullopt, false);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_TRUE(applied[0].written) << applied[0].error.value_or("");
  EXPECT_EQ(slurp(file), expected);
  EXPECT_EQ(statuses(d)["claude"].state, AgentFileState::InSync);

  // The source changed and nobody touched the file: outdated, written without overwrite.
  auto changed = doc({target("claude")}, "Be briefer.\n");
  EXPECT_EQ(statuses(changed)["claude"].state, AgentFileState::Outdated);
  EXPECT_TRUE(apply_agent_doc_targets(*db_, env_, changed, std::nullopt, false)[0].written);

  // Edited by a person: refused without overwrite, replaced with it.
  write(file, "my own words\n");
  EXPECT_EQ(statuses(changed)["claude"].state, AgentFileState::LocalEdit);
  auto refused = apply_agent_doc_targets(*db_, env_, changed, std::nullopt, false);
  EXPECT_EQ(refused[0].error, "edited on the node since Wendro wrote it; overwrite to replace");
  EXPECT_EQ(slurp(file), "my own words\n");
  EXPECT_TRUE(apply_agent_doc_targets(*db_, env_, changed, std::nullopt, true)[0].written);
  EXPECT_EQ(slurp(file), "Be briefer.\n");

  // A file written by hand: diverged when it differs, adopted when it matches.
  const auto agents = home_ / ".codex" / "AGENTS.md";
  auto codex = doc({target("codex")}, "Same text.\n");
  write(agents, "other\n");
  EXPECT_EQ(statuses(codex)["codex"].state, AgentFileState::Diverged);
  EXPECT_EQ(apply_agent_doc_targets(*db_, env_, codex, std::nullopt, false)[0].error,
            "differs and was not written by Wendro; overwrite to replace");
  write(agents, "Same text.\n");
  auto adopted = apply_agent_doc_targets(*db_, env_, codex, std::nullopt, false);
  EXPECT_FALSE(adopted[0].written);
  EXPECT_FALSE(adopted[0].error);
  EXPECT_TRUE(db::load_applied_hash(*db_, "user", "ann", agents.string()).value());
}

TEST_F(DocHome, OneRealFileForTwoToolsAndTheKnowledgeBlock) {
  const auto claude = home_ / ".claude" / "CLAUDE.md";
  write(claude, "");
  fs::create_symlink(claude, home_ / ".codex" / "AGENTS.md");
  auto same = doc({target("claude"), target("codex")});
  auto s = statuses(same);
  EXPECT_FALSE(s["codex"].apply_blocked_reason) << *s["codex"].apply_blocked_reason;
  EXPECT_EQ(s["codex"].symlink_target, claude.string());
  auto different = doc({target("claude"), target("codex", AgentDocTargetMode::Overlay, "Codex only.")});
  EXPECT_EQ(statuses(different)["codex"].apply_blocked_reason,
            "same file as Claude Code through a symbolic link, with different content; give each tool its own file or the same content");

  // A knowledge block in the file is neither compared nor lost.
  const std::string block = std::string(small_operations::kKnowledgeStart) + "\nlesson\n" + std::string(small_operations::kKnowledgeEnd);
  write(claude, "old\n\n" + block + "\n");
  auto only_claude = doc({target("claude")}, "New.\n");
  ASSERT_TRUE(apply_agent_doc_targets(*db_, env_, only_claude, std::nullopt, true)[0].written);
  EXPECT_NE(slurp(claude).find("lesson"), std::string::npos);
  EXPECT_EQ(statuses(only_claude)["claude"].state, AgentFileState::InSync);
}

TEST_F(DocHome, DiscoveryTurnsThisAccountsPathsIntoVariables) {
  write(home_ / ".claude" / "CLAUDE.md", "See " + (home_ / ".claude" / "skills").string() + " and " + (home_ / "notes").string() + "\n");
  std::map<std::string, DiscoveredAgentFile> found;
  for (auto& f : discover_instruction_files(env_)) found.emplace(f.key, std::move(f));
  EXPECT_FALSE(found.count("windsurf")) << "no instruction file in the user scope";
  ASSERT_TRUE(found.count("claude"));
  EXPECT_TRUE(found["claude"].exists);
  EXPECT_EQ(found["claude"].templated, "See {{wendro:provider_home}}/skills and {{wendro:home}}/notes\n");
  ASSERT_TRUE(found.count("codex"));
  EXPECT_FALSE(found["codex"].exists);
  EXPECT_EQ(found["codex"].abs_path, (home_ / ".codex" / "AGENTS.md").string());
}

// Whether the first import is offered, by what the store holds: the set-up job's check counts a
// deleted user asset, the plain absence check does not.
TEST_F(DocHome, TheFirstImportIsOfferedOnlyWhileNoUserScopedRecordIsStored) {
  struct Case {
    const char* what;
    bool user_scope, is_doc, deleted;
    bool needs_import, absent;
  } cases[] = {
      {"a project-scoped document", false, true, false, true, true},
      {"a project-scoped asset", false, false, false, true, true},
      {"a deleted user-scoped asset", true, false, true, false, true},
      {"a user-scoped asset", true, false, false, false, false},
      {"a user-scoped document", true, true, false, false, false},
  };
  for (const auto& k : cases) {
    auto opened = db::open_database(root_ / (Uuid::v4().to_string() + ".sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db::Database& store = **opened;
    EXPECT_EQ(agent_setup_needs_import(store).value_or(false), true) << "an empty store";
    EXPECT_EQ(user_agent_config_absent(store).value_or(false), true) << "an empty store";
    const AgentDocScope scope = k.user_scope ? AgentDocScope{AgentDocScope::User{}} : AgentDocScope{AgentDocScope::Project{Uuid::v4()}};
    if (k.is_doc) {
      AgentDocRecord d = doc({target("claude")});
      d.scope = scope;
      ASSERT_TRUE(db::upsert_agent_doc(store, db::agent_doc_row(d))) << k.what;
    } else {
      AgentAssetRecord asset{.id = Uuid::v4(), .scope = scope, .kind = AgentAssetKind::Skill, .name = "tidy",
                             .files = {{.path = "SKILL.md", .content = "Tidy up.\n"}}, .providers = {"claude"}};
      asset.deleted = k.deleted;
      ASSERT_TRUE(db::save_agent_asset(store, asset)) << k.what;
    }
    EXPECT_EQ(agent_setup_needs_import(store).value_or(!k.needs_import), k.needs_import) << k.what;
    EXPECT_EQ(user_agent_config_absent(store).value_or(!k.absent), k.absent) << k.what;
  }
}

// What the first import takes and what it leaves out, named: a secret in the instructions, a
// file two tools read through a link but as different texts, a skill holding a token.
TEST_F(DocHome, TheFirstImportLeavesOutSecretsAndLinkedFilesThatDisagree) {
  const SecretCheck secret = [](std::string_view text) {
    return text.find("-----BEGIN") != std::string_view::npos || text.find("ghp_") != std::string_view::npos;
  };
  const auto claude = home_ / ".claude" / "CLAUDE.md";
  const auto codex = home_ / ".codex" / "AGENTS.md";
  write(claude, "Be brief.\n-----BEGIN OPENSSH PRIVATE KEY-----\n");
  write(codex, "Be brief.\n");
  write(home_ / ".claude" / "skills" / "deploy" / "SKILL.md", "Use ghp_0123456789abcdefghijklmnopqrstuvwxyz\n");
  write(home_ / ".claude" / "skills" / "tidy" / "SKILL.md", "Tidy up.\n");
  auto got = discover_user_agent_config(env_, secret, Timestamp{});
  EXPECT_FALSE(got.doc) << "no document when one text holds a secret";
  EXPECT_EQ(got.skipped, (std::vector<std::string>{"global instructions", "skill deploy"}));
  ASSERT_EQ(got.assets.size(), 1u);
  EXPECT_EQ(got.assets[0].name, "tidy");

  // One file behind both tools: the same text gives one document for both; a text that reads
  // differently through each tool's folder keeps the first tool only and says why.
  fs::remove(codex);
  fs::create_symlink(claude, codex);
  write(claude, "Be brief.\n");
  got = discover_user_agent_config(env_, secret, Timestamp{});
  ASSERT_TRUE(got.doc);
  EXPECT_EQ(got.doc->targets.size(), 2u);
  write(claude, "See " + (home_ / ".claude" / "notes").string() + "\n");
  got = discover_user_agent_config(env_, secret, Timestamp{});
  ASSERT_TRUE(got.doc);
  ASSERT_EQ(got.doc->targets.size(), 1u);
  EXPECT_EQ(got.doc->targets[0].key, "claude");
  EXPECT_EQ(got.skipped[0], "same file as " + claude.string() +
                                " through a symbolic link, with different content; give each tool its own file or the same content");
}

TEST(AgentDocTargetBody, Modes) {
  auto t = [](AgentDocTargetMode mode, std::string content) {
    return AgentDocTarget{.key = "claude", .mode = mode, .content = std::move(content), .enabled = true, .applies_to = {}};
  };
  EXPECT_EQ(target_body("S\n", t(AgentDocTargetMode::Shared, "C")), "S\n");
  EXPECT_EQ(target_body("S\n", t(AgentDocTargetMode::Custom, "C")), "C");
  EXPECT_EQ(target_body("S\r\n\n", t(AgentDocTargetMode::Overlay, "\nC")), "S\n\nC");
  EXPECT_EQ(target_body("S\n", t(AgentDocTargetMode::Overlay, "")), "S");
  EXPECT_EQ(target_body("", t(AgentDocTargetMode::Overlay, "\nC\n")), "C\n");
}

TEST(AgentDocTexts, TheTemplatedFormElseTheContentEndingInOneLineFeed) {
  auto file = [](std::string key, std::optional<std::string> content, std::optional<std::string> templated = {}) {
    return DiscoveredAgentFile{.key = std::move(key), .exists = content.has_value(), .content = std::move(content),
                               .templated = std::move(templated)};
  };
  const auto texts = agent_doc_texts({file("claude", "A\r\n\r\n"), file("codex", std::nullopt),
                                      file("gemini", "in /home/u", "in {{home}}"), file("opencode", " \n\r\n"),
                                      file("copilot", ""), file("cursor", "no end")});
  const std::vector<std::pair<std::string, std::string>> expected{
      {"claude", "A\n"}, {"gemini", "in {{home}}\n"}, {"cursor", "no end\n"}};
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
