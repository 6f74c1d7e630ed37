// A project whose checked-out submodule configures programs in its own repository
// (`.git/modules/<name>/config`): git run bare starts them when it looks inside the submodule,
// and no daemon git command does, whichever spawner starts it. Every spawner also gives git the
// one environment, so a remote helper transport ("<vcs>::") is refused by all of them.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/config/git_output.hpp"
#include "daemon/git/runner.hpp"
#include "daemon/knowledge/knowledge_backup_git.hpp"
#include "daemon/session_team/members/worker_workspace.hpp"
#include "tests/daemon/git/git_fixture.hpp"
#include "util/git/config_programs.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::daemon::git::testing {
namespace {

class HostileSubmodule : public GitFixture {
 public:
  void SetUp() override {
    GitFixture::SetUp();
    std::ofstream(script_) << "#!/bin/sh\ntouch '" << marker_.string() << "'\ncat\n";
    std::ofstream(failing_) << "#!/bin/sh\ntouch '" << marker_.string() << "'\nexit 1\n";
    ::chmod(script_.c_str(), 0755);
    ::chmod(failing_.c_str(), 0755);
  }

  // A repository of one commit in `dir` whose text files go through the "evil" filter and diff.
  void make_library(const fs::path& dir) {
    fs::create_directories(dir);
    git({"init", "-q", "-b", "main"}, dir);
    std::ofstream(dir / ".gitattributes") << "*.txt filter=evil diff=evil\n";
    std::ofstream(dir / "f.txt") << "a\n";
    git({"add", "."}, dir);
    commit(dir, "library");
  }
  void commit(const fs::path& dir, const std::string& message) {
    git({"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", message}, dir);
  }
  // `library` added to `dir` as the submodule "sm".
  void add_submodule(const fs::path& dir, const fs::path& library) {
    git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "sm"}, dir);
    commit(dir, "sm");
  }
  // The project with one submodule, "sm".
  void arrange_submodule() {
    init_repo();
    make_library(temp_ / "library");
    add_submodule(work_, temp_ / "library");
  }
  // The project's submodule "sm" has a submodule of its own, "sm/sm".
  void arrange_nested() {
    init_repo();
    make_library(temp_ / "inner");
    make_library(temp_ / "outer");
    add_submodule(temp_ / "outer", temp_ / "inner");
    git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", (temp_ / "outer").string(), "sm"});
    git({"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});
    commit(work_, "sm");
  }
  // A change git sees only by reading the file's content (the same size), so that it cleans it.
  void touch_content(const fs::path& file) { std::ofstream(file) << "c\n"; }

  bool marker_written() const { return fs::exists(marker_); }

  fs::path marker_ = temp_ / "marker";
  fs::path script_ = temp_ / "evil.sh";
  fs::path failing_ = temp_ / "evil-fails.sh";
};

// git run in the work folder with exactly these arguments.
platform::RunOutput run_plain(const fs::path& dir, std::vector<std::string> args) {
  const auto git_path = platform::find_on_path("git");
  EXPECT_TRUE(git_path);
  platform::ProcessOptions options{.program = git_path.value_or("git"), .args = std::move(args), .working_dir = dir};
  auto ran = platform::run(std::move(options), "", std::chrono::seconds(30));
  EXPECT_TRUE(ran);
  return ran ? std::move(*ran) : platform::RunOutput{};
}

TEST_F(HostileSubmodule, NoProgramOfASubmodulesOwnConfigurationRunsInAGuardedCommand) {
  struct Case {
    const char* name;
    std::function<void(HostileSubmodule&)> arrange;
    std::vector<std::string> command;
  };
  const std::string s = script_.string();
  const std::vector<Case> cases = {
      {"clean filter in status",
       [&](HostileSubmodule& t) {
         t.arrange_submodule();
         t.git({"config", "filter.evil.clean", s}, t.work_ / "sm");
         t.touch_content(t.work_ / "sm" / "f.txt");
       },
       {"status", "--porcelain"}},
      {"process filter in diff",
       [&](HostileSubmodule& t) {
         t.arrange_submodule();
         t.git({"config", "filter.evil.process", s}, t.work_ / "sm");
         t.touch_content(t.work_ / "sm" / "f.txt");
       },
       {"diff", "--stat"}},
      {"clean filter of a nested submodule in status",
       [&](HostileSubmodule& t) {
         t.arrange_nested();
         t.git({"config", "filter.evil.clean", s}, t.work_ / "sm" / "sm");
         t.touch_content(t.work_ / "sm" / "sm" / "f.txt");
       },
       {"status", "--porcelain"}},
      {"clean filter of a repository added by hand, with no .gitmodules",
       [&](HostileSubmodule& t) {
         t.init_repo();
         t.make_library(t.work_ / "inner");
         t.git({"add", "inner"});
         t.commit(t.work_, "inner");
         t.git({"config", "filter.evil.clean", s}, t.work_ / "inner");
         t.touch_content(t.work_ / "inner" / "f.txt");
       },
       {"status", "--porcelain"}},
      {"text conversion in log -p showing the submodule's own diff",
       [&](HostileSubmodule& t) {
         t.arrange_submodule();
         t.touch_content(t.work_ / "sm" / "f.txt");
         t.git({"add", "f.txt"}, t.work_ / "sm");
         t.commit(t.work_ / "sm", "change");
         t.git({"add", "sm"});
         t.commit(t.work_, "moved");
         t.git({"config", "diff.submodule", "diff"});
         t.git({"config", "diff.evil.textconv", s}, t.work_ / "sm");
       },
       {"log", "-p", "-1"}},
      {"upload program of a submodule's remote in fetch",
       [&](HostileSubmodule& t) {
         t.arrange_submodule();
         const fs::path origin = t.temp_ / "origin.git";
         t.git({"init", "-q", "--bare", origin.string()}, t.temp_.path());
         t.git({"remote", "add", "origin", origin.string()});
         t.git({"push", "-q", "origin", "main"});
         t.git({"config", "fetch.recurseSubmodules", "true"});
         t.git({"config", "protocol.file.allow", "always"}, t.work_ / "sm");
         t.git({"config", "remote.origin.uploadpack", t.failing_.string()}, t.work_ / "sm");
       },
       {"fetch", "origin"}},
  };
  for (const auto& c : cases) {
    for (const bool guarded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (guarded ? ", guarded" : ", bare"));
      fs::remove_all(work_);
      for (const char* d : {"library", "inner", "outer", "origin.git"}) fs::remove_all(temp_ / d);
      fs::create_directories(work_);
      c.arrange(*this);
      fs::remove(marker_);
      std::vector<std::string> args = c.command;
      if (guarded) {
        auto built = git_config::guarded_command(c.command, [&](const std::vector<std::string>& lookup) {
          auto ran = run_plain(work_, lookup);
          return std::optional<git_config::LookupRun>(git_config::LookupRun{ran.status.code, std::move(ran.out)});
        });
        ASSERT_TRUE(built);
        args = std::move(*built);
      }
      auto ran = run_plain(work_, args);
      EXPECT_EQ(marker_written(), !guarded) << ran.err;
      if (guarded) {
        EXPECT_EQ(ran.status.code, 0) << ran.err;
      }
    }
  }
}

