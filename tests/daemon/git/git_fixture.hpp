#pragma once
// Serving git requests against real git in a temporary folder, without a daemon: one project
// whose folder is the fixture's, a blocking pool, and a loop that runs one request to its end.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/git/services.hpp"
#include "tests/support/program_run.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::git::testing {

namespace fs = std::filesystem;

class GitFixture : public ::testing::Test {
 public:
  void SetUp() override {
    services_.blocking = &pool_;
    services_.find_project_folder = [this](const Uuid& id) -> std::optional<ProjectFolder> {
      if (id != project_) return std::nullopt;
      return ProjectFolder{work_.string(), std::nullopt};
    };
    fs::create_directories(work_);
  }

  // git in the work folder (or `dir`); the test fails when it does.
  std::string git(std::vector<std::string> args, const fs::path& dir = {}) {
    std::vector<std::string> argv = {"git", "-C", (dir.empty() ? work_ : dir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = test_support::run_program(argv, std::nullopt, std::chrono::seconds(30));
    EXPECT_EQ(ran.status, 0) << ran.output;
    return ran.output;
  }
  // A repository with one commit on main.
  void init_repo() {
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "t@example.invalid"});
    git({"config", "user.name", "T"});
    write("README", "hello\n");
    git({"add", "README"});
    git({"commit", "-q", "-m", "first"});
  }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((work_ / rel).parent_path());
    std::ofstream(work_ / rel) << text;
  }

  template <class F>
  auto serve(F fn) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, fn(), boost::asio::use_future);
    io.run();
    return done.get();
  }

  platform::testing::TempDir temp_;
  fs::path work_ = temp_ / "work";
  Uuid project_ = Uuid::v4();
  boost::asio::thread_pool pool_{2};
  GitServices services_;
};

}  // namespace wendro::daemon::git::testing
