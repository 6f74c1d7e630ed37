// The install's stop of a daemon started by hand: found by the pid in its lock file (only when
// that process is wendrod), ended with SIGTERM, or with SIGKILL when it ignores SIGTERM.

#include <csignal>

#include <fstream>

#include <gtest/gtest.h>

#include "client/commands/daemon/control.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::client {
namespace {

namespace fs = std::filesystem;

class StrayDaemon : public ::testing::Test {
 protected:
  // A copy of the shell named wendrod running `script`, its pid in the lock file.
  platform::Child start(const std::string& script) {
    const fs::path exe = dir_.path() / "bin" / "wendrod";
    fs::create_directories(exe.parent_path());
    if (!fs::exists(exe)) fs::copy_file("/bin/sh", exe);
    platform::ProcessOptions o;
    o.program = exe;
    o.args = {"-c", script};
    o.in = platform::Stdio::null();
    o.out = platform::Stdio::null();
    o.err = platform::Stdio::null();
    auto child = platform::spawn(o);
    EXPECT_TRUE(child) << child.error().to_string();
    std::ofstream(dir_.path() / "wendrod.lock") << child->pid() << "\n";
    return std::move(*child);
  }
  platform::testing::TempDir dir_;
};

TEST_F(StrayDaemon, SigtermThenSigkill) {
  // The shell itself stays the process: it ignores SIGTERM in the second run.
  for (const std::string script : {"while :; do sleep 0.1; done", "trap '' TERM; : > ready; while :; do sleep 0.1; done"}) {
    std::error_code ec;
    fs::remove(dir_.path() / "ready", ec);
    auto child = start("cd '" + dir_.path().string() + "' && " + script);
    if (script.starts_with("trap")) {
      ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir_.path() / "ready"); }, std::chrono::seconds(30),
                                           "the shell ignoring SIGTERM"));
    }
    ASSERT_TRUE(running_daemon_pid(dir_.path())) << script;
    // Only the shell that ignores SIGTERM needs the grace to run out; the other has all the time it takes.
    const auto grace = script.starts_with("trap") ? std::chrono::milliseconds(300) : std::chrono::milliseconds(30000);
    auto stopped = stop_running_daemon(dir_.path(), grace, std::chrono::milliseconds(20));
    ASSERT_TRUE(stopped) << stopped.error().to_string();
    auto status = child.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(status && *status) << script;
    EXPECT_EQ((*status)->signal, script.find("trap") != std::string::npos ? SIGKILL : SIGTERM) << script;
  }
}

TEST_F(StrayDaemon, AnotherProgramOrNoLockIsLeftAlone) {
  EXPECT_TRUE(stop_running_daemon(dir_.path()));  // no lock file
  std::ofstream(dir_.path() / "wendrod.lock") << ::getpid() << "\n";  // this test program, not wendrod
  EXPECT_FALSE(running_daemon_pid(dir_.path()));
  EXPECT_TRUE(stop_running_daemon(dir_.path()));
}

}  // namespace
}  // namespace wendro::client
