// The lock against real processes: /proc identities read through the system probe.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "daemon/core/instance_lock.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SystemProbeLock : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  // A child that takes the lock, writes its PID and then either execs `program` (keeping the
  // locked descriptor) or, without one, just waits as a copy of this executable.
  void start_holder(const char* program) {
    auto path = dir_ / "wendrod.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    child_ = ::fork();
    if (child_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      auto pid = std::to_string(::getpid());
      if (::write(fd, pid.data(), pid.size()) < 0) ::_exit(2);
      if (::write(ready[1], "x", 1) < 0) ::_exit(2);
      if (program) ::execl(program, program, "30", nullptr);
      for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child signals before it calls exec, and nothing announces that exec is done: the
    // real process is given time to become the program.
    if (program) std::this_thread::sleep_for(100ms);
  }

  platform::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  pid_t child_ = -1;
  InstanceLockTiming timing_{.deadline = 600ms, .pause = 20ms, .kill_after = 200ms};
};

TEST_F(SystemProbeLock, InspectsRealProcesses) {
  start_holder("/bin/sleep");
  auto probe = system_process_probe();
  auto info = probe->inspect(child_);
  EXPECT_TRUE(info.alive);
  EXPECT_EQ(info.program, "sleep");
  EXPECT_EQ(info.owner, ::geteuid());
  EXPECT_FALSE(info.terminal_holder);
  EXPECT_FALSE(probe->inspect(2147483646).alive);
}

TEST_F(SystemProbeLock, AnotherProgramHoldingTheLockIsLeftAlone) {
  start_holder("/bin/sleep");
  auto probe = system_process_probe();
  auto lock = acquire_instance_lock(dir_, *probe, timing_);
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().to_string().find("refusing to signal it"), std::string::npos) << lock.error().to_string();
  EXPECT_EQ(::kill(child_, 0), 0) << "the holder was signalled";
}

TEST_F(SystemProbeLock, PreviousCopyOfThisProgramIsEnded) {
  start_holder(nullptr);  // same executable file name as ours
  auto probe = system_process_probe();
  auto lock = acquire_instance_lock(dir_, *probe, timing_);
  ASSERT_TRUE(lock) << lock.error().to_string();
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace wendro::daemon
