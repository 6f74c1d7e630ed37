// The project mirror against real git and sh: the folder's branch taken in by its account, work
// clones made from it and handed to the account, the agent's commits taken back, a branch put
// into the owner's folder, and files crossing an account's folder without following links.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/factory/engine/command_output.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/publish.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;

constexpr std::string_view kAccount = "wendro-factorytest";
constexpr std::string_view kAccountHome = "/var/tmp/wendro-factorytest";

template <class T>
T await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class Mirror : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) {
      // Work in an account's folders is never root's: a regular account the test makes (and leaves).
      const std::string account(kAccount), home(kAccountHome);
      if (sh("id -u " + account + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + home + " " + account) != 0)
        GTEST_SKIP() << "useradd could not create " << account;
      ASSERT_EQ(sh("mkdir -p " + home + " && chown " + account + " " + home), 0);
    }
    auto me = ::geteuid() == 0 ? platform::lookup_account(kAccount) : platform::current_account();
    ASSERT_TRUE(me) << me.error().to_string();
    account_ = *me;
    char pattern[] = "/tmp/wendro-mirror-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
    factory_dir_ = root_ / "factory";
    // A folder name with a single quote reaches every script intact.
    folder_ = root_ / "owner's repo";
    fs::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), account_.uid, account_.gid), 0);
    ASSERT_EQ(as_account("git init -q -b main . && echo one > a.txt && git add a.txt && git -c user.name=o -c user.email=o@o commit -qm one",
                         folder_),
              0);
    auto dir = await(ensure_factory_user_dir(account_.name));
    ASSERT_TRUE(dir) << dir.error().to_string();
    user_dir_ = *dir;
    project_ = Uuid::v4();
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    if (!user_dir_.empty()) sh("rm -rf " + user_dir_.string() + "/mirror-test-*");
  }
  int as_account(const std::string& script, const fs::path& in) {
    const std::string body = "cd " + sh_quote(in.string()) + " && " + script;
    if (::geteuid() == 0) return sh("runuser -u " + account_.name + " -- sh -c " + sh_quote(body));
    return sh("sh -c " + sh_quote(body));
  }
  std::string git(const fs::path& repo, const std::string& args) { return output("git -c safe.directory='*' -C " + sh_quote(repo.string()) + " " + args); }
  Result<fs::path> mirror() { return await(folder_mirror(factory_dir_, project_, folder_.string(), "main", account_.name)); }
  WorkClone clone_at(const std::string& name) {
    return {factory_dir_, folder_mirror_path(factory_dir_, project_), user_dir_ / ("mirror-test-" + name), account_.name};
  }
  // The bundles made since this test started and left in the account's folder or the scratch
  // folder. The account's folder is shared with every run of that account on this machine (the
  // test programs that use it hold one lock): an older bundle is an earlier stopped daemon's.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const fs::path& dir : {user_dir_, factory_scratch_dir(factory_dir_)}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".bundle") continue;
        std::error_code tec;
        const auto made = fs::last_write_time(e.path(), tec);
        if (!tec && made < started_) continue;
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  const fs::file_time_type started_ = fs::file_time_type::clock::now();

  platform::Account account_;
  fs::path root_, factory_dir_, folder_, user_dir_;
  Uuid project_;
};

