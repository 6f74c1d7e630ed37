// The run before a command body: exit statuses, the --token warning, the --identity check,
// the error report, and the former ZAPH_ variable names.

#include <cstdlib>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cli_fixture.hpp"
#include "client/async_main.hpp"
#include "client/arg_helpers.hpp"
#include "util/env_legacy.hpp"

// The path from command words to exit status is tested here, along with the process variables that
// feed it. run_main drives async_main with an environment map, its own streams and a body that
// records what it was given, so those tests leave the real environment alone. The ProcessEnv tests
// do change it, and walk environ, which POSIX leaves to the program to declare. There
// reconcile_legacy_env has to run before process_environment is read, or values set only under
// former names do not reach the parser.
extern char** environ;

namespace wendro::client::cli::testing {
namespace {

// What one run left behind. root and command keep their empty defaults unless ran is true, and a
// status of -1 means no result was stored.
struct Run {
  int status = -1;
  std::string out, err;
  bool ran = false;
  RootOptions root;
  Matches command;
};

Run run_main(const std::vector<std::string>& words, EnvMap env = {}, int body_status = 0) {
  Run r;
  // r and body_status are captured by reference, which holds because io.run() finishes the
  // coroutine before run_main returns. The options and matches are copied into r, so tests can
  // read them after the run.
  CommandRunner body = [&](const RootOptions& root, const Matches& m) -> boost::asio::awaitable<int> {
    r.ran = true;
    r.root = root;
    r.command = m;
    co_return body_status;
  };
  std::ostringstream out, err;
  boost::asio::io_context io;
  // Nothing executes yet; the coroutine makes progress only inside io.run().
  auto done = boost::asio::co_spawn(io, async_main(words, env_of(std::move(env)), body, out, err),
                                    boost::asio::use_future);
  io.run();
  // The future is ready once io.run() returns. Calling get() first would block this thread, the
  // only one that could run the coroutine. An exception from async_main is rethrown here.
  r.status = done.get();
  r.out = out.str();
  r.err = err.str();
  return r;
}

constexpr const char* kWarning =
    "warning: other local users can read a --token value in the process list; set WENDRO_TOKEN or use a saved "
    "profile instead\n";

TEST(MainFlow, ExitStatuses) {
  // body_status is what the body would return and status what the run must return. They agree when
  // the body runs; in the other cases body_status is 0, so a 2 can come only from parsing.
  struct Case {
    std::vector<std::string> words;
    int body_status;
    int status;
    bool ran;
  };
  const std::vector<Case> cases = {
      {{"ls"}, 0, 0, true},         {{"ls"}, 1, 1, true},       {{"--help"}, 0, 0, false},
      {{"-V"}, 0, 0, false},        {{}, 0, 2, false},          {{"bogus"}, 0, 2, false},
      {{"ls", "--host", "x"}, 0, 2, false},
  };
  for (const auto& c : cases) {
    auto r = run_main(c.words, {}, c.body_status);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.ran, c.ran);
  }
  EXPECT_TRUE(run_main({"-V"}).out == "wendro 1.15.71\n");
  // The help for an empty command line goes to standard error, so standard output stays empty.
  EXPECT_TRUE(run_main({}).out.empty());
}

TEST(MainFlow, TokenWarningOnlyForTheCommandLine) {
  auto typed = run_main({"--token", "t", "ls"});
  // The whole of standard error is compared, so the warning appears once and alone; the same token
  // from the environment below is used without it.
  EXPECT_EQ(typed.err, kWarning);
  EXPECT_EQ(typed.root.token, "t");
  auto from_env = run_main({"ls"}, {{"WENDRO_TOKEN", "t"}});
  EXPECT_EQ(from_env.err, "");
  EXPECT_EQ(from_env.root.token, "t");
}

TEST(MainFlow, IdentityOption) {
  // A blank identity does not stop the command, whereas one that is filled in must be well formed.
  auto blank = run_main({"--identity", "  ", "ls"});
  EXPECT_TRUE(blank.ran);

  // The value parses as an option but fails the later check, so the status is 1 and not the
  // parser's 2, and the body is not started.
  auto bad = run_main({"ls"}, {{"WENDRO_IDENTITY", "abc"}});
  EXPECT_FALSE(bad.ran);
  EXPECT_EQ(bad.status, 1);
  // Only the start is compared, which leaves the wording of the innermost cause open.
  EXPECT_TRUE(bad.err.starts_with("Error: invalid --identity / WENDRO_IDENTITY\n\nCaused by:\n    0: a node identity "
                                  "is 64 hex characters (wendro identity show prints it)\n    1: "))
      << bad.err;

  auto good = run_main({"--identity", std::string(64, 'A'), "ls"});
  EXPECT_TRUE(good.ran) << good.err;
  EXPECT_EQ(good.status, 0);
}

TEST(ErrorReport, CauseLayout) {
  // The outermost context becomes the headline. One cause is printed bare, two or more are
  // numbered from 0, and the further lines of a cause are indented seven spaces to stand under the
  // text after "    1: ".
  EXPECT_EQ(client::error_report(Error("boom")), "Error: boom\n");
  EXPECT_EQ(client::error_report(Error("error: refused")), "Error: refused\n") << "one prefix for a daemon's refusal";
  EXPECT_EQ(client::error_report(Error("inner").context("outer")), "Error: outer\n\nCaused by:\n    inner\n");
  EXPECT_EQ(client::error_report(Error("c").context("b").context("a")), "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
  EXPECT_EQ(client::error_report(Error("c1\nc2").context("b").context("a")),
            "Error: a\n\nCaused by:\n    0: b\n    1: c1\n       c2\n");
}

// Sets process variables for one test and restores every WENDRO_/ZAPH_ variable afterwards.
class ProcessEnv : public ::testing::Test {
 protected:
  // Saves the matching variables before clearing them, so every test starts with none set. The
  // lower-case prefix is included because one case below sets such a name.
  void SetUp() override {
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      if (entry.starts_with("WENDRO_") || entry.starts_with("ZAPH_") || entry.starts_with("wendro_"))
        saved_.push_back(entry);
    }
    clear();
  }
  // Clears first, so variables that only the test added do not outlive it.
  void TearDown() override {
    clear();
    for (const auto& entry : saved_) {
      // Splits at the first '=', so a value that itself contains '=' comes back whole.
      auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  // Gathers the names first and unsets them afterwards: unsetenv may shift the entries of environ,
  // and removing them during the walk could skip some.
  static void clear() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      if (entry.starts_with("WENDRO_") || entry.starts_with("ZAPH_") || entry.starts_with("wendro_"))
        names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
  // Keeps an unset variable (nullopt) apart from one set to empty text.
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::vector<std::string> saved_;
};

TEST_F(ProcessEnv, ReconcileMirrorsEverySuffix) {
  struct Case {
    EnvMap before;
    EnvMap after;  // every listed name; others of the two prefixes must be absent
  };
  // A lone former name is copied; when both are set the WENDRO_ value wins, even if empty; a bare
  // prefix counts as a name with an empty suffix. "ZAPH" without the underscore and the lower-case
  // name are left alone. A WENDRO_ value that is not valid UTF-8 gives way to the readable former
  // one.
  const std::vector<Case> cases = {
      {{{"ZAPH_SESSION_ID", "s"}}, {{"ZAPH_SESSION_ID", "s"}, {"WENDRO_SESSION_ID", "s"}}},
      {{{"WENDRO_TOKEN", "new"}, {"ZAPH_TOKEN", "old"}}, {{"WENDRO_TOKEN", "new"}, {"ZAPH_TOKEN", "new"}}},
      {{{"WENDRO_TEAM_ROLE", ""}, {"ZAPH_TEAM_ROLE", "worker"}}, {{"WENDRO_TEAM_ROLE", ""}, {"ZAPH_TEAM_ROLE", ""}}},
      {{{"ZAPH_", "x"}}, {{"ZAPH_", "x"}, {"WENDRO_", "x"}}},
      {{{"ZAPH", "x"}, {"wendro_TOKEN", "y"}}, {}},
      {{{"WENDRO_TAG", "bad\xff"}, {"ZAPH_TAG", "good"}}, {{"WENDRO_TAG", "good"}, {"ZAPH_TAG", "good"}}},
  };
  for (const auto& c : cases) {
    // Each case starts from nothing. clear() matches "ZAPH_" and so passes over plain "ZAPH",
    // which needs its own unsetenv.
    clear();
    ::unsetenv("ZAPH");
    for (const auto& [k, v] : c.before) ::setenv(k.c_str(), v.c_str(), 1);
    reconcile_legacy_env();
    EnvMap got;
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      if (entry.starts_with("WENDRO_") || entry.starts_with("ZAPH_")) {
        auto eq = entry.find('=');
        got[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
    }
    // Equality of the whole maps also catches a variable the pass should not have created.
    EXPECT_EQ(got, c.after);
    for (const auto& [k, v] : c.before)
      if (!k.starts_with("WENDRO_") && !k.starts_with("ZAPH_")) {
        EXPECT_EQ(get(k.c_str()), v) << k;
      }
  }
  ::unsetenv("ZAPH");
}

TEST_F(ProcessEnv, ReadOneSuffix) {
  EXPECT_EQ(std::get<0>(env_var_with_legacy("SESSION_ID")), std::nullopt);
  ::setenv("ZAPH_SESSION_ID", "old", 1);
  EXPECT_EQ(std::get<0>(env_var_with_legacy("SESSION_ID")), "old");
  ::setenv("WENDRO_SESSION_ID", "new", 1);
  EXPECT_EQ(std::get<0>(env_var_with_legacy("SESSION_ID")), "new");
  ::setenv("WENDRO_SESSION_ID", "\xff", 1);
  // ZAPH_SESSION_ID still holds "old", yet the unreadable new value is reported and not replaced
  // by it, unlike in the start-up pass above.
  EXPECT_TRUE(std::holds_alternative<EnvNotUnicode>(env_var_with_legacy("SESSION_ID")));
}

// The former names reach the parser's fallbacks through the start-up pass.
TEST_F(ProcessEnv, FormerNamesFeedTheRootOptions) {
  ::setenv("ZAPH_TOKEN", "zt", 1);
  ::setenv("ZAPH_PROFILE", "zp", 1);
  ::setenv("WENDRO_PORT", "1", 1);
  ::setenv("ZAPH_PORT", "2", 1);
  ::setenv("ZAPH_TLS", "maybe", 1);
  reconcile_legacy_env();
  // The pass has copied "maybe" into WENDRO_TLS, which is not a boolean, so parsing is refused.
  auto refused = parse_command_line({"ls"}, process_environment());
  ASSERT_TRUE(std::holds_alternative<ParseExit>(refused));
  EXPECT_EQ(std::get<ParseExit>(refused).status, 2);

  ::setenv("ZAPH_TLS", "true", 1);
  ::unsetenv("WENDRO_TLS");
  // WENDRO_TLS had to be unset first: it still held "maybe" from the first pass, and as the
  // winning name it would have overwritten the "true" just set.
  reconcile_legacy_env();
  auto out = parse_command_line({"ls"}, process_environment());
  auto& line = std::get<CommandLine>(out);
  EXPECT_EQ(line.root.token, "zt");
  EXPECT_FALSE(line.root.token_from_command_line);
  EXPECT_EQ(line.root.profile, "zp");
  // Both port names were set, and the current name's 1 won over the former name's 2.
  EXPECT_EQ(line.root.port, 1);
  EXPECT_TRUE(line.root.tls);
}

}  // namespace
}  // namespace wendro::client::cli::testing
