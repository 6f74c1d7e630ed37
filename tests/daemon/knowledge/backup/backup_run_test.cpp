// The back-up run and the back-up requests: the settings refused in order, a forced run always
// backing up, the automatic run's hour and fingerprint rules, the state a failure leaves, the
// S3 and git targets end to end (versions listed newest first, one restored).

#include "daemon/knowledge/backup/backup_run.hpp"

#include <cstdlib>

#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/backup/s3_backup.hpp"
#include "util/json/parser.hpp"
#include "daemon/knowledge/requests/backups.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "util/platform/programs/command_run.hpp"
#include "util/text/ascii.hpp"

namespace wendro::knowledge {
namespace {

namespace fs = std::filesystem;
namespace sm = server_message;

TEST(BackupSettingsCheck, RefusalsInOrder) {
  auto settings = [](std::optional<std::string> dir, std::optional<std::string> remote, std::uint32_t keep) {
    return BackupSettings{.target = BackupTarget::Git, .git_dir = dir, .git_remote = remote, .keep_versions = keep};
  };
  const std::pair<BackupSettings, const char*> cases[] = {
      {settings("", "", 1000), ""},
      {settings("/abs", "git@host:o/r.git", 1), ""},
      {settings("relative", "-x", 0), "the git backup directory must be an absolute path"},
      {settings("/abs", "--upload-pack=x", 5), "invalid git remote"},
      {settings("/abs", "two words", 5), "invalid git remote"},
      {settings("/abs", "tab\there", 5), "invalid git remote"},
      {settings("/abs", "nbsp\xc2\xa0here", 5), "invalid git remote"},
      {settings(std::nullopt, std::nullopt, 0), "keep between 1 and 1000 versions"},
      {settings(std::nullopt, std::nullopt, 1001), "keep between 1 and 1000 versions"},
  };
  for (const auto& [s, error] : cases) EXPECT_EQ(validate_backup_settings(s).value_or(""), error) << error;
}

class KnowledgeBackupRun : public testing::KnowledgeFixture {
 protected:
  void SetUp() override {
    KnowledgeFixture::SetUp();
    setup_check_registry().clear();
    auto v = vault("v", dir_.path() / "vault");
    v.enabled = true;
    v.bucket = "b";
    v.endpoint = s3_.endpoint();
    v.access_key = "AK";
    v.secret_key = "SK";
    auto c = config();
    c.vaults = {v};
    c.knowledge.backup = BackupSettings{.target = BackupTarget::S3, .keep_versions = 2};
    set_config(std::move(c));
  }
  void TearDown() override { setup_check_registry().clear(); }
  void set_target(BackupSettings settings) {
    auto c = config();
    c.knowledge.backup = std::move(settings);
    set_config(std::move(c));
  }
  void save_lesson(std::string body) {
    ASSERT_TRUE(db::upsert_knowledge(*services_.db, *json::parse(fmt::format(
        R"({{"id":"00000000-0000-4000-8000-000000000001","kind":"lesson","status":"approved","name":"n","body":"{}","created_at":"2026-01-01T00:00:00Z","updated_at":"{}"}})",
        body, now_.to_rfc3339()))));
  }
  std::vector<std::string> snapshots() {
    std::vector<std::string> out;
    for (const auto& [key, body] : s3_.objects())
      if (key.starts_with(".wendro-backup/snapshot-")) out.push_back(key);
    return out;
  }
  void later(std::int64_t seconds) { now_ = Timestamp(now_.seconds() + seconds, now_.nanos()); }
  std::optional<std::string> backup(bool force) { return run(run_knowledge_backup(services_, force)); }

