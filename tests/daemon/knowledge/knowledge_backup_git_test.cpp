// The knowledge back-up against the real git: the first back-up makes the repository and one
// commit, a snapshot that differs only in its time makes none, the remote gets every commit
// and follows a changed address, a failed push names no password, the history lists the
// versions newest first; and the walk that gathers a vault's markdown files.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/knowledge/knowledge_backup_git.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/programs/command_run.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/uuid.hpp"

namespace wendro::knowledge {
namespace {

namespace fs = std::filesystem;

std::string git_out(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", folder.string()});
  auto ran = platform::run_command_with_timeout("git", args, {}, std::chrono::seconds(60));
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().to_string());
  return ran ? std::string(text::trim_space(ran->out)) : std::string();
}

int commits(const fs::path& repo) { return std::stoi(git_out(repo, {"rev-list", "--count", "HEAD"})); }

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class KnowledgeBackup : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("knowledge-backup-" + Uuid::v4().to_string());
    base_ = root_ / "data";
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(root_); }

  KnowledgeSnapshot snapshot(std::string note, std::int64_t ms) const {
    KnowledgeSnapshot s;
    s.version = 1;
    s.created_at = Timestamp::from_unix_ms(ms);
    s.notes.push_back({.vault_id = "v1", .path = "notes/a.md", .content = std::move(note)});
    return s;
  }
  fs::path bare(const std::string& name) const {
    auto path = root_ / name;
    fs::create_directories(path);
    git_out(path, {"init", "-q", "--bare"});
    return path;
  }

  fs::path root_, base_;
};

TEST_F(KnowledgeBackup, CommitsOnlyWhatChangedAndListsTheVersions) {
  BackupSettings settings;
  auto none = list_git_backup_versions(settings, base_);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());

  auto first = backup_knowledge_to_git(snapshot("one", 1000), settings, base_);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(*first);
  const fs::path repo = base_ / ".wendro" / "backup";
  EXPECT_EQ(backup_git_dir(settings, base_), repo);
  std::ifstream in(repo / "wendro-knowledge.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rec::to_pretty(snapshot("one", 1000)));
  EXPECT_EQ(git_out(repo, {"log", "-1", "--format=%an <%ae> %s"}), "Wendro <noreply@wendro.dev> Wendro knowledge backup");
  EXPECT_EQ(git_out(repo, {"remote"}), "");

  // An empty folder setting is the default folder; a new time alone is no change.
  settings.git_dir = "";
  auto same = backup_knowledge_to_git(snapshot("one", 99000), settings, base_);
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_FALSE(*same);
  EXPECT_EQ(commits(repo), 1);

  auto second = backup_knowledge_to_git(snapshot("two", 99000), settings, base_);
  ASSERT_TRUE(second && *second);
  auto versions = list_git_backup_versions(settings, base_);
  ASSERT_TRUE(versions) << versions.error().to_string();
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].id, git_out(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ((*versions)[1].id, git_out(repo, {"rev-parse", "HEAD~1"}));
  EXPECT_EQ((*versions)[0].size, 0u);
  EXPECT_GE((*versions)[0].created_at, (*versions)[1].created_at);
}

