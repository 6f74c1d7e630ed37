// The tests' process scan, which their tear-downs use to end what a test left running: it must
// find a process by a text of its command line, and find nothing for an empty text (a tear-down
// whose set-up failed before it named its folder would otherwise kill every process).

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"

extern char** environ;

namespace wendro::test_support {
namespace {

using namespace std::chrono_literals;

TEST(ProcessNaming, FindsAProcessByItsCommandLineAndNothingForAnEmptyText) {
  std::string token = "process-naming-" + std::to_string(::getpid());
  std::string sh = "/bin/sh", dash_c = "-c", script = "sleep 30; exit 0";  // not a lone command, which the shell would exec in its place
  char* argv[] = {sh.data(), dash_c.data(), script.data(), token.data(), nullptr};
  // A group of its own, so that the shell's sleep ends with it.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, "/bin/sh", nullptr, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  ASSERT_EQ(spawned, 0);

  EXPECT_TRUE(eventually([&] {
    const auto found = processes_naming(token);
    return std::find(found.begin(), found.end(), child) != found.end();
  }, 10s, "the child named by its argument"));
  EXPECT_TRUE(processes_naming("").empty());

  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace wendro::test_support
