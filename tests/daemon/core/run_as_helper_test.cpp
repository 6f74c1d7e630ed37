// The helper command that runs a program as another account, and the variables it defers.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "daemon/core/run_as_helper.hpp"

namespace wendro::daemon {
namespace {

namespace fs = std::filesystem;

// Builds a made-up node. The default home is a folder that really exists, because a home missing
// from disk is not used. "Carol" stands before "carol" so that a lookup ignoring case too early
// would pick the wrong one. The lambda copies home, since the node outlives this call.
RunAsNode node_with(std::optional<fs::path> home = fs::temp_directory_path()) {
  RunAsNode n;
  n.accounts = {"root", "bob", "Carol", "carol"};
  n.host_name = "box";
  n.helper = "/opt/wendro/bin/wendro-runas";
  n.temp_folder = "/tmp/wendrod";
  n.home_of = [home](std::string_view) { return home; };
  return n;
}

// Turns a refusal into an empty list and loses its error, so it suits only commands expected to
// succeed.
std::vector<std::string> args_of(const Result<HelperCommand>& c) { return c ? c->args : std::vector<std::string>{}; }

TEST(BuildRunAsHelperCommand, WrapsProgramAndArgumentsInOrder) {
  auto c = build_run_as_helper_command(node_with(), "bob", "claude", {"-p", "hi"}, "/srv/work");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->program, "/opt/wendro/bin/wendro-runas");
  // The helper takes its arguments by position: account, working folder, program, then the
  // program's own arguments unchanged.
  EXPECT_EQ(c->args, (std::vector<std::string>{"bob", "/srv/work", "claude", "-p", "hi"}));
}

TEST(BuildRunAsHelperCommand, AccountsAreTheNodesOwn) {
  // An exact name wins; a name that differs only in letter case is given as the node spells it.
  EXPECT_EQ(args_of(build_run_as_helper_command(node_with(), "carol", "sh", {}, "/w"))[0], "carol");
  EXPECT_EQ(args_of(build_run_as_helper_command(node_with(), "BOB", "sh", {}, "/w"))[0], "bob");
  // An empty name is refused like an unknown one; it does not mean the daemon's own account.
  for (const char* unknown : {"", "dave"}) {
    auto c = build_run_as_helper_command(node_with(), unknown, "sh", {}, "/w");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(),
              fmt::format("run-as user '{}' does not exist on box. Pick a user that exists on this node (Projects > Run "
                          "as), or clear default_session_user in its config.",
                          unknown));
  }
  RunAsNode no_helper = node_with();
  no_helper.helper.reset();
  auto c = build_run_as_helper_command(no_helper, "bob", "sh", {}, "/w");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(),
            "wendro-runas not found next to wendrod or on PATH - reinstall the daemon to deploy the run-as-user helper");
}

// Trailing slashes don't hide a match with the temporary folder, but a folder below it is passed
// on as it is. If the account has no home, or the home does not exist, the original folder stays.
TEST(BuildRunAsHelperCommand, TheDaemonsTemporaryFolderBecomesTheAccountsHome) {
  const std::string home = fs::temp_directory_path().string();
  const struct {
    const char* folder;
    std::optional<fs::path> home;
    std::string passed;
  } cases[] = {
      {"/tmp/wendrod", home, home},
      {"/tmp/wendrod//", home, home},
      {"/tmp/wendrod/sub", home, "/tmp/wendrod/sub"},
      {"/tmp/wendrod", std::nullopt, "/tmp/wendrod"},
      {"/tmp/wendrod", fs::path("/no/such/home"), "/tmp/wendrod"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(args_of(build_run_as_helper_command(node_with(c.home), "bob", "sh", {}, c.folder))[1], c.passed) << c.folder;
}

TEST(RunAsDeferredNames, AllButTheProductVariablesInSortedOrder) {
  const std::map<std::string, std::string> env{
      {"WENDRO_SESSION_ID", "s"}, {"ZAPH_TEAM_ID", "t"}, {"TERM", "xterm"}, {"COLORTERM", "1"}, {"wendro_x", "y"}};
  // The prefixes are matched with letter case, so wendro_x is deferred while WENDRO_SESSION_ID is
  // not. Capitals sort before small letters, which puts wendro_x last.
  EXPECT_EQ(run_as_deferred_names(true, env), (std::vector<std::string>{"COLORTERM", "TERM", "wendro_x"}));
  EXPECT_TRUE(run_as_deferred_names(false, env).empty());
  EXPECT_TRUE(run_as_deferred_names(true, std::nullopt).empty());
}

TEST(DeferRunAsVariables, MovesUnderThePrefixOrChangesNothing) {
  std::map<std::string, std::string> env{{"TERM", "xterm"}, {"A", "1"}, {"WENDRO_X", "w"}};
  ASSERT_TRUE(defer_run_as_variables(env, {"A", "TERM"}));
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"WENDRORUNAS_A", "1"}, {"WENDRORUNAS_TERM", "xterm"}, {"WENDRO_X", "w"}}));

  // Moving TERM would overwrite the value already stored under its prefixed name, so the call is
  // refused and both entries stay as they were.
  std::map<std::string, std::string> taken{{"TERM", "xterm"}, {"WENDRORUNAS_TERM", "old"}};
  const auto before = taken;
  auto refused = defer_run_as_variables(taken, {"TERM"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "env name 'WENDRORUNAS_TERM' is reserved while 'TERM' is set: a run-as spawn carries 'TERM' under that name");
  EXPECT_EQ(taken, before);

  // Names are handled in turn: A has already been renamed when B turns out to be missing. After
  // this error the map is partly changed, so a caller can't go on using it as the original
  // environment.
  std::map<std::string, std::string> partial{{"A", "1"}};
  auto missing = defer_run_as_variables(partial, {"A", "B"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "deferred run-as variable 'B' is missing from the spawn environment");
  EXPECT_EQ(partial, (std::map<std::string, std::string>{{"WENDRORUNAS_A", "1"}}));
}

}  // namespace
}  // namespace wendro::daemon
