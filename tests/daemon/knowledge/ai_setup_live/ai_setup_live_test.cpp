// AI set-up through a real daemon whose account home holds Claude Code's, Gemini CLI's and
// Codex's folders and a git clone with an origin: the hooks written beside the user's own and
// taken out again, memory mirrored with a secret refused, lessons put into the managed block,
// the instruction file taken into Agent Docs on the first pass, an edit of it carried to
// another tool, and the files it cannot read as it must left alone and reported.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/git/repo_identity.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/programs/command_run.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"ai setup test"})";

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class AiSetupLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    for (const char* tool : {".claude", ".gemini", ".codex"}) fs::create_directories(root_ / tool);
    put(settings_, R"({"theme":"dark","hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo mine"}]}]}})");
    put(root_ / ".claude" / "CLAUDE.md", "# My notes\n\nKeep this.\n");
    clone_ = root_ / "src" / "widgets";
    fs::create_directories(clone_);
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"},
                                          std::vector<std::string>{"remote", "add", "origin", "https://github.com/acme/widgets.git"}}) {
      args.insert(args.begin(), {"-C", clone_.string()});
      auto ran = platform::run_command_with_timeout("git", args, {}, std::chrono::seconds(30));
      ASSERT_TRUE(ran && ran->status.success());
    }
    project_ = root_ / ".claude" / "projects" / "-src-widgets";
    put(project_ / "t.jsonl", R"({"type":"summary"})" "\n" R"({"cwd":")" + clone_.string() + R"(","type":"user"})" "\n");
    if (evidence_)
      std::ofstream(config_, std::ios::app) << "\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n"
                                               "[cluster_features.overrides]\n\"factory.evidence\" = true\n";
    start(0);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  json::Value ask(const std::string& request, std::string_view type) {
    c_->send_text(request);
    auto text = c_->next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // key -> (state, detail) of the status's rows.
  std::map<std::string, std::pair<std::string, std::string>> fix(bool enabled) {
    auto reply = ask(std::string(R"({"type":"fix_ai_setup","enabled":)") + (enabled ? "true" : "false") + "}", "ai_setup");
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const auto& row : reply.find("status")->find("checks")->as_array()) {
      const json::Value* detail = row.find("detail");
      rows[row.find("key")->as_string()] = {row.find("state")->as_string(),
                                            detail && detail->is_string() ? detail->as_string() : ""};
    }
    return rows;
  }
  std::string save(const std::string& entry, std::string_view type) {
    return json::to_compact(ask(R"({"type":"save_knowledge","entry":)" + entry + "}", type));
  }
  static std::string entry_json(std::string_view kind, std::string_view name, std::string_view body,
                                std::string_view extra = "") {
    return fmt::format(R"({{"id":"{}","kind":"{}","status":"approved",{}"name":"{}","body":"{}","applies_to":{{}},)"
                       R"("deleted":false,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})",
                       Uuid::v4().to_string(), kind, extra, name, body);
  }

  fs::path settings_ = root_ / ".claude" / "settings.json";
  fs::path clone_, project_;
  std::unique_ptr<WsClient> c_;
  bool evidence_ = false;  // the factory's evidence feature on
};

class AiSetupEvidenceLive : public AiSetupLive {
 protected:
  AiSetupEvidenceLive() { evidence_ = true; }
};

