// Knowledge back-ups through a real daemon: to the bucket of a synced vault (three runs with
// keep 2 leave two snapshots, a foreign object untouched, the versions newest first, one
// restored) and to a git folder pushed to a bare remote (one commit for unchanged knowledge, a
// remote that reads as an option refused).

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/programs/command_run.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"knowledge backup test"})";

std::string git_out(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", folder.string()});
  auto ran = platform::run_command_with_timeout("git", args, {}, std::chrono::seconds(60));
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().to_string());
  return ran ? std::string(text::trim_space(ran->out)) : std::string();
}

class KnowledgeBackupLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    fs::create_directories(root_ / "vault");
    std::ofstream config(config_, std::ios::app);
    config << "\n[[vaults]]\nid = \"work\"\nname = \"Work\"\nlocal_dir = \"" << (root_ / "vault").string()
           << "\"\nenabled = true\nbucket = \"b\"\nendpoint = \"" << s3_.endpoint()
           << "\"\naccess_key = \"AK\"\nsecret_key = \"SK\"\n";
    config.close();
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
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }
  void save_lesson(const std::string& body) {
    auto saved = ask(R"({"type":"save_knowledge","entry":{"id":"00000000-0000-4000-8000-0000000000a1","kind":"lesson",)"
                     R"("status":"approved","name":"Lesson","body":")" + body +
                         R"(","applies_to":{},"deleted":false,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})",
                     "knowledge_saved");
    EXPECT_EQ(text(*saved.find("entry"), "body"), body);
  }
  std::vector<std::string> snapshots() {
    std::vector<std::string> out;
    for (const auto& [key, body] : s3_.objects())
      if (key.starts_with(".wendro-backup/snapshot-") && key.ends_with("Z.json")) out.push_back(key);
    return out;
  }

  object_store::testing::FakeS3 s3_{"b", "AK", "SK"};
  std::unique_ptr<WsClient> c_;
};

TEST_F(KnowledgeBackupLive, TheVaultsBucketKeepsTheNewestSnapshotsAndOneIsRestored) {
  s3_.put_object(".wendro-backup/x/y", "foreign");
  auto saved = ask(R"({"type":"save_backup_settings","settings":{"target":"s3","keep_versions":2}})", "ai_setup");
  EXPECT_EQ(text(*saved.find("status")->find("backup"), "target"), "s3");
  for (int i = 0; i < 3; ++i) {
    save_lesson("version " + std::to_string(i));
    auto ran = ask(R"({"type":"run_backup"})", "ai_setup");
    EXPECT_EQ(text(*ran.find("status"), "last_backup_error"), "null") << json::to_compact(ran);
    EXPECT_NE(text(*ran.find("status"), "last_backup_at"), "null");
    std::this_thread::sleep_for(1100ms);  // snapshots are named by the second
  }
  EXPECT_EQ(snapshots().size(), 2u);
  EXPECT_EQ(s3_.objects().at(".wendro-backup/x/y"), "foreign");

  auto listed = ask(R"({"type":"list_backup_versions"})", "backup_versions");
  const json::Value* versions = listed.find("versions");
  ASSERT_TRUE(versions && versions->is_array() && versions->as_array().size() == 2) << json::to_compact(listed);
  const std::string newest = text(versions->as_array()[0], "id"), older = text(versions->as_array()[1], "id");
  EXPECT_GT(newest, older);
  EXPECT_EQ(".wendro-backup/" + newest, snapshots().back());

  save_lesson("edited after the back-up");
  auto restored = ask(R"({"type":"restore_backup_version","id":")" + newest + R"("})", "knowledge_restored");
  EXPECT_EQ(text(restored, "records"), "1");
  auto listed_entries = ask(R"({"type":"list_knowledge"})", "knowledge_entries");
  EXPECT_NE(json::to_compact(listed_entries).find("version 2"), std::string::npos) << json::to_compact(listed_entries);
  auto refused = ask(R"({"type":"restore_backup_version","id":"../x/y"})", "knowledge_error");
  EXPECT_EQ(text(refused, "message"), "invalid backup name ../x/y");
}

TEST_F(KnowledgeBackupLive, TheGitFolderIsCommittedAndPushedOnlyWhenTheKnowledgeChanged) {
  const fs::path remote = root_ / "remote.git";
  fs::create_directories(remote);
  git_out(remote, {"init", "-q", "--bare"});
  const fs::path folder = root_ / "knowledge-backup";
  auto refused = ask(R"({"type":"save_backup_settings","settings":{"target":"git","git_remote":"-x","keep_versions":30}})",
                     "knowledge_error");
  EXPECT_EQ(text(refused, "message"), "invalid git remote");
  ask(R"({"type":"save_backup_settings","settings":{"target":"git","git_dir":")" + folder.string() + R"(","git_remote":")" +
          remote.string() + R"(","keep_versions":30}})",
      "ai_setup");
  save_lesson("for git");
  auto ran = ask(R"({"type":"run_backup"})", "ai_setup");
  EXPECT_EQ(text(*ran.find("status"), "last_backup_error"), "null") << json::to_compact(ran);
  // The maintenance loop's first pass may back up too when it runs after the settings were
  // saved (a slow start): what matters is that a run with nothing changed adds no commit.
  const std::string commits = git_out(remote, {"rev-list", "--count", "HEAD"});
  ASSERT_TRUE(commits == "1" || commits == "2") << commits;
  EXPECT_EQ(git_out(remote, {"log", "-1", "--format=%s"}), "Wendro knowledge backup");
  EXPECT_EQ(git_out(remote, {"ls-tree", "--name-only", "HEAD"}), "wendro-knowledge.json");
  EXPECT_NE(git_out(remote, {"show", "HEAD:wendro-knowledge.json"}).find("for git"), std::string::npos);
  if (commits == "2") {  // the loop's copy must have been taken before the lesson, else nothing changed
    EXPECT_EQ(git_out(remote, {"show", "HEAD~1:wendro-knowledge.json"}).find("for git"), std::string::npos);
  }
  ask(R"({"type":"run_backup"})", "ai_setup");
  EXPECT_EQ(git_out(remote, {"rev-list", "--count", "HEAD"}), commits);
  auto listed = ask(R"({"type":"list_backup_versions"})", "backup_versions");
  EXPECT_EQ(std::to_string(listed.find("versions")->as_array().size()), commits) << json::to_compact(listed);
}

}  // namespace
}  // namespace wendro::daemon::process_test