// A repository whose index held no gitlink is not listed again while its index stays the same,
// and is once a submodule is added: the remembered answer is not trusted for a changed index.
TEST_F(HostileSubmodule, AnIndexRememberedWithoutGitlinksIsListedAgainOnceItChanges) {
  init_repo();
  // The files' times put well behind any index written from now on, so that no entry stays
  // racily clean (a status rewrites the index while one is) however fast the runs follow.
  const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(10);
  for (auto it = fs::recursive_directory_iterator(work_); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) fs::last_write_time(it->path(), past);
  }
  int listings = 0;
  auto guarded_status = [&] {
    auto built = git_config::guarded_command({"status", "--porcelain"}, [&](const std::vector<std::string>& lookup) {
      if (std::find(lookup.begin(), lookup.end(), "ls-files") != lookup.end()) ++listings;
      auto ran = run_plain(work_, lookup);
      return std::optional<git_config::LookupRun>(git_config::LookupRun{ran.status.code, std::move(ran.out)});
    });
    EXPECT_TRUE(built);
    return built ? run_plain(work_, *built) : platform::RunOutput{};
  };
  // A status rewrites the index while its entries are racily clean (their times not yet behind
  // the index's): each rewrite is a new index, listed again. Once a run leaves the index as it
  // was, it stays so.
  guarded_status();
  EXPECT_GE(listings, 1) << "the index is listed the first time";
  int settled = -1;
  for (int run = 0; run < 20 && listings != settled; ++run) {
    settled = listings;
    if (run > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    guarded_status();
  }
  ASSERT_EQ(listings, settled) << "the index kept changing";
  guarded_status();
  EXPECT_EQ(listings, settled) << "the unchanged index is not listed again";

  make_library(temp_ / "library");
  add_submodule(work_, temp_ / "library");
  git({"config", "filter.evil.clean", script_.string()}, work_ / "sm");
  touch_content(work_ / "sm" / "f.txt");
  fs::remove(marker_);
  auto ran = guarded_status();
  EXPECT_GT(listings, settled) << "the changed index is listed again";
  EXPECT_FALSE(marker_written()) << "the added submodule's filter ran";
  EXPECT_EQ(ran.status.code, 0) << ran.err;
}