// Output then error, only their last bytes kept; a non-zero exit is a result, a time-out an error.
TEST(CommandRunner, OutputTailExitCodeAndTimeOut) {
  auto sh_command = [](std::string script) {
    platform::ProcessOptions c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    return c;
  };
  auto ran = await(run_with_input(sh_command("cat; printf def >&2; exit 3"), std::string("abc"), std::chrono::seconds(20)));
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(ran->text, "abcdef");
  EXPECT_EQ(ran->code, 3);
  EXPECT_FALSE(ran->success);
  auto cut = await(run_with_input(sh_command("printf 'xx\\303\\251yz'"), std::nullopt, std::chrono::seconds(20), 3));
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ(cut->text, "\xEF\xBF\xBDyz");  // the cut inside "é" shows as one replacement character
  EXPECT_TRUE(cut->success);
  auto slow = await(run_with_input(sh_command("sleep 30"), std::nullopt, std::chrono::seconds(1)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().to_string(), "timed out after 1 s");
}

TEST_F(Mirror, TakesTheFoldersBranchAndFollowsItThroughARewrite) {
  auto made = mirror();
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, factory_dir_ / "repos" / "folder" / (project_.to_string() + ".git"));
  EXPECT_EQ(git(*made, "rev-parse --is-bare-repository"), "true");
  EXPECT_EQ(git(*made, "symbolic-ref HEAD"), "refs/heads/main");
  EXPECT_EQ(git(*made, "rev-parse main"), git(folder_, "rev-parse main"));

  // A force-pushed (rewritten) branch moves the mirror's branch with it.
  ASSERT_EQ(as_account("echo two > a.txt && git -c user.name=o -c user.email=o@o commit -qa --amend -m rewritten", folder_), 0);
  auto again = mirror();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(git(*again, "rev-parse main"), git(folder_, "rev-parse main"));
  EXPECT_EQ(git(*again, "log -1 --format=%s main"), "rewritten");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Mirror, AMissingBranchNamesTheBranchFolderAndAccountAndLeavesNoBundle) {
  auto made = await(folder_mirror(factory_dir_, project_, folder_.string(), "nope", account_.name));
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().to_string(),
              AllOf(HasSubstr("could not read branch 'nope' of " + folder_.string() + " as " + account_.name)));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Mirror, AWorkCloneIsTheAccountsOwnOnItsBranch) {
  ASSERT_TRUE(mirror());
  const WorkClone work = clone_at("fresh");
  auto made = await(prepare_work_clone(work, "main", "factory/one", false, "Wendro Factory", "o'brien@example.invalid"));
  ASSERT_TRUE(made) << made.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat((work.folder / ".git" / "HEAD").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account_.uid);
  EXPECT_EQ(git(work.folder, "symbolic-ref HEAD"), "refs/heads/factory/one");
  EXPECT_EQ(git(work.folder, "rev-parse HEAD"), git(folder_, "rev-parse main"));
  EXPECT_EQ(git(work.folder, "rev-parse origin/main"), git(folder_, "rev-parse main"));
  EXPECT_EQ(git(work.folder, "config user.email"), "o'brien@example.invalid");
  EXPECT_TRUE(leftovers().empty());

  // A folder that is there already is refused before anything runs.
  auto twice = await(prepare_work_clone(work, "main", "factory/one", false, "n", "e"));
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().to_string(), HasSubstr(work.folder.string() + " already exists"));
}

TEST_F(Mirror, TheAgentsCommitsReachTheMirrorAndTheOwnersFolder) {
  ASSERT_TRUE(mirror());
  const WorkClone work = clone_at("agent");
  ASSERT_TRUE(await(prepare_work_clone(work, "main", "factory/two", false, "n", "e@e")));

  // No commits beyond the target: nothing to bundle.
  auto empty = await(take_agent_commits(work, "origin/main", "factory/two"));
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().to_string(), HasSubstr("could not bundle the agent's commits"));

  ASSERT_EQ(as_account("echo b > b.txt && git add b.txt && git commit -qm b", work.folder), 0);
  auto head = await(take_agent_commits(work, "origin/main", "factory/two"));
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(*head, git(work.folder, "rev-parse HEAD"));
  EXPECT_EQ(git(work.mirror, "rev-parse factory/two"), *head);
  EXPECT_FALSE(fs::exists(work.folder / "factory.bundle"));  // never committed by the agent's next `git add -A`

  // A rewritten branch (not a descendant of the mirror's) still moves the mirror's branch.
  ASSERT_EQ(as_account("echo c > b.txt && git commit -qa --amend -m rewritten", work.folder), 0);
  auto rewritten = await(take_agent_commits(work, "origin/main", "factory/two"));
  ASSERT_TRUE(rewritten) << rewritten.error().to_string();
  EXPECT_EQ(*rewritten, git(work.folder, "rev-parse HEAD"));

  // A later clone of the same branch starts from the mirror's copy of it.
  const WorkClone again = clone_at("again");
  ASSERT_TRUE(await(prepare_work_clone(again, "main", "factory/two", true, "n", "e@e")));
  EXPECT_EQ(git(again.folder, "rev-parse HEAD"), *rewritten);

  auto put = await(put_branch_into_folder(factory_dir_, work.mirror, account_.name, "factory/two", folder_.string()));
  ASSERT_TRUE(put) << put.error().to_string();
  EXPECT_EQ(git(folder_, "rev-parse refs/heads/factory/two"), *rewritten);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Mirror, ATargetThatMovedOnReachesTheCloneAsItsOrigin) {
  ASSERT_TRUE(mirror());
  const WorkClone work = clone_at("refresh");
  ASSERT_TRUE(await(prepare_work_clone(work, "main", "factory/three", false, "n", "e@e")));
  ASSERT_EQ(as_account("echo later > c.txt && git add c.txt && git -c user.name=o -c user.email=o@o commit -qm later", folder_), 0);
  ASSERT_TRUE(mirror());
  auto refreshed = await(refresh_clone_origin(work, "main"));
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(git(work.folder, "rev-parse origin/main"), git(folder_, "rev-parse main"));
}