TEST_F(AiSetupLive, HooksAreWrittenBesideTheUsersOnceAndTakenOutAgain) {
  auto rows = fix(true);
  EXPECT_EQ(rows["attention:claude"].first, "ok") << rows["attention:claude"].second;
  EXPECT_EQ(rows["attention:gemini"].first, "ok") << rows["attention:gemini"].second;
  EXPECT_EQ(rows["attention:copilot"].first, "not_applicable");
  EXPECT_EQ(rows["attention:opencode"].first, "not_applicable");
  EXPECT_EQ(rows["attention:codex"].first, "ok");

  const std::string client = (fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro").lexically_normal().string();
  auto doc = *json::parse(slurp(settings_));
  EXPECT_EQ(doc.find("theme")->as_string(), "dark");
  std::size_t ours = 0, mine = 0;
  for (const auto& event : doc.find("hooks")->as_object())
    for (const auto& group : event.value.as_array())
      for (const auto& hook : group.find("hooks")->as_array()) {
        const std::string& command = hook.find("command")->as_string();
        mine += command == "echo mine";
        if (command.find("internal notify-state") == std::string::npos) continue;
        ++ours;
        EXPECT_TRUE(command.starts_with("'/")) << command;
        EXPECT_TRUE(fs::equivalent(command.substr(1, command.find('\'', 1) - 1), client)) << command;
      }
  EXPECT_EQ(ours, 13u);
  EXPECT_EQ(mine, 1u);
  struct stat meta {};
  ASSERT_EQ(::stat(settings_.c_str(), &meta), 0);
  EXPECT_EQ(meta.st_mode & 0777, 0600u);
  EXPECT_EQ(meta.st_uid, ::geteuid());

  const auto inode = meta.st_ino;
  const auto mtime = fs::last_write_time(settings_);
  fix(true);
  ASSERT_EQ(::stat(settings_.c_str(), &meta), 0);
  EXPECT_EQ(meta.st_ino, inode);
  EXPECT_EQ(fs::last_write_time(settings_), mtime);

  rows = fix(false);
  EXPECT_EQ(rows["attention:claude"].first, "disabled");
  EXPECT_EQ(rows["approvals:claude"].first, "disabled");
  doc = *json::parse(slurp(settings_));
  EXPECT_EQ(json::to_compact(*doc.find("hooks")), R"({"Stop":[{"hooks":[{"command":"echo mine","type":"command"}]}]})");
}

TEST_F(AiSetupLive, TheFirstPassImportsTheInstructionsAndRecordsItInTheConfiguration) {
  fix(true);
  auto docs = ask(R"({"type":"list_agent_docs"})", "agent_docs");
  const auto& list = docs.find("docs")->as_array();
  ASSERT_EQ(list.size(), 1u) << json::to_compact(docs);
  EXPECT_EQ(list[0].find("shared")->as_string(), "# My notes\n\nKeep this.\n");
  EXPECT_NE(slurp(config_).find("imported = true"), std::string::npos) << slurp(config_);
}

TEST_F(AiSetupLive, AnInstructionFileEditedInOneToolReachesTheOthersThroughAgentDocs) {
  // The imported document gets Codex as a second target, whose file already holds its text.
  fix(true);
  auto listed = ask(R"({"type":"list_agent_docs"})", "agent_docs");
  json::Value doc = listed.find("docs")->as_array().at(0);
  json::Value codex_target = doc.find("targets")->as_array().at(0);
  for (auto& m : codex_target.as_object())
    if (m.key == "key") m.value = json::Value("codex");
  for (auto& m : doc.as_object())
    if (m.key == "targets") m.value.as_array().push_back(std::move(codex_target));
  ask(R"({"type":"save_agent_doc","doc":)" + json::to_compact(doc) + "}", "agent_doc_saved");
  const fs::path codex = root_ / ".codex" / "AGENTS.md";
  put(codex, "# My notes\n\nKeep this.\n");
  auto rows = fix(true);
  EXPECT_EQ(rows["agent_sync"], (std::pair<std::string, std::string>{"ok", "0 items tracked"}));

  // Edited a minute ago: settled, so the next pass takes it in.
  const fs::path claude = root_ / ".claude" / "CLAUDE.md";
  std::string text = slurp(claude);
  text.replace(text.find("Keep this."), 10, "Keep this, and more.");
  put(claude, text);
  fs::last_write_time(claude, fs::file_time_type::clock::now() - 60s);
  rows = fix(true);
  EXPECT_EQ(rows["agent_sync"].first, "ok") << rows["agent_sync"].second;
  EXPECT_EQ(rows["agent_sync"].second, "0 items tracked; captured: global instructions (from Claude Code); 1 files written");
  EXPECT_NE(slurp(codex).find("# My notes\n\nKeep this, and more.\n"), std::string::npos) << slurp(codex);
  auto docs = ask(R"({"type":"list_agent_docs"})", "agent_docs");
  EXPECT_EQ(docs.find("docs")->as_array().at(0).find("shared")->as_string(), "# My notes\n\nKeep this, and more.\n");
}

TEST_F(AiSetupLive, MemoryIsMirroredWithoutSecretsAndLessonsFillTheManagedBlock) {
  put(project_ / "memory" / "topic.md", "Use the staging database for tests.\n");
  put(project_ / "memory" / "secret.md", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  const std::string repo = daemon::git::origin_repo_key(clone_).value_or("(none)");
  save(entry_json("memory", "saved.md", "Saved elsewhere.", R"("repo":")" + repo + R"(",)"), "knowledge_saved");
  save(entry_json("lesson", "Tests", "run them first"), "knowledge_saved");

  auto rows = fix(true);
  EXPECT_EQ(rows["memory"].first, "ok") << rows["memory"].second;
  EXPECT_NE(rows["memory"].second.find("not synced (looks like a secret): " + (project_ / "memory" / "secret.md").string()),
            std::string::npos)
      << rows["memory"].second;
  auto listed = json::to_compact(ask(R"({"type":"list_knowledge","kind":"memory"})", "knowledge_entries"));
  EXPECT_NE(listed.find(memory_entry_id(repo, "topic.md").to_string()), std::string::npos) << listed;
  EXPECT_EQ(listed.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(slurp(project_ / "memory" / "saved.md"), "Saved elsewhere.");
  EXPECT_NE(slurp(project_ / "memory" / "MEMORY.md").find("- [saved](saved.md)"), std::string::npos);

  for (const fs::path& file : {root_ / ".claude" / "CLAUDE.md", root_ / ".codex" / "AGENTS.md"}) {
    const std::string text = slurp(file);
    const auto start = text.find("<!-- wendro:knowledge:start -->");
    ASSERT_NE(start, std::string::npos) << file;
    EXPECT_EQ(text.find("<!-- wendro:knowledge:start -->", start + 1), std::string::npos);
    EXPECT_NE(text.find("- **Tests**: run them first\n<!-- wendro:knowledge:end -->"), std::string::npos) << text;
  }
  EXPECT_TRUE(slurp(root_ / ".claude" / "CLAUDE.md").starts_with("# My notes\n\nKeep this.\n\n<!-- wendro:knowledge:start"));

  for (const std::string& body : {std::string("token ghp_abcdefghijklmnop"), "the admin token " + kToken}) {
    auto refused = ask(R"({"type":"save_knowledge","entry":)" + entry_json("lesson", "Leak", body) + "}", "knowledge_error");
    EXPECT_EQ(refused.find("message")->as_string(), "this looks like it contains a secret; Wendro will not replicate it");
  }
}

// Each file the set-up cannot read as it must stays byte for byte, and its rows say why.
TEST_F(AiSetupLive, MalformedToolFilesAreLeftAsTheyAreAndReportedInTheStatus) {
  fix(true);  // after the start's own pass, which would write over what is put here
  ::wendro::platform::testing::TempDir outside;
  const fs::path linked = outside.path() / "settings.json";
  put(linked, "{}");
  const fs::path gemini = root_ / ".gemini" / "settings.json";
  fs::remove(gemini);
  fs::create_symlink(linked, gemini);
  const fs::path claude_md = root_ / ".claude" / "CLAUDE.md", codex = root_ / ".codex" / "config.toml";
  const std::string not_json = "{not json", twice = "a = 1\na = 2\n", open_block = "mine\n<!-- wendro:knowledge:start -->\nold\n";
  put(settings_, not_json);
  put(codex, twice);
  put(claude_md, open_block);
  const std::string link_detail = gemini.string() + " is a symbolic link to " + linked.string() + ", and Wendro does not write through this link";
  struct Case {
    std::string key, detail_start;
  } cases[] = {
      {"attention:claude", "cannot parse: "}, {"approvals:claude", "cannot parse: "}, {"scroll:claude", "cannot parse: "},
      {"mcp:codex", "cannot parse: duplicate key `a`"}, {"block:claude", claude_md.string() + " has a Wendro knowledge start marker without its end marker"},
      {"attention:gemini", link_detail}, {"mcp:gemini", link_detail},
  };
  for (int pass = 0; pass < 2; ++pass) {
    auto rows = fix(true);
    for (const auto& c : cases) {
      EXPECT_EQ(rows[c.key].first, "error") << c.key;
      EXPECT_TRUE(rows[c.key].second.starts_with(c.detail_start)) << c.key << ": " << rows[c.key].second;
    }
    EXPECT_EQ(slurp(settings_), not_json);
    EXPECT_EQ(slurp(codex), twice);
    EXPECT_EQ(slurp(claude_md), open_block);
    EXPECT_TRUE(fs::is_symlink(gemini));
    EXPECT_EQ(slurp(linked), "{}");
  }
}

// The factory's capture row shows only with its evidence feature on; a node that runs no
// factory project has no account to probe.
TEST_F(AiSetupLive, NoFactoryCaptureRowWithoutTheEvidenceFeature) { EXPECT_FALSE(fix(true).contains("factory_capture")); }

TEST_F(AiSetupEvidenceLive, TheFactoryCaptureRowComesBeforeTheAgentPrograms) {
  auto reply = ask(R"({"type":"get_ai_setup"})", "ai_setup");
  std::vector<std::string> keys;
  for (const auto& row : reply.find("status")->find("checks")->as_array()) keys.push_back(row.find("key")->as_string());
  const auto at = std::ranges::find(keys, "factory_capture");
  ASSERT_NE(at, keys.end()) << json::to_compact(reply);
  for (auto later = at + 1; later != keys.end(); ++later) EXPECT_TRUE(later->starts_with("cli:")) << *later;
  EXPECT_EQ(fix(true)["factory_capture"], (std::pair<std::string, std::string>{"ok", ""}));
}

}  // namespace
}  // namespace wendro::daemon::process_test
