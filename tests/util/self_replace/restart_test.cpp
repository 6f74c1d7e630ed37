#include "util/self_replace/restart.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/util/platform/probe.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::self_replace {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct Ended {
  int code = -1;
  std::string err;
};

// Runs `body`, which must end the process, in a forked child holding one stray descriptor
// that is not close-on-exec; returns how the child ended and what it wrote to stderr.
Ended in_child(const std::function<void()>& body) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    ::open("/dev/null", O_RDONLY);
    body();
    ::_exit(99);
  }
  ::close(err[1]);
  Ended out;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_ / "wendrod";
    std::ofstream(target_) << "old build";
  }

  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path target_;
};

TEST_F(Restart, NewBuildRunsDetachedWithItsArguments) {
  fs::copy_file(platform::probe_path(), dir_ / "wendrod.new");
  fs::path report = dir_ / "report";

  Ended ended = in_child([&] { replace_and_restart(target_, dir_ / "wendrod.new", {"--report-to", report, "serve", "a b"}); });
  EXPECT_EQ(ended.code, 0) << ended.err;

  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(report); }, std::chrono::seconds(10), "the new build to start"));
  platform::ProbeReport r = platform::parse_probe(read_file(report));
  EXPECT_EQ(r.exe, target_.string());
  EXPECT_THAT(r.args, ElementsAre("serve", "a b"));
  EXPECT_EQ(r.sid, r.pid);  // leads a session of its own
  EXPECT_NE(r.sid, ::getsid(0));
  EXPECT_THAT(r.fds, ElementsAre(0, 1, 2));
  EXPECT_THAT(r.stdio, ElementsAre("/dev/null", "/dev/null", "/dev/null"));
}

TEST_F(Restart, FailedReplacementKeepsTheOldBuildAndExitsWithOne) {
  fs::path report = dir_ / "report";

  Ended ended = in_child([&] { replace_and_restart(target_, dir_ / "absent", {"--report-to", report}); });
  EXPECT_EQ(ended.code, 1);
  EXPECT_TRUE(ended.err.starts_with("self_replace: move " + (dir_ / "absent").string() + " to " + target_.string()))
      << ended.err;
  EXPECT_TRUE(ended.err.ends_with("\n"));
  EXPECT_EQ(read_file(target_), "old build");
  // Nothing announces that no build was started: a started one is given time to report.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(report));
}

}  // namespace
}  // namespace wendro::self_replace
