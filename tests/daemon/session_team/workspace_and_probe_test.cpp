// Worker folders in real git repositories (worktree and branch, the sandbox outside git, the
// clean-up of a failed add, removal under both folder names), the team tool server probe
// against stand-in clients, and the result waiters.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/session_team/result_waiters.hpp"
#include "daemon/session_team/members/tool_server.hpp"
#include "daemon/session_team/members/worker_workspace.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/process/run_until_dropped.hpp"

namespace wendro::daemon::session_team {
namespace {

namespace fs = std::filesystem;

std::string git(const fs::path& dir, std::vector<std::string> args) {
  auto ran = run_team_git(std::nullopt, dir.string(), std::move(args));
  EXPECT_TRUE(ran) << ran.error().to_string();
  EXPECT_TRUE(ran && ran->success) << (ran ? ran->stderr_text : "");
  return ran ? ran->stdout_text : "";
}

class WorkerWorkspace : public ::testing::Test {
 protected:
  void make_repo() {
    fs::create_directories(repo_);
    git(repo_, {"init", "-q", "-b", "main"});
    git(repo_, {"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "first"});
  }
  platform::testing::TempDir temp_;
  fs::path repo_ = temp_ / "repo";
  Uuid team_ = *Uuid::parse("0064aaaa-0000-4000-8000-000000000000");
};

TEST_F(WorkerWorkspace, ARepositoryGivesAWorktreeOnTheWorkersBranch) {
  make_repo();
  const Uuid worker = Uuid::v4();
  auto made = provision_worker_workspace(repo_.string(), team_, worker, std::nullopt);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->working_dir, (repo_ / ".wendro/worktrees" / worker.to_string()).string());
  ASSERT_TRUE(made->branch);
  EXPECT_TRUE(is_worker_branch(*made->branch));
  EXPECT_EQ(git(made->working_dir, {"rev-parse", "--abbrev-ref", "HEAD"}), *made->branch);
  remove_worker_workspace(repo_.string(), worker, std::nullopt);
  EXPECT_FALSE(fs::exists(made->working_dir));
  EXPECT_EQ(git(repo_, {"worktree", "list", "--porcelain"}).find(worker.to_string()), std::string::npos);
}

TEST_F(WorkerWorkspace, OutsideGitASandboxUnderTheExistingZaphFolder) {
  fs::create_directories(repo_ / ".zaph");
  const Uuid worker = Uuid::v4();
  auto made = provision_worker_workspace(repo_.string(), team_, worker, std::nullopt);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->working_dir, (repo_ / ".zaph/sandboxes" / worker.to_string()).string());
  EXPECT_FALSE(made->branch);
  EXPECT_TRUE(fs::is_directory(made->working_dir));
  remove_worker_workspace(repo_.string(), worker, std::nullopt);
  EXPECT_FALSE(fs::exists(made->working_dir));
  remove_worker_workspace(repo_.string(), Uuid::v4(), std::nullopt);  // nothing there: nothing happens
}

TEST_F(WorkerWorkspace, AFailedAddDeletesOnlyTheBranchItMade) {
  make_repo();
  GitRunner runner = [&](std::vector<std::string> args) { return run_team_git(std::nullopt, repo_.string(), std::move(args)); };
  // The path is taken by a file, so the add fails after git made the branch.
  fs::create_directories(repo_ / ".wendro/worktrees");
  std::ofstream(repo_ / ".wendro/worktrees/taken") << "x";
  auto failed = add_worker_worktree(repo_.string(), ".wendro", ".wendro/worktrees/taken", "wendro/team-00000000/worker-00000001", runner);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("git worktree add failed: ")) << failed.error().to_string();
  EXPECT_EQ(git(repo_, {"branch", "--list", "wendro/team-00000000/worker-00000001"}), "");
  git(repo_, {"branch", "kept"});
  ASSERT_FALSE(add_worker_worktree(repo_.string(), ".wendro", ".wendro/worktrees/taken", "kept", runner));
  EXPECT_NE(git(repo_, {"branch", "--list", "kept"}), "");
}

// A repository whose own configuration names a merge driver and a checkout filter for every
// file: a worker's worktree and the merge of its branch run neither (the marker stays absent),
// and the merge is git's own.
TEST_F(WorkerWorkspace, TheRepositorysDriversRunForNoWorkerGit) {
  make_repo();
  const fs::path marker = temp_ / "marker", script = temp_ / "evil.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\ncat\n";
  ::chmod(script.c_str(), 0755);
  std::ofstream(repo_ / ".gitattributes") << "* merge=evil filter=evil\n";
  std::ofstream(repo_ / "f.txt") << "one\ntwo\nthree\n";
  git(repo_, {"config", "user.email", "t@t"});
  git(repo_, {"config", "user.name", "t"});
  auto commit = [&](const fs::path& dir, const std::string& message) {
    git(dir, {"add", "."});
    git(dir, {"commit", "-q", "-m", message});
  };
  commit(repo_, "base");
  git(repo_, {"config", "merge.evil.driver", script.string() + " %A"});
  git(repo_, {"config", "filter.evil.smudge", script.string()});
  const Uuid worker = Uuid::v4();
  auto made = provision_worker_workspace(repo_.string(), team_, worker, std::nullopt);
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE(made->branch);
  EXPECT_FALSE(fs::exists(marker)) << "the checkout filter ran for the worktree";
  std::ofstream(fs::path(made->working_dir) / "f.txt") << "ONE\ntwo\nthree\n";
  commit(made->working_dir, "worker");
  std::ofstream(repo_ / "f.txt") << "one\ntwo\nTHREE\n";
  commit(repo_, "lead");
  auto merged = run_team_git(std::nullopt, repo_.string(), {"merge", "--no-edit", *made->branch});
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_TRUE(merged->success) << merged->stderr_text;
  EXPECT_FALSE(fs::exists(marker)) << "the merge driver ran";
  std::ifstream result(repo_ / "f.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(result), {}), "ONE\ntwo\nTHREE\n");
  remove_worker_workspace(repo_.string(), worker, std::nullopt);
}

// The team's git is outside input's to hold up or to flood: a run stuck on the repository's
// settings (an include of a pipe nobody writes) ends once its request is dropped, and one that
// prints more than the daemon keeps is ended with a failure rather than held whole in memory.
TEST_F(WorkerWorkspace, TeamGitEndsWhenItsRequestIsDroppedOrItPrintsTooMuch) {
  using namespace std::chrono_literals;
  make_repo();
  {
    const std::string big(17u << 20, 'a');
    std::ofstream(repo_ / "big.txt") << big;
  }
  const std::string blob = git(repo_, {"hash-object", "-w", "big.txt"});
  ASSERT_FALSE(blob.empty());
  auto flooded = run_team_git(std::nullopt, repo_.string(), {"cat-file", "-p", blob});
  ASSERT_FALSE(flooded) << "all " << (flooded ? flooded->stdout_text.size() : 0) << " bytes were kept";
  EXPECT_EQ(flooded.error().to_string(), "git cat-file wrote more than 16 MiB of output");

  const fs::path pipe = temp_ / "settings-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::ofstream(repo_ / ".git/config", std::ios::app) << "[include]\n\tpath = " << pipe.string() << "\n";
  std::atomic<bool> dropped{false}, returned{false};
  // The request is dropped after 200 ms; a git still waiting on the pipe after 10 s is let go
  // (its settings end), so that the old code fails here rather than hanging for minutes.
  std::thread requester([&] {
    std::this_thread::sleep_for(200ms);
    dropped = true;
    for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(100ms);
    int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  Result<TeamGitOutput> stuck = [&] {
    platform::RunStopScope scope(&dropped);
    return run_team_git(std::nullopt, repo_.string(), {"status", "--porcelain"});
  }();
  const auto took = std::chrono::steady_clock::now() - started;
  returned = true;
  requester.join();
  EXPECT_LT(took, 5s) << "git ran on after its request was dropped";
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().to_string(), "git status was stopped: its request was dropped");
}

// A stand-in client: a script that prints `version` and answers `team mcp --help` with `help_exit`.
fs::path stand_in(const fs::path& dir, std::string_view version, int version_exit, int help_exit) {
  const auto path = dir / "wendro";
  std::ofstream(path) << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" << version << "'; exit " << version_exit
                      << "; fi\nif [ \"$1 $2 $3\" = 'team mcp --help' ]; then exit " << help_exit << "; fi\nexit 9\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(TeamToolServer, ProbeChecksVersionAndTeamMcp) {
  platform::testing::TempDir temp;
  struct Case {
    std::string_view version;
    int version_exit, help_exit;
    std::string expected;  // empty: accepted
  };
  const std::string cli = (temp / "wendro").string();
  for (const auto& c : std::vector<Case>{{"wendro 1.15.71", 0, 0, ""},
                                         {"wendro 1.15.70", 0, 0, "Wendro CLI 1.15.70 does not match wendrod 1.15.71"},
                                         {"wendro v1.15.71", 0, 0, "Wendro CLI v1.15.71 does not match wendrod 1.15.71"},
                                         {"wendro 1.15.71", 1, 0, "Wendro CLI 1.15.71 does not match wendrod 1.15.71"},
                                         {"", 0, 0, "Wendro CLI unknown does not match wendrod 1.15.71"},
                                         {"wendro 1.15.71", 0, 2, cli + " does not support `team mcp`"}}) {
    auto path = stand_in(temp.path(), c.version, c.version_exit, c.help_exit);
    auto got = team_mcp_config(HeadlessAgentKind::OpenCode, path, "1.15.71");
    if (c.expected.empty()) EXPECT_TRUE(got) << c.version;
    else {
      ASSERT_FALSE(got) << c.version;
      EXPECT_EQ(outermost(got.error()), c.expected);
    }
  }
  auto missing = team_mcp_config(HeadlessAgentKind::Claude, temp / "absent", "1.15.71");
  ASSERT_FALSE(missing);
  EXPECT_EQ(outermost(missing.error()), "could not execute " + (temp / "absent").string());
}

TEST(ResultWaiters, AReportReachesTheWaiterAndAReplacedWaiterEndsWithout) {
  boost::asio::io_context io;
  WorkerResultWaiters waiters;
  const Uuid a = Uuid::v4(), b = Uuid::v4();
  auto first = std::make_shared<ResultSink>(io.get_executor(), 2);
  waiters.add(a, first);
  waiters.add(b, first);
  auto second = std::make_shared<ResultSink>(io.get_executor(), 1);
  waiters.add(a, second);  // the first waiter learns a's end without a result
  auto ended = first->try_next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->worker, a);
  EXPECT_FALSE(ended->result);
  auto taken = waiters.take(b);
  ASSERT_EQ(taken, first);
  taken->deliver({b, WorkerResult{.result = "done"}});
  EXPECT_FALSE(waiters.waiting(b));
  // The waits themselves: a delivered outcome at once, nothing within a short limit.
  auto got = boost::asio::co_spawn(io, first->await_worker_completion(std::chrono::seconds(5)), boost::asio::use_future);
  auto none = boost::asio::co_spawn(io, second->await_worker_completion(std::chrono::milliseconds(20)), boost::asio::use_future);
  io.run();
  auto outcome = got.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->result->result, "done");
  EXPECT_FALSE(none.get());
  waiters.withdraw(a);
  EXPECT_FALSE(waiters.waiting(a));
}

}  // namespace
}  // namespace wendro::daemon::session_team
