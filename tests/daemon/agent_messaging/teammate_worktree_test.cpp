// A teammate's own worktree: made from a real repository, and its git runs ended with the
// request that spawns the teammate.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/agent/teams/teams.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/process/run_until_dropped.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/within.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLead = "5f0c2a1e-0000-4000-8000-000000000000";

// A repository with one commit, made with git itself.
void make_repo(const fs::path& folder) {
  const std::string q = "'" + folder.string() + "'";
  ASSERT_EQ(std::system(("git init -q " + q + " && git -C " + q + " -c user.name=t -c user.email=t@t commit -q --allow-empty -m one")
                            .c_str()),
            0);
}

TEST(TeammateWorktree, IsMadeOnItsOwnBranchBelowTheLead) {
  if (!platform::find_on_path("git")) GTEST_SKIP() << "git is not installed";
  platform::testing::TempDir temp;
  const fs::path lead = temp.path() / "lead";
  make_repo(lead);
  auto made = create_teammate_worktree(lead, kLead, "builder-bot", std::nullopt);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, lead / ".wendro/worktrees/team-5f0c2a1e-builder-bot");
  EXPECT_TRUE(fs::exists(*made / ".git"));
  // The same name again: git refuses the branch, and its words are in the error.
  auto again = create_teammate_worktree(lead, kLead, "builder-bot", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().to_string().find("git worktree add failed"), std::string::npos) << again.error().to_string();

  auto outside = create_teammate_worktree(temp.path(), kLead, "x", std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().to_string().find("is not a git repository"), std::string::npos) << outside.error().to_string();
}

// git stuck on the lead's repository (its settings include a pipe nobody writes) is killed as
// soon as the spawn request is dropped, not left to its own limit.
TEST(TeammateWorktree, GitEndsWhenItsRequestIsDropped) {
  if (!platform::find_on_path("git")) GTEST_SKIP() << "git is not installed";
  platform::testing::TempDir temp;
  const fs::path lead = temp.path() / "lead";
  make_repo(lead);
  const fs::path pipe = temp.path() / "settings-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::ofstream(lead / ".git/config", std::ios::app) << "[include]\n\tpath = " << pipe.string() << "\n";

  asio::thread_pool pool(1);
  asio::io_context io;
  std::optional<Result<fs::path>> inner;
  auto request = [&]() -> asio::awaitable<Result<fs::path>> {
    auto made = co_await platform::run_blocking_until_dropped(pool, [&] {
      return create_teammate_worktree(lead, kLead, "builder-bot", std::nullopt);
    });
    inner = made;
    co_return made;
  };
  const auto started = std::chrono::steady_clock::now();
  auto done = asio::co_spawn(io, within(1s, request()), asio::use_future);
  io.run();
  EXPECT_FALSE(done.get()) << "the request was dropped at its limit";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "git was left running after its request was dropped";
  ASSERT_TRUE(inner);
  ASSERT_FALSE(*inner);
  EXPECT_NE(inner->error().to_string().find("was stopped: its request was dropped"), std::string::npos)
      << inner->error().to_string();
  pool.join();
}

}  // namespace
}  // namespace wendro::daemon::agent