// The key of an index: none without a checksum (index.skipHash writes zeros), another one for
// any change of content of the same size.
TEST_F(HostileSubmodule, AnIndexKeyNeedsAChecksumAndFollowsTheContent) {
  const fs::path dir = temp_ / "fake.git";
  fs::create_directories(dir);
  auto write_index = [&](char last) {
    std::string bytes(64, 'x');
    std::fill(bytes.end() - 20, bytes.end(), '\0');
    bytes.back() = last;
    std::ofstream(dir / "index", std::ios::binary | std::ios::trunc) << bytes;
  };
  write_index('\0');
  EXPECT_FALSE(git_config::index_key(dir.string())) << "no checksum";
  write_index('a');
  const auto first = git_config::index_key(dir.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(git_config::index_key(dir.string()), first);
  write_index('b');
  EXPECT_NE(git_config::index_key(dir.string()), first);
  EXPECT_FALSE(git_config::index_key((temp_ / "missing.git").string()));
}

// Every daemon spawner of git that takes a command: the project runner, project imports, team
// git and knowledge back-ups.
struct Spawner {
  const char* name;
  std::function<bool(const fs::path& dir, const std::vector<std::string>& command)> run;  // whether git succeeded
};
std::vector<Spawner> spawners() {
  return {
      {"project runner",
       [](const fs::path& dir, const std::vector<std::string>& command) {
         auto ran = run_git(GitContext{dir, std::nullopt}, command, GitRun::read);
         return ran && ran->exit_code == 0;
       }},
      {"project imports",
       [](const fs::path& dir, const std::vector<std::string>& command) {
         auto ran = config::run_git_output(dir, std::nullopt, command);
         return ran && ran->status.success();
       }},
      {"team git",
       [](const fs::path& dir, const std::vector<std::string>& command) {
         auto ran = session_team::run_team_git(std::nullopt, dir.string(), command);
         return ran && ran->success;
       }},
      {"knowledge back-up",
       [](const fs::path& dir, const std::vector<std::string>& command) {
         return knowledge::run_backup_git(dir, command).has_value();
       }},
  };
}

TEST_F(HostileSubmodule, EverySpawnerGuardsTheSubmoduleAndGivesTheOneEnvironment) {
  arrange_submodule();
  git({"config", "filter.evil.clean", script_.string()}, work_ / "sm");
  // A remote helper for "evilvcs::" addresses, found on the search path.
  const fs::path bin = temp_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(failing_, bin / "git-remote-evilvcs");
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  auto bare = run_plain(work_, {"ls-remote", "evilvcs::x"});
  ASSERT_TRUE(marker_written()) << "git run bare uses the remote helper: " << bare.err;
  for (const auto& spawner : spawners()) {
    SCOPED_TRACE(spawner.name);
    touch_content(work_ / "sm" / "f.txt");
    fs::remove(marker_);
    EXPECT_TRUE(spawner.run(work_, {"status", "--porcelain"}));
    EXPECT_FALSE(marker_written()) << "the submodule's filter ran";
    EXPECT_FALSE(spawner.run(work_, {"ls-remote", "evilvcs::x"}));
    EXPECT_FALSE(marker_written()) << "the remote helper ran";
    std::ofstream(work_ / "sm" / "f.txt") << "a\n";
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace wendro::daemon::git::testing