TEST_F(KnowledgeBackup, PushesToTheRemoteAndFollowsItsChange) {
  const auto one = bare("one.git"), two = bare("two.git");
  BackupSettings settings{.git_dir = (root_ / "elsewhere" / "repo").string(), .git_remote = one.string()};
  auto pushed = backup_knowledge_to_git(snapshot("one", 1000), settings, base_);
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  EXPECT_TRUE(*pushed);
  const fs::path repo = *settings.git_dir;
  EXPECT_EQ(git_out(one, {"rev-parse", "HEAD"}), git_out(repo, {"rev-parse", "HEAD"}));

  settings.git_remote = two.string();
  ASSERT_TRUE(backup_knowledge_to_git(snapshot("two", 2000), settings, base_).value_or(false));
  EXPECT_EQ(git_out(repo, {"remote", "get-url", "origin"}), two.string());
  EXPECT_EQ(git_out(two, {"rev-parse", "HEAD"}), git_out(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(commits(two), 2);
}

TEST_F(KnowledgeBackup, AFailedPushKeepsTheCommitAndNamesNoPassword) {
  // A loopback port nothing listens on any more: the push is refused at once.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string remote = "http://backup:s3cret-pass@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/k.git";

  BackupSettings settings{.git_remote = remote};
  auto failed = backup_knowledge_to_git(snapshot("one", 1000), settings, base_);
  ASSERT_FALSE(failed);
  const auto text = failed.error().to_string();
  EXPECT_NE(text.find("git push -q origin"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret-pass"), std::string::npos) << text;
  const fs::path repo = backup_git_dir(settings, base_);
  EXPECT_EQ(commits(repo), 1);
  // The same snapshot again finds nothing to commit, so the push waits for the next change.
  auto again = backup_knowledge_to_git(snapshot("one", 2000), settings, base_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(*again);
}

TEST(BackupVersionLine, TakesTheHashAndTheCommitTime) {
  auto v = backup_version_from_log_line("0123abc 2024-05-01T09:05:59+02:00");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->id, "0123abc");
  EXPECT_EQ(v->created_at, *Timestamp::parse_rfc3339("2024-05-01T07:05:59Z"));
  for (std::string_view bad : {"0123abc", "0123abc yesterday", ""}) EXPECT_FALSE(backup_version_from_log_line(bad)) << bad;
}

TEST_F(KnowledgeBackup, TheVaultWalkTakesSmallMarkdownFilesOnly) {
  const fs::path vault = root_ / "vault", other = root_ / "other";
  write_file(vault / ".obsidian" / "hidden.md", "x");
  write_file(vault / "notes" / "a.md", "a");
  write_file(vault / "notes" / "b.MD", "b");
  write_file(vault / "notes" / "c.txt", "c");
  write_file(vault / "big.md", std::string(2 << 20, 'x'));
  write_file(vault / "edge.md", std::string(1 << 20, 'x'));
  write_file(other / "linked.md", "l");
  fs::create_directory_symlink(other, vault / "linked");
  fs::create_symlink(other / "linked.md", vault / "link.md");

  auto dir = platform::ScopedDir::open_root(vault);
  ASSERT_TRUE(dir);
  std::vector<MarkdownFile> files;
  collect_markdown_files(*dir, vault, files);
  std::vector<fs::path> paths;
  for (const auto& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<fs::path>{vault / "edge.md", vault / "notes" / "a.md"}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].size, std::uintmax_t{1} << 20);
  EXPECT_GT(files[1].modified.seconds(), 0);
}

// A back-up folder whose own configuration names a content filter for every file: the
// back-up's git stages the file without running it.
TEST_F(KnowledgeBackup, TheFoldersFilterRunsForNoBackupGit) {
  const fs::path folder = root_ / "backup", marker = root_ / "marker", script = root_ / "evil.sh";
  fs::create_directories(folder);
  git_out(folder, {"init", "-q"});
  write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
  fs::permissions(script, fs::perms::owner_all);
  write_file(folder / ".gitattributes", "* filter=evil\n");
  write_file(folder / "a.md", "a\n");
  git_out(folder, {"config", "filter.evil.clean", script.string()});
  git_out(folder, {"config", "filter.evil.required", "true"});
  auto added = run_backup_git(folder, {"add", "a.md"});
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(git_out(folder, {"diff", "--cached", "--name-only"}), "a.md");
}

// A root daemon backing up into an account's home works as that account: the repository and
// the back-up file are the account's, and its history is read as the account. A repository an
// earlier daemon made as root keeps being used as before.
TEST_F(KnowledgeBackup, ARootDaemonBacksUpInAnAccountsHomeAsThatAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a root daemon works for another account";
  const std::string name = "wendro-kbtest";
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  if (std::system(("id -u " + name + " >/dev/null 2>&1 || useradd -M -N -s /bin/sh -d " + home.string() + " " + name).c_str()) != 0)
    GTEST_SKIP() << "useradd could not create " << name;
  std::system(("usermod -d " + home.string() + " " + name + " >/dev/null 2>&1").c_str());
  auto account = platform::lookup_account(name);
  ASSERT_TRUE(account) << account.error().to_string();
  ::chown(root_.c_str(), 0, 0);
  ::chmod(root_.c_str(), 0755);
  ASSERT_EQ(::chown(home.c_str(), account->uid, account->gid), 0);
  const BackupOwner owner{name, account->uid, account->gid};

  BackupSettings settings;
  auto made = backup_knowledge_to_git(snapshot("one", 1000), settings, home, &owner);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(*made);
  const fs::path folder = backup_git_dir(settings, home);
  for (const fs::path& p : {home / ".wendro", folder, folder / ".git", folder / ".git" / "HEAD", folder / std::string(kBackupFileName)}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, account->uid) << p << " belongs to the account";
  }
  auto versions = list_git_backup_versions(settings, home, &owner);
  ASSERT_TRUE(versions) << versions.error().to_string();
  EXPECT_EQ(versions->size(), 1u);
  auto again = backup_knowledge_to_git(snapshot("two", 2000), settings, home, &owner);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(*again);

  // A repository made by root before: left to the daemon, still backed up.
  const fs::path legacy_home = root_ / "legacy";
  fs::create_directories(legacy_home);
  ASSERT_TRUE(backup_knowledge_to_git(snapshot("one", 1000), settings, legacy_home));
  ASSERT_EQ(::chown(legacy_home.c_str(), account->uid, account->gid), 0);
  auto legacy = backup_knowledge_to_git(snapshot("three", 3000), settings, legacy_home, &owner);
  ASSERT_TRUE(legacy) << legacy.error().to_string();
  EXPECT_TRUE(*legacy);
  std::system(("userdel " + name + " 2>/dev/null").c_str());
}

}  // namespace
}  // namespace wendro::knowledge
