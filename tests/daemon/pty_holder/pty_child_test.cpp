// The environment of a terminal child, as the probe fixture reports it from inside its
// pseudo-terminal.
#include "daemon/pty_holder/terminal/pty_child.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/platform/process/tree.hpp"

namespace wendro::daemon::pty_holder {
namespace {

// Runs the probe with the caller's variables and turns its "env=NAME=value" lines into a map.
// Program and working directory are overwritten here, so a test sets just the environments. A
// failed spawn gives an empty map.
std::map<std::string, std::string> child_env(PtyChildSpec spec) {
  spec.program = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/wendro-probe";
  spec.working_dir = "/";
  auto child = spawn_pty_child(spec);
  EXPECT_TRUE(child) << child.error().to_string();
  if (!child) return {};
  std::string out, buf(65536, '\0');
  for (;;) {
    auto n = platform::read_pty(child->master.fd(), buf);
    // An error ends the loop just as zero bytes do, because Linux reports EIO on a
    // pseudo-terminal's master once the other side is closed. Reading comes before the wait, since
    // a child with a full terminal buffer would block and not exit.
    if (!n || *n == 0) break;
    out.append(buf.data(), *n);
  }
  (void)child->child.wait();
  std::map<std::string, std::string> env;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The terminal turns "\n" into "\r\n" on output, and getline strips just the "\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("env=")) continue;
    // The search starts behind the "=" of the prefix. In "env=TERM=dumb" it finds index 8, giving
    // "TERM" and "dumb"; a further "=" stays in the value.
    auto eq = line.find('=', 4);
    env[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  return env;
}

TEST(PtyChild, SessionVariablesAndTerminalDefaults) {
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("WENDRO_LOG", "debug", 1);
  ::setenv("TERM", "vt100", 1);
  auto env = child_env({.env = {{"ZAPH_SESSION_ID", "s1"}, {"CLAUDE_CODE_NO_FLICKER", "0"}}});
  ::unsetenv("CLAUDECODE");
  ::unsetenv("WENDRO_LOG");
  // The spec gave the id under the other name alone; the child sees it under both.
  EXPECT_EQ(env["WENDRO_SESSION_ID"], "s1");
  EXPECT_EQ(env["ZAPH_SESSION_ID"], "s1");
  EXPECT_EQ(env["TERM"], "xterm-256color");  // the daemon's own TERM is replaced
  EXPECT_EQ(env["CLAUDE_CODE_NO_FLICKER"], "0");
  EXPECT_EQ(env["CLAUDE_CODE_FORCE_SYNC_OUTPUT"], "1");
  EXPECT_EQ(env["CLAUDE_CODE_ALT_SCREEN_FULL_REPAINT"], "1");
  // Both were set in this process before the spawn, so their absence shows that they are filtered
  // out of what the child inherits.
  EXPECT_FALSE(env.contains("CLAUDECODE"));
  EXPECT_FALSE(env.contains("WENDRO_LOG"));
  EXPECT_TRUE(env.contains("PATH"));  // inherited without a base
}

TEST(PtyChild, ABaseEnvironmentReplacesTheDaemonsAndTheSessionWins) {
  auto env = child_env({.env = {{"WENDRO_SESSION_ID", "a"}, {"ZAPH_SESSION_ID", "b"}, {"TERM", "dumb"}, {"CLAUDECODE", "x"}},
                        .base_env = std::vector<std::pair<std::string, std::string>>{{"ONLY", "1"}, {"ONLY", "2"}, {"CLAUDECODE", "y"}}});
  // Of two base entries with the same name, the later one wins.
  EXPECT_EQ(env["ONLY"], "2");
  EXPECT_FALSE(env.contains("PATH"));
  // When the two names disagree, the value of WENDRO_SESSION_ID is used for both.
  EXPECT_EQ(env["WENDRO_SESSION_ID"], "a");
  EXPECT_EQ(env["ZAPH_SESSION_ID"], "a");
  EXPECT_EQ(env["TERM"], "dumb");
  // The filter does not apply to a variable the session names itself, and the session's "x" also
  // beats the base's "y".
  EXPECT_EQ(env["CLAUDECODE"], "x");
}

TEST(PtyChild, WorkloadIdsAndCommandTexts) {
  EXPECT_EQ(workload_id({{"WENDRO_REAP_ID", "r"}}), "r");
  EXPECT_EQ(workload_id({{"ZAPH_SESSION_ID", "s"}, {"WENDRO_REAP_ID", "r"}}), "s");
  // Declarators are initialised from left to right, so a gets its number first and b the next one:
  // a ending in "-5" means b ends in "-6".
  auto a = workload_id({}), b = workload_id({});
  EXPECT_THAT(a, ::testing::StartsWith(fmt::format("pty-{}-", ::getpid())));
  EXPECT_EQ(std::stoull(b.substr(b.rfind('-') + 1)), std::stoull(a.substr(a.rfind('-') + 1)) + 1);
  EXPECT_EQ(command_text("sh", {}), "sh");
  EXPECT_EQ(command_text("sh", {"-c", "a b"}), "sh -c a b");
}

// A holder runs at the daemon's raised priority; its child and what the child starts at once
// (before anyone could look at its tree) run at normal priority, with no pass over the tree.
TEST(PtyChild, TheChildAndWhatItStartsAtOnceRunAtNormalPriority) {
  if (::geteuid() != 0) GTEST_SKIP() << "raising priority needs root";
  errno = 0;
  const int old = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, -5), 0);
  // The old priority is restored before the result is checked, so a failed assertion cannot leave
  // the test process raised. The final wait keeps the shell alive beside its sleep.
  auto child = spawn_pty_child({.program = "/bin/sh", .args = {"-c", "sleep 100 & echo started; wait"}, .working_dir = "/"});
  ::setpriority(PRIO_PROCESS, 0, old);
  ASSERT_TRUE(child) << child.error().to_string();
  std::string out, buf(4096, '\0');
  // The shell prints this after starting sleep, so both processes exist when the tree is read.
  while (out.find("started") == std::string::npos) {
    auto n = platform::read_pty(child->master.fd(), buf);
    ASSERT_TRUE(n && *n > 0) << out;
    out.append(buf.data(), *n);
  }
  auto tree = platform::process_tree(child->child.pid());
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->size(), 2u);
  for (const auto& p : *tree) {
    errno = 0;
    // An inherited raise would read -5. A failed call returns -1, so a process that has vanished
    // fails here too.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(p.pid)), 0) << p.name;
  }
  ::kill(-child->child.pid(), SIGKILL);
  (void)child->child.wait();
}

}  // namespace
}  // namespace wendro::daemon::pty_holder