TEST_F(Mirror, FilesOfAnAccountsFolderAreReadOnlyWhenTheyAreItsOwnPlainFiles) {
  const fs::path scratch = factory_scratch_dir(factory_dir_);
  ASSERT_EQ(as_account("echo mine > mirror-test-own.bundle && ln -sf /etc/shadow mirror-test-link.bundle", user_dir_), 0);
  auto own = take_file_out_of_folder(account_, user_dir_, "mirror-test-own.bundle", scratch);
  ASSERT_TRUE(own) << own.error().to_string();
  EXPECT_EQ(output("cat " + own->string()), "mine");
  EXPECT_FALSE(fs::exists(user_dir_ / "mirror-test-own.bundle")) << "taken, not copied";
  fs::remove(*own);
  // Staging alone copies and leaves the account's file where it is.
  ASSERT_EQ(as_account("echo kept > mirror-test-kept.bundle", user_dir_), 0);
  auto staged = stage_bundle_file(account_, user_dir_, "mirror-test-kept.bundle", scratch);
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(output("cat " + staged->string()), "kept");
  EXPECT_EQ(staged->extension(), ".bundle");
  EXPECT_TRUE(fs::exists(user_dir_ / "mirror-test-kept.bundle"));
  fs::remove(*staged);
  fs::remove(user_dir_ / "mirror-test-kept.bundle");

  auto link = take_file_out_of_folder(account_, user_dir_, "mirror-test-link.bundle", scratch);
  EXPECT_FALSE(link);
  EXPECT_TRUE(fs::exists("/etc/shadow")) << "only the link goes";
  // A name that climbs out of the folder is no file name.
  EXPECT_FALSE(take_file_out_of_folder(account_, user_dir_, "../x", scratch));
  if (::geteuid() == 0) {
    // A file of another owner's (a hard link to a system file looks the same) is refused.
    std::ofstream(user_dir_ / "mirror-test-root.bundle") << "root";
    auto other = take_file_out_of_folder(account_, user_dir_, "mirror-test-root.bundle", scratch);
    ASSERT_FALSE(other);
    EXPECT_THAT(other.error().to_string(), HasSubstr("is not a plain file of " + account_.name));
  }

  // A folder given as a link is refused before anything is written through it.
  const fs::path linked = root_ / "linked";
  fs::create_directory_symlink(user_dir_, linked);
  std::ofstream(root_ / "source") << "data";
  auto put = put_file_into_folder(root_ / "source", account_, linked, "mirror-test-put.bundle");
  ASSERT_FALSE(put);
  EXPECT_THAT(put.error().to_string(), HasSubstr("it is a symbolic link"));
  auto ok = put_file_into_folder(root_ / "source", account_, user_dir_, "mirror-test-put.bundle");
  ASSERT_TRUE(ok) << ok.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat((user_dir_ / "mirror-test-put.bundle").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account_.uid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_empty(scratch));

  // A hand-over's bundle an hour old was left by a daemon that stopped half way; a fresh one is
  // some call's own, and other files are not the hand-overs' at all.
  ASSERT_EQ(as_account("touch -d '2 hours ago' sync-mirror-test-old.bundle mirror-test-old.bundle && touch put-mirror-test-new.bundle", user_dir_), 0);
  ASSERT_TRUE(await(ensure_factory_user_dir(account_.name)));
  EXPECT_FALSE(fs::exists(user_dir_ / "sync-mirror-test-old.bundle"));
  EXPECT_TRUE(fs::exists(user_dir_ / "mirror-test-old.bundle"));
  EXPECT_TRUE(fs::exists(user_dir_ / "put-mirror-test-new.bundle"));
  fs::remove(user_dir_ / "put-mirror-test-new.bundle");
}

