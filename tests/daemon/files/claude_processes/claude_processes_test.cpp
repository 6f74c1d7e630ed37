// The Claude process listing against real processes: copies of `sleep` started under the names
// "claude", "Claude-dev" and "myclaude" in a temporary folder; the first two are listed with
// that folder and their command lines, the third is not.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/files/claude_processes.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"

extern char** environ;

namespace wendro::daemon::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClaudeProcesses : public ::testing::Test {
 protected:
  ~ClaudeProcesses() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // A copy of `sleep` named `name`, started with argv[0] `name` and "30".
  pid_t start(const std::string& name) {
    const fs::path program = temp_.path() / name;
    fs::copy_file("/bin/sleep", program);
    std::string arg0 = name, arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    started_.push_back(pid);
    return pid;
  }
  static const ProcessInfo* find(const std::vector<ProcessInfo>& list, pid_t pid) {
    auto it = std::ranges::find_if(list, [&](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(pid); });
    return it == list.end() ? nullptr : &*it;
  }

  platform::testing::TempDir temp_;
  std::vector<pid_t> started_;
};

TEST_F(ClaudeProcesses, ProcessesNamedClaudeAreListedWithTheirFolderAndCommandLine) {
  const pid_t plain = start("claude"), capital = start("Claude-dev"), other = start("myclaude");
  std::vector<ProcessInfo> list;
  // The copies show their own names once they have exec'd.
  ASSERT_TRUE(test_support::eventually([&] {
    list = list_claude_processes();
    return find(list, plain) && find(list, capital);
  }, 5s, "both processes listed"));
  EXPECT_EQ(find(list, other), nullptr);
  const ProcessInfo* p = find(list, plain);
  EXPECT_EQ(p->working_dir, temp_.path().string());
  EXPECT_EQ(p->cmdline, "claude 30");
  EXPECT_EQ(find(list, capital)->cmdline, "Claude-dev 30");
  // In the order /proc lists them: by process id.
  EXPECT_TRUE(std::ranges::is_sorted(list, {}, &ProcessInfo::pid));
}

}  // namespace
}  // namespace wendro::daemon::files
