// The commands that talk to this machine's daemon or to their session's daemon: where they
// connect and with which token, the session ids read from the environment, and the notice of
// members a team message did not reach.

#include <cstdlib>

#include <gtest/gtest.h>

#include "client/arg_helpers.hpp"
#include "client/connection/local_command_target.hpp"
#include "client/session_env.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
using testing::CapturedConsole;
using testing::ClientHome;

// The profile, the access file and the session differ in host and port, and the two files in token
// as well. Each part of a resolved target therefore shows which source it came from.
const std::string kProfiles = "default = \"home\"\n[profiles.home]\nhost = \"home.example\"\nport = 9300\ntoken = \"home-token\"\n";
const std::string kAccess = "host = \"127.0.0.5\"\nport = 9400\ntoken = \"access-token\"\n";
const SocketAddress kSession = std::pair<std::string, std::uint16_t>{"127.0.0.9", 4000};

// One row: the options and session socket given, whether the access file exists, and the target
// they must lead to. An empty `expected` means the command is refused.
struct LocalCase {
  std::string name;
  RootOptions root;
  SocketAddress socket;
  LocalTokenSource source;
  bool access_file;
  std::optional<LocalCommandTarget> expected;
};

class LocalTarget : public ::testing::TestWithParam<LocalCase> {};

// A profile is never read: its token belongs to another daemon.
TEST_P(LocalTarget, TakesTheSessionOrTheOptionsAndNeverAProfile) {
  const auto& c = GetParam();
  ClientHome home;
  // The profile is written for every row and is the default one, so a resolver that read profiles
  // would show up as home.example, port 9300 or `home-token`.
  home.write("wendro/profiles.toml", kProfiles);
  if (c.access_file) home.write("wendro/local-daemon.toml", kAccess);
  CapturedConsole console;
  auto target = resolve_local_command_target(console.console, c.root, c.socket, "report", c.source);
  EXPECT_EQ(target, c.expected);
  // Only a resolved target must be silent. A refusal prints its reason, and that text is checked
  // in NameTheCommand.
  if (c.expected) {
    EXPECT_EQ(console.err(), "");
  }
}

using L = LocalTokenSource;
INSTANTIATE_TEST_SUITE_P(
    Local, LocalTarget,
    ::testing::Values(
        LocalCase{"TypedTokenDefaultAddress", {.token = "typed"}, std::nullopt, L::local_daemon, true,
                  LocalCommandTarget{"127.0.0.1", 9178, "typed"}},
        LocalCase{"SessionSocketBeatsHostOption", {.host = "cli.example", .token = "typed"}, kSession, L::local_daemon,
                  false, LocalCommandTarget{"127.0.0.9", 4000, "typed"}},
        LocalCase{"LocalTokenComesWithItsAddress", {}, std::nullopt, L::local_daemon, true,
                  LocalCommandTarget{"127.0.0.5", 9400, "access-token"}},
        LocalCase{"LocalTokenInSessionKeepsTheSession", {}, kSession, L::local_daemon, true,
                  LocalCommandTarget{"127.0.0.9", 4000, "access-token"}},
        LocalCase{"ToolServerNeverTakesTheLocalToken", {}, kSession, L::session_only, true, std::nullopt},
        LocalCase{"NoTokenAnywhere", {}, std::nullopt, L::local_daemon, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The two token sources need different advice: a tool server's user must restart the agent
// session, while a local command's user can supply a token. The command's name is the one passed
// in by the caller.
TEST(LocalTargetMessages, NameTheCommand) {
  ClientHome home;
  {
    CapturedConsole console;
    EXPECT_FALSE(resolve_local_command_target(console.console, {}, std::nullopt, "agent mcp", L::session_only));
    EXPECT_EQ(console.err(),
              "error: agent mcp needs WENDRO_TOKEN, and the agent did not pass it to this MCP server. Restart the agent "
              "session so Wendro starts it with a fresh session token.\n");
  }
  CapturedConsole console;
  EXPECT_FALSE(resolve_local_command_target(console.console, {}, std::nullopt, "report", L::local_daemon));
  EXPECT_EQ(console.err(),
            "error: a daemon token is required for report: set WENDRO_TOKEN (or ZAPH_TOKEN), or pass --token (no token "
            "found in the local wendrod config)\n");
}

// Sets or clears environment variables for one test and puts them back.
class ScopedEnv {
 public:
  // A null value means the variable is cleared. List each name once: the destructor restores in
  // list order, so a repeated name would end with the value its first entry set.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      // The old value is copied before the change, because setenv and unsetenv may invalidate the
      // pointer that getenv returned.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left set to an empty string.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // The optional keeps a variable that was unset apart from one that was set but empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

constexpr const char* kId = "0b9e6f7a-1c2d-4e3f-8a4b-5c6d7e8f9a0b";

TEST(SessionEnv, ReadsTheCurrentNameBeforeTheFormerOne) {
  {
    ScopedEnv env{{"WENDRO_TEAM_ID", nullptr}, {"ZAPH_TEAM_ID", kId}};
    EXPECT_EQ(uuid_from_env("TEAM_ID"), Uuid::parse(kId).value());
  }
  {
    // A malformed value under the current name hides the valid former one: the result is empty,
    // with no second try.
    ScopedEnv env{{"WENDRO_TEAM_ID", "not-a-uuid"}, {"ZAPH_TEAM_ID", kId}};
    EXPECT_EQ(uuid_from_env("TEAM_ID"), std::nullopt);
  }
}

// An id given as an option wins over the environment. Unlike uuid_from_env, which gives an empty
// result for a malformed value, this function reports an error.
TEST(SessionEnv, SessionIdFromTheOptionOrTheSession) {
  const Uuid given = Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b").value();
  {
    ScopedEnv env{{"WENDRO_SESSION_ID", kId}, {"ZAPH_SESSION_ID", nullptr}};
    EXPECT_EQ(session_id_or_env(given, "--from"), given);
    EXPECT_EQ(session_id_or_env(std::nullopt, "--from"), Uuid::parse(kId).value());
  }
  {
    // Both names are cleared, since an id under either one would satisfy the call. The option's
    // name, here `--session`, is passed in only for the error text.
    ScopedEnv env{{"WENDRO_SESSION_ID", nullptr}, {"ZAPH_SESSION_ID", nullptr}};
    auto missing = session_id_or_env(std::nullopt, "--session");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "session id is required (pass --session or set WENDRO_SESSION_ID/ZAPH_SESSION_ID)");
  }
  // Setting the current name is enough, as it is read before the former one.
  ScopedEnv env{{"WENDRO_SESSION_ID", "abc"}};
  auto bad = session_id_or_env(std::nullopt, "--from");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("session environment is not a valid UUID: ")) << bad.error().message();
}

// The first argument decides between an error and a warning. With nobody missed there is no
// notice, even when it is true.
TEST(UndeliveredMembers, WarnsOrFails) {
  EXPECT_EQ(undelivered_members_notice(true, {}).value(), std::nullopt);
  EXPECT_EQ(undelivered_members_notice(false, {"ana", "bo"}).value(),
            std::optional<std::string>("warning: not delivered to 2 member(s): ana, bo"));
  auto strict = undelivered_members_notice(true, {"ana", "bo"});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), "message was not delivered to ana, bo");
}

}  // namespace
}  // namespace wendro::client