  object_store::testing::FakeS3 s3_{"b", "AK", "SK"};
};

TEST_F(KnowledgeBackupRun, AForcedRunAlwaysBacksUpAndPruningKeepsTheNewest) {
  s3_.put_object(".wendro-backup/x/y", "foreign");
  for (int i = 0; i < 3; ++i) {
    save_lesson("v" + std::to_string(i));
    EXPECT_EQ(backup(true), std::nullopt);
    later(1);
  }
  EXPECT_EQ(snapshots(), (std::vector<std::string>{".wendro-backup/snapshot-20260109T093001Z.json",
                                                   ".wendro-backup/snapshot-20260109T093002Z.json"}));
  EXPECT_EQ(s3_.objects().at(".wendro-backup/x/y"), "foreign");
  EXPECT_EQ(backup(true), std::nullopt);  // unchanged knowledge, still backed up
  EXPECT_EQ(snapshots().back(), ".wendro-backup/snapshot-20260109T093003Z.json");

  auto listed = run(list_backup_versions(services_));
  const auto* versions = listed.get<sm::BackupVersions>();
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->versions.size(), 2u);
  EXPECT_EQ(versions->versions[0].id, "snapshot-20260109T093003Z.json");  // newest first
  auto restored = run(restore_backup_version(services_, versions->versions[1].id));
  ASSERT_TRUE(restored.get<sm::KnowledgeRestored>()) << to_json(restored);
  EXPECT_EQ(restored.get<sm::KnowledgeRestored>()->records.value, 1u);
  for (const char* bad : {".hidden.json", "x/snapshot-20260109T093003Z.json", "a\\b"}) {
    auto refused = run(restore_backup_version(services_, bad));
    EXPECT_TRUE(refused.get<sm::KnowledgeError>()) << bad;
  }
}

TEST_F(KnowledgeBackupRun, TheAutomaticRunWaitsAnHourAndSkipsAnUnchangedSnapshot) {
  save_lesson("one");
  EXPECT_EQ(backup(false), std::nullopt);
  EXPECT_EQ(snapshots().size(), 1u);
  const auto first = setup_check_registry().backup().last_backup_at;
  save_lesson("two");
  later(1800);
  EXPECT_EQ(backup(false), std::nullopt);
  EXPECT_EQ(snapshots().size(), 1u);  // within the hour
  later(1799);
  EXPECT_EQ(backup(false), std::nullopt);
  EXPECT_EQ(snapshots().size(), 1u);  // 3599 s
  later(1);
  EXPECT_EQ(backup(false), std::nullopt);
  EXPECT_EQ(snapshots().size(), 2u);
  const auto second = setup_check_registry().backup().last_backup_at;
  EXPECT_NE(first, second);
  later(3700);
  EXPECT_EQ(backup(false), std::nullopt);  // an hour on, nothing changed: nothing written
  EXPECT_EQ(snapshots().size(), 2u);
  EXPECT_EQ(setup_check_registry().backup().last_backup_at, second);
}

TEST_F(KnowledgeBackupRun, RefusalsLeaveTheStateAndFailuresAreRecorded) {
  set_target({.target = BackupTarget::Cloud});
  EXPECT_EQ(backup(false), std::nullopt);
  EXPECT_EQ(backup(true), std::string(kCloudRefusal));
  set_target({.target = BackupTarget::Off});
  EXPECT_EQ(backup(true), std::string(kOffRefusal));
  EXPECT_FALSE(setup_check_registry().backup().last_backup_error);

  set_target({.target = BackupTarget::S3, .keep_versions = 2});
  s3_.fail_next(1, 500);
  auto failed = backup(true);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("S3 put .wendro-backup/snapshot-")) << *failed;
  EXPECT_EQ(setup_check_registry().backup().last_backup_error, failed);
  EXPECT_FALSE(setup_check_registry().backup().last_backup_at);

  auto c = config();
  c.vaults.front().enabled = false;
  set_config(std::move(c));
  EXPECT_EQ(backup(true), std::string(kNoSyncedVault));
  EXPECT_EQ(setup_check_registry().backup().last_backup_error, failed);  // untouched

  auto saved = run(save_backup_settings(services_, {.target = BackupTarget::S3, .keep_versions = 3}));
  ASSERT_TRUE(saved.get<sm::AiSetup>()) << to_json(saved);
  EXPECT_FALSE(saved.get<sm::AiSetup>()->status.last_backup_error);
  EXPECT_EQ(config().knowledge.backup.keep_versions, 3u);
  auto refused = run(save_backup_settings(services_, {.target = BackupTarget::Git, .git_remote = "-x", .keep_versions = 3}));
  ASSERT_TRUE(refused.get<sm::KnowledgeError>());
  EXPECT_EQ(refused.get<sm::KnowledgeError>()->message, "invalid git remote");
  EXPECT_EQ(config().knowledge.backup.keep_versions, 3u);
}

std::string git_out(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", folder.string()});
  auto ran = platform::run_command_with_timeout("git", args, {}, std::chrono::seconds(60));
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().to_string());
  return ran ? std::string(text::trim_space(ran->out)) : std::string();
}

TEST_F(KnowledgeBackupRun, TheGitTargetCommitsPushesListsAndRestores) {
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
  const fs::path remote = dir_.path() / "remote.git";
  fs::create_directories(remote);
  git_out(remote, {"init", "-q", "--bare"});
  const fs::path folder = dir_.path() / "backup";
  set_target({.target = BackupTarget::Git, .git_dir = folder.string(), .git_remote = remote.string(), .keep_versions = 30});
  save_lesson("one");
  EXPECT_EQ(backup(true), std::nullopt);
  EXPECT_EQ(git_out(remote, {"log", "--format=%s"}), "Wendro knowledge backup");
  later(5);
  EXPECT_EQ(backup(true), std::nullopt);  // unchanged: no second commit
  EXPECT_EQ(git_out(remote, {"rev-list", "--count", "HEAD"}), "1");

  auto listed = run(list_backup_versions(services_));
  ASSERT_TRUE(listed.get<sm::BackupVersions>()) << to_json(listed);
  ASSERT_EQ(listed.get<sm::BackupVersions>()->versions.size(), 1u);
  auto restored = run(restore_backup_version(services_, listed.get<sm::BackupVersions>()->versions[0].id));
  ASSERT_TRUE(restored.get<sm::KnowledgeRestored>()) << to_json(restored);
  EXPECT_EQ(run(restore_backup_version(services_, "HEAD~1")).get<sm::KnowledgeError>()->message, "invalid backup version id");

  set_target({.target = BackupTarget::Git, .git_dir = "/etc/wendro-backup", .keep_versions = 30});
  auto outside = backup(true);
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->starts_with("the git backup directory must lie in the home folder of ")) << *outside;
  EXPECT_FALSE(fs::exists("/etc/wendro-backup"));
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace wendro::knowledge