TEST_F(Mirror, ABranchsFilesAreListedAndReadFromTheMirror) {
  // A file of exactly the limit, one past it, a binary file, names with spaces and non-ASCII
  // letters, a nested folder and a submodule entry.
  ASSERT_EQ(as_account("mkdir -p '.wendro/deep/er' roles && echo rules > '.wendro/deep/er/f ü.toml' && echo p > roles/lead.md && "
                       "head -c 262144 /dev/zero | tr '\\0' a > exact.txt && head -c 262145 /dev/zero | tr '\\0' a > over.txt && "
                       "printf '\\377\\376' > bin.dat && git add -A && "
                       "git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,.wendro/sub && "
                       "git -c user.name=o -c user.email=o@o commit -qm files",
                       folder_),
            0);
  auto made = mirror();
  ASSERT_TRUE(made) << made.error().to_string();

  auto listed = await(list_branch_files(*made, "main", {".wendro", "roles/lead.md", "missing"}));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].path, ".wendro/deep/er/f ü.toml");
  EXPECT_EQ((*listed)[0].size, 6u);
  EXPECT_EQ((*listed)[1].path, "roles/lead.md");
  auto whole = await(list_branch_files(*made, "main", {}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 6u);  // every file, no submodule
  auto no_branch = await(list_branch_files(*made, "nope", {}));
  ASSERT_FALSE(no_branch);
  EXPECT_THAT(no_branch.error().to_string(), HasSubstr("git ls-tree failed: "));

  auto rules = await(read_branch_blob(*made, "main", ".wendro/deep/er/f ü.toml"));
  ASSERT_TRUE(rules && *rules) << (rules ? "absent" : rules.error().to_string());
  EXPECT_EQ((*rules)->text, "rules\n");
  EXPECT_EQ((*rules)->blob, (*listed)[0].object);
  auto exact = await(read_branch_blob(*made, "main", "exact.txt"));
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->text.size(), kBranchFileLimit);
  auto absent = await(read_branch_blob(*made, "main", "absent.txt"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  const struct {
    std::string path, error;
  } refused[] = {{"over.txt", "could not read over.txt: the file is longer than 262144 bytes"},
                 {"bin.dat", "could not read bin.dat: the file is not UTF-8 text"}};
  for (const auto& c : refused) {
    auto read = await(read_branch_blob(*made, "main", c.path));
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().to_string(), c.error);
  }
}

TEST_F(Mirror, PublishedFilesReachTheOwnersFolderOnTheirBranchOnce) {
  ASSERT_TRUE(mirror());
  FactoryProject project;
  project.source.v = FactoryProjectSource::Folder{Uuid{}, folder_.string(), std::nullopt};
  project.delivery.v = FactoryDelivery::LocalBranch{"main"};
  const WorkClone work = clone_at("publish");
  ASSERT_TRUE(await(prepare_work_clone(work, "main", "factory/rules", false, "n", "e@e")));
  // A path with spaces and a quote, a file of several megabytes through standard input, a removal.
  const std::string big(3 * 1024 * 1024, 'x');
  std::vector<FileChange> changes = {{".wendro/factory/it's rules.toml", "check = \"true\"\n"}, {"big.txt", big}, {"a.txt", std::nullopt}};
  auto published = await(publish_files(project, work, "main", "factory/rules", changes, {"Update the rules", "the project's rules"}));
  ASSERT_TRUE(published) << published.error().to_string();
  EXPECT_EQ(*published, "Committed the project's rules to factory/rules in " + folder_.string() + "; merge it into main");
  EXPECT_EQ(git(folder_, "show factory/rules:\".wendro/factory/it's rules.toml\""), "check = \"true\"");
  EXPECT_EQ(git(folder_, "cat-file -s factory/rules:big.txt"), std::to_string(big.size()));
  EXPECT_EQ(git(folder_, "ls-tree --name-only factory/rules a.txt"), "");
  EXPECT_EQ(git(folder_, "rev-parse main"), git(work.mirror, "rev-parse main"));  // the target itself is left alone

  // The content the base already holds is no change: nothing reaches the mirror.
  const WorkClone same = clone_at("same");
  ASSERT_TRUE(await(prepare_work_clone(same, "main", "factory/same", false, "n", "e@e")));
  std::vector<FileChange> unchanged = {{"a.txt", "one\n"}};
  auto again = await(publish_files(project, same, "main", "factory/same", unchanged, {"Same", "the project's rules"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "the repository already has the project's rules on main");
  EXPECT_EQ(git(work.mirror, "rev-parse --verify --quiet refs/heads/factory/same"), "");
}

}  // namespace
}  // namespace wendro::factory
