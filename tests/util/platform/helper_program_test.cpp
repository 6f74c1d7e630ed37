// Outside helper programs: found only in folders no one else can write, given only the
// allow-listed environment, alone in a session, and killed with their group at the limit.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/programs/helper_program.hpp"

namespace wendro::platform {
namespace {

// Makes a runnable shell script, creating its folder if needed. The mode is set by chmod after the
// write, so the umask of the test run has no say in it.
std::filesystem::path script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(dir);
  std::filesystem::path p = dir / name;
  // The stream is a temporary, so the text is flushed and the file closed when this statement
  // ends, before anything tries to run it.
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(HelperProgram, OnlyTrustedFoldersAreSearched) {
  testing::TempDir tmp;
  script(tmp / "open", "tool", "true");
  script(tmp / "closed", "tool", "true");
  ::chmod((tmp / "open").c_str(), 0777);
  ::chmod((tmp / "closed").c_str(), 0755);
  // The order matters: the writable folder comes before the closed one and holds a tool of the
  // same name, so finding closed/tool shows that the earlier entry was passed over and the search
  // went on.
  std::string list = "relative:" + (tmp / "open").string() + ":" + (tmp / "closed").string();
  EXPECT_EQ(find_trusted_program("tool", list), tmp / "closed" / "tool");
  ::chmod((tmp / "closed" / "tool").c_str(), 0775);
  // The folder is still 0755, but the group write bit on the program itself (0775) now rules it
  // out, and no other entry is left to offer one.
  EXPECT_EQ(find_trusted_program("tool", list), std::nullopt);
  EXPECT_EQ(find_trusted_program("../tool", list), std::nullopt);
}

TEST(HelperProgram, TheChildGetsTheAllowListAndItsOwnSession) {
  testing::TempDir tmp;
  ::setenv("WENDRO_HELPER_TEST_SECRET", "hidden", 1);
  // ${HOME:+set} prints "set" for a non-empty HOME, which keeps the real path out of the
  // comparison. $$ is the shell's own pid, so ps prints the session id of the child on the second
  // line.
  auto program = script(tmp / "bin", "show", "echo \"secret=$WENDRO_HELPER_TEST_SECRET extra=$EXTRA home=${HOME:+set}\"; ps -o sid= -p $$");
  HelperResult ran = run_helper({.program = program, .env = {{"EXTRA", "yes"}}, .timeout = std::chrono::seconds(10)});
  ::unsetenv("WENDRO_HELPER_TEST_SECRET");
  ASSERT_FALSE(ran.failure) << ran.start_error.to_string();
  // Nothing follows "secret=" because the variable set in this process did not reach the child,
  // while EXTRA did, as it was passed in env.
  EXPECT_EQ(ran.output.out.substr(0, ran.output.out.find('\n')), "secret= extra=yes home=set");
  // A session leader's session id is its own pid, never ours.
  std::string sid = ran.output.out.substr(ran.output.out.find('\n') + 1);
  // stol skips blanks that ps may print before the number and stops at the newline.
  EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0)));
}

TEST(HelperProgram, TheLimitKillsTheWholeGroup) {
  testing::TempDir tmp;
  // The background sleep writes its pid to a file, and wait keeps the shell running, so two
  // processes are there when the limit strikes.
  auto program = script(tmp / "bin", "slow", "sleep 30 & echo $! > '" + (tmp / "child").string() + "'; wait");
  auto start = std::chrono::steady_clock::now();
  HelperResult ran = run_helper({.program = program, .timeout = std::chrono::milliseconds(300)});
  EXPECT_EQ(ran.failure, HelperFailure::timed_out);
  // Ten seconds is far above the 300 ms limit and far below the 30 s sleep, so a run that waited
  // for the sleep to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  std::ifstream in(tmp / "child");
  pid_t grandchild = 0;
  in >> grandchild;
  // The value stays 0 if the script was stopped before it wrote the pid; without this check the
  // test would go on to look at a process 0.
  ASSERT_GT(grandchild, 0);
  // Gone, or a zombie waiting for a parent that reaps (the orphan's new parent may be slow).
  auto alive = [&] {
    // The file begins with pid, name and state, and "sleep" holds no blank, so three words reach
    // the state. Once the process is gone the reads fail, which counts as not alive.
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  EXPECT_TRUE(wendro::test_support::eventually([&] { return !alive(); }, std::chrono::seconds(1),
                                               "the background child to end with the limit"));
}

TEST(HelperProgram, AProgramThatCannotStartSaysWhy) {
  HelperResult ran = run_helper({.program = "/nonexistent/tool"});
  EXPECT_EQ(ran.failure, HelperFailure::not_started);
  EXPECT_FALSE(ran.start_error.to_string().empty());
}

}  // namespace
}  // namespace wendro::platform
