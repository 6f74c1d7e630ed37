// `wendro profile` over a profiles.toml in a temporary configuration folder: what each step
// prints, what the file then holds, and that the token is never shown.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "client/config/profiles.hpp"
#include "tests/client/cli/cli_fixture.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
using testing::CapturedConsole;
using testing::ClientHome;
using K = ProfileCommand::Kind;

struct Step {
  ProfileCommand command;
  std::string out;    // printed on success
  std::string error;  // when the step fails
};

TEST(ProfileCommands, AddListShowRemoveUse) {
  ClientHome home;
  const auto path = home.dir() / "profiles.toml";
  const std::vector<Step> steps{
      {{K::list}, "No profiles saved. Run: wendro profile add <name> --host ... --token ...\n", ""},
      {{K::add, "home", {.host = "home.example", .token = "s3cret"}}, "Profile 'home' saved.\n(Set as default.)\n", ""},
      {{K::add, "lab", {.tls = true, .nodes = std::vector<std::string>{"a:1", "b:2"}}}, "Profile 'lab' saved.\n", ""},
      // Only the port is given: host and token stay, and home is still the default.
      {{K::add, "home", {.port = 9300}}, "Profile 'home' saved.\n(Set as default.)\n", ""},
      {{K::list}, "home (default)  home.example:9300\nlab  127.0.0.1:9178 tls nodes=a:1,b:2\n", ""},
      {{K::show},
       "Profile: home\n  (default)\n  host:  home.example\n  port:  9300\n  token: ****\n", ""},
      {{K::show, "lab"}, "Profile: lab\n  tls:   true\n  nodes: a:1, b:2\n", ""},
      {{K::show, "nope"}, "", "profile 'nope' not found"},
      {{K::use, "nope"}, "", "profile 'nope' not found - run `wendro profile list` to see saved profiles"},
      {{K::remove, "home"}, "Profile 'home' removed.\n", ""},
      {{K::show}, "", "no profile specified and no default set"},
      {{K::remove, "home"}, "", "profile 'home' not found"},
      {{K::use, "lab"}, "Default profile set to 'lab'.\n", ""},
      {{K::list}, "lab (default)  127.0.0.1:9178 tls nodes=a:1,b:2\n", ""},
  };
  int n = 0;
  for (const auto& step : steps) {
    CapturedConsole console;
    auto done = run_profile_command(console.console, step.command, path);
    SCOPED_TRACE("step " + std::to_string(n++));
    if (step.error.empty()) {
      ASSERT_TRUE(done) << done.error().to_string();
      EXPECT_EQ(console.out(), step.out);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().to_string(), step.error);
    }
  }
  auto saved = load_profiles(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->default_name, "lab");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds tokens";
}

TEST(ProfileCommandReader, FromTheParsedCommandLine) {
  auto parsed = cli::testing::parse({"profile", "add", "home", "--port", "+9200", "--tls", "--nodes", "a:1,b:2", "--nodes", "c:3"});
  auto read = read_profile_command(std::get<cli::CommandLine>(parsed).command);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->kind, K::add);
  EXPECT_EQ(read->name, "home");
  EXPECT_EQ(read->fields.port, 9200);
  EXPECT_EQ(read->fields.tls, true);
  EXPECT_EQ(read->fields.nodes, (std::vector<std::string>{"a:1", "b:2", "c:3"}));
  EXPECT_FALSE(read->fields.host);
  // An alias arrives under the subcommand's own name; a list without --nodes keeps none.
  auto rm = read_profile_command(std::get<cli::CommandLine>(cli::testing::parse({"profile", "rm", "home"})).command);
  ASSERT_TRUE(rm);
  EXPECT_EQ(rm->kind, K::remove);
  EXPECT_FALSE(rm->fields.nodes);

  struct Case {
    std::vector<std::string> path;
    std::string error;
  } refused[] = {{{"profile"}, "a subcommand is required but one was not provided"},
                 {{"profile", "merge"}, "the subcommand 'merge' wasn't recognized"},
                 {{"profile", "use"}, "the following required argument was not provided: name"}};
  for (const auto& c : refused) {
    cli::Matches m;
    m.path = c.path;
    EXPECT_EQ(read_profile_command(m).error().to_string(), c.error);
  }
}

TEST(ProfileFile, WritesOnlyTheKeysThatAreSetAndReadsThemBack) {
  Profiles p;
  p.default_name = "a b";
  p.profiles["a b"] = Profile{.host = "h", .token = "t"};
  p.profiles["c"] = Profile{.port = 1, .tls = true, .nodes = std::vector<std::string>{}};
  auto text = profiles_text(p);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("port"), text->rfind("port")) << *text;
  EXPECT_NE(text->find("\"a b\""), std::string::npos) << *text;
  auto back = parse_profiles(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);

  // Unknown keys are skipped; a wrong type makes the file unreadable.
  auto extra = parse_profiles("other = 1\n[profiles.x]\nhost = \"h\"\ncolour = \"red\"\n");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->profiles.at("x"), Profile{.host = "h"});
  for (std::string bad : {"[profiles.x]\ntls = \"yes\"\n", "[profiles.x]\nnodes = [1]\n", "profiles = 3\n",
                          "[profiles.x]\nport = -1\n"})
    EXPECT_FALSE(parse_profiles(bad)) << bad;
}

}  // namespace
}  // namespace wendro::client
