// Reading the gh program's token: each way gh can answer (a token, an error with or without
// a message, nothing, no gh at all) and a gh that never ends, killed at the limit.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/forge/github/requests/requests.hpp"
#include "daemon/forge/github/service_state.hpp"

namespace wendro::forge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts shell scripts named gh into a temporary directory and makes it the search path, so the
// token reader runs them in place of the real program. Each test installs a script with gh(), then
// calls outcome(), which turns a token or an error into one string to compare. The scripts also
// leave files behind, from which the tests learn gh's arguments and process id.
class GhToken : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "gh-XXXXXX").string();
    // mkdtemp rewrites the X characters in place, so tmpl names the real directory only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    deps_.endpoints.github_web = "https://github.test";
    deps_.search_path = dir_.string();
    deps_.gh_timeout = 500ms;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void gh(const std::string& body) {
    const fs::path program = dir_ / "gh";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run.
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    ::chmod(program.c_str(), 0755);
  }
  std::string outcome() {
    auto token = read_gh_token(deps_, std::nullopt);
    return token ? "token " + *token : token.error().to_string();
  }

  fs::path dir_;
  GithubServiceDeps deps_;
};

TEST_F(GhToken, EachAnswerOfGh) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no gh
    std::string outcome;
  };
  // The first script also writes to stderr, which must not disturb the token. The last one prints
  // two blank lines first: they are skipped, the third line is trimmed and "more" is dropped.
  const std::vector<Case> cases{
      {"a token, trimmed", "echo \"$@\" >&2; echo '  gho_abc  '", "token gho_abc"},
      {"no gh", std::nullopt, "failed to run the gh CLI on the host node (is it installed?)"},
      {"signed out", "exit 0", "gh is not signed in on the host node (run `gh auth login` there)"},
      {"an error's first line", "printf '\\n   \\n  not logged in to github.test  \\nmore\\n' >&2; exit 4",
       "gh auth token failed on the host node: not logged in to github.test"},
  };
  for (const auto& c : cases) {
    // Without this the script of the previous case would answer for "no gh".
    fs::remove(dir_ / "gh");
    if (c.script) gh(*c.script);
    EXPECT_EQ(outcome(), c.outcome) << c.name;
  }
  // The arguments gh gets name the host without its scheme.
  gh("echo \"$@\" > '" + (dir_ / "args").string() + "'; echo t");
  outcome();
  std::ifstream args(dir_ / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "auth token --hostname github.test");

  gh("exit 3");
  const std::string silent = outcome();
  EXPECT_TRUE(silent.starts_with("gh auth token failed on the host node: ")) << silent;
  EXPECT_TRUE(silent.ends_with(" and printed nothing")) << silent;
}

TEST_F(GhToken, AGhThatNeverEndsIsKilledAtTheLimit) {
  const fs::path pid_file = dir_ / "pid";
  // exec keeps the shell's pid for sleep, so the recorded pid is the very process that has to die.
  gh("echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 30");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(), "gh auth token timed out");
  // 10 s lies well above the 500 ms limit and below the 30 s sleep, so a reader that waited for gh
  // to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    // Signal 0 only probes. It also succeeds on a zombie, so the process must be reaped as well as
    // killed, within about 5 s of polling.
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << "gh still runs as " << pid;
}

}  // namespace
}  // namespace wendro::forge
