// Where a daemon-bound command connects and with which token: the root options, the session
// socket, the profiles file, the local daemon's access file and config.toml, in their order.

#include <gtest/gtest.h>

#include "client/config/local_daemon.hpp"
#include "client/config/profiles.hpp"
#include "client/connection/target.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
using testing::CapturedConsole;
using testing::ClientHome;

// The two profiles complement each other. home has a port and a token but no tls key, while lab
// has tls and nodes but neither port nor token. Choosing lab therefore shows the fallbacks: port
// 9178, no token. Choosing home shows tls as false and no nodes.
const std::string kProfiles = R"(default = "home"
[profiles.home]
host = "home.example"
port = 9300
token = "home-token"
[profiles.lab]
host = "lab.example"
tls = true
nodes = ["a:1", "b:2"]
)";

// One row of the table below. The rows fill it by position, so the order of these fields matters.
// In expected, the positions are host, port, tls, nodes, token and addressed.
struct TargetCase {
  std::string name;
  RootOptions root;
  // std::nullopt means the command runs outside a session; otherwise the pair gives the host and
  // port of the session socket.
  SocketAddress socket;
  std::string profiles;  // profiles.toml; empty: no file
  ConnectionTarget expected;
};

class Resolve : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Resolve, PicksEachFieldInOrder) {
  const auto& c = GetParam();
  ClientHome home;
  // The file must be in place before the call, since resolve_connection gets neither its path nor
  // its text. An empty string leaves it absent, which is a different case from an empty file.
  if (!c.profiles.empty()) home.write("wendro/profiles.toml", c.profiles);
  auto target = resolve_connection(c.root, c.socket);
  // Stops the case here on an error, because the next line dereferences the result.
  ASSERT_TRUE(target) << target.error().to_string();
  EXPECT_EQ(*target, c.expected);
}

using Nodes = std::optional<std::vector<std::string>>;
INSTANTIATE_TEST_SUITE_P(
    Target, Resolve,
    ::testing::Values(
        TargetCase{"NothingGiven", {}, std::nullopt, "", {"127.0.0.1", 9178, false, std::nullopt, std::nullopt, false}},
        TargetCase{"DefaultProfile", {}, std::nullopt, kProfiles, {"home.example", 9300, false, std::nullopt, "home-token", true}},
        TargetCase{"OptionsBeforeProfile", {.host = "cli.example", .port = 1}, std::nullopt, kProfiles,
                   {"cli.example", 1, false, std::nullopt, "home-token", true}},
        TargetCase{"NamedProfileTlsAndNodes", {.profile = "lab"}, std::nullopt, kProfiles,
                   {"lab.example", 9178, true, Nodes{{"a:1", "b:2"}}, std::nullopt, true}},
        TargetCase{"NodesOptionBeforeProfile", {.nodes = {"c:3"}, .profile = "lab"}, std::nullopt, kProfiles,
                   {"lab.example", 9178, true, Nodes{{"c:3"}}, std::nullopt, true}},
        // Inside a session the default profile takes no part at all.
        TargetCase{"SessionSocketLoadsNoProfile", {}, std::pair<std::string, std::uint16_t>{"127.0.0.1", 4000}, kProfiles,
                   {"127.0.0.1", 4000, false, std::nullopt, std::nullopt, true}},
        // A named profile is loaded inside a session, but the socket's address comes first.
        TargetCase{"SessionSocketBeforeNamedProfile", {.profile = "home"},
                   std::pair<std::string, std::uint16_t>{"127.0.0.1", 4000}, kProfiles,
                   {"127.0.0.1", 4000, false, std::nullopt, "home-token", true}},
        TargetCase{"DanglingDefaultIsIgnored", {}, std::nullopt, "default = \"gone\"\n",
                   {"127.0.0.1", 9178, false, std::nullopt, std::nullopt, false}}),
    [](const auto& info) { return info.param.name; });

TEST(ResolveErrors, UnknownProfileAndUnreadableFile) {
  ClientHome home;
  home.write("wendro/profiles.toml", kProfiles);
  // A profile the user asked for by name must exist, unlike a default that points nowhere, which
  // is ignored.
  auto unknown = resolve_connection(RootOptions{.profile = "nope"}, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "profile 'nope' not found - run `wendro profile list` to see saved profiles");
  // This replaces the file written above. 70000 does not fit a 16-bit port, so the whole load
  // fails even though no profile was asked for and the file names no default.
  home.write("wendro/profiles.toml", "[profiles.x]\nport = 70000\n");
  auto broken = resolve_connection(RootOptions{}, std::nullopt);
  ASSERT_FALSE(broken);
  // The front of the chain is the outermost context. Comparing that entry alone ties the test to
  // the file's path and not to the wording of the cause beneath it.
  EXPECT_EQ(broken.error().chain().front(), "parsing " + (home.dir() / "profiles.toml").string());
}

struct TokenCase {
  std::string name;
  // An absent token and an empty one differ: std::nullopt lets the search go on to the next
  // source, while "" ends it with an empty token.
  std::optional<std::string> explicit_token, profile_token;
  std::map<std::string, std::string> files;  // below the configuration root
  std::optional<std::string> expected;
};

class Token : public ::testing::TestWithParam<TokenCase> {};

// Holds exactly the three keys an access file must have. Other tests append keys to it, so it has
// to end in a newline and must not open a table, or the added keys would land inside that table.
const std::string kAccess = "host = \"127.0.0.1\"\nport = 9178\ntoken = \"access-token\"\n";

TEST_P(Token, ComesFromTheFirstSourceThatHasOne) {
  const auto& c = GetParam();
  ClientHome home;
  for (const auto& [rel, text] : c.files) home.write(rel, text);
  CapturedConsole console;
  // addressed is left at its default, so a token from the local daemon's files may be used along
  // with its address. The profile's token arrives inside the target, as resolve_connection would
  // deliver it.
  ConnectionTarget target{.host = "127.0.0.1", .token = c.profile_token};
  auto token = require_token(console.console, c.explicit_token, target, "this command");
  EXPECT_EQ(token, c.expected);
  if (c.expected) {
    // Finding a token must be silent; stderr is written to only when the search comes up empty.
    EXPECT_EQ(console.err(), "");
  } else {
    // The fourth argument of require_token appears in the first line of the message, so callers
    // pass a phrase that reads well after "required for".
    EXPECT_EQ(console.err(),
              "error: a daemon token is required for this command: set WENDRO_TOKEN (or ZAPH_TOKEN), or pass --token\n"
              "       (no token found in the active profile or the local wendrod config)\n"
              "       Save one: wendro profile add <name> --token <token> --host <host>\n");
  }
}

// The rows walk down the order: explicit, profile, access file, config.toml. An access file
// without a port counts as no access file, so its token "x" is passed over for config-token. A
// config.toml that does not parse is treated like one with no token, and the user sees the usual
// message, not a parse error.
INSTANTIATE_TEST_SUITE_P(
    Sources, Token,
    ::testing::Values(
        TokenCase{"ExplicitFirst", "typed", "profile", {{"wendro/local-daemon.toml", kAccess}}, "typed"},
        TokenCase{"EmptyExplicitCounts", "", "profile", {}, ""},
        TokenCase{"ProfileBeforeLocalDaemon", std::nullopt, "profile", {{"wendro/local-daemon.toml", kAccess}}, "profile"},
        TokenCase{"AccessFileBeforeConfig", std::nullopt, std::nullopt,
                  {{"wendro/local-daemon.toml", kAccess}, {"wendro/config.toml", "token = \"config-token\"\n"}},
                  "access-token"},
        TokenCase{"IncompleteAccessFileFallsBackToConfig", std::nullopt, std::nullopt,
                  {{"wendro/local-daemon.toml", "host = \"127.0.0.1\"\ntoken = \"x\"\n"},
                   {"wendro/config.toml", "token = \"config-token\"\n"}},
                  "config-token"},
        TokenCase{"FormerConfigWhenOnlyItExists", std::nullopt, std::nullopt,
                  {{"zaph/config.toml", "token = \"former-token\"\n"}}, "former-token"},
        // The current file wins even without a token in it.
        TokenCase{"CurrentConfigShadowsFormer", std::nullopt, std::nullopt,
                  {{"wendro/config.toml", "port = 1\n"}, {"zaph/config.toml", "token = \"former-token\"\n"}},
                  std::nullopt},
        TokenCase{"UnparsableConfigIsNoToken", std::nullopt, std::nullopt, {{"wendro/config.toml", "token = \n"}},
                  std::nullopt},
        TokenCase{"Nowhere", std::nullopt, std::nullopt, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The local daemon's token travels only with its own address: a target that nothing addressed
// takes host, port and tls from the file that gave the token; an addressed one keeps its own.
TEST(LocalDaemonToken, ComesWithTheAddressOfItsOwnFile) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    bool addressed;
    ConnectionTarget expected;
  };
  const std::string access = "host = \"127.0.0.2\"\nport = 19178\ntoken = \"access-token\"\ntls = true\n";
  const std::vector<Case> cases{
      {"AccessFile", {{"wendro/local-daemon.toml", access}}, false,
       {"127.0.0.2", 19178, true, std::nullopt, std::nullopt, false}},
      {"ConfigPortAndBind", {{"wendro/config.toml", "token = \"t\"\nport = 19178\nbind = \"127.0.0.3\"\n"}}, false,
       {"127.0.0.3", 19178, false, std::nullopt, std::nullopt, false}},
      {"ConfigWildcardBindKeepsTheHost", {{"wendro/config.toml", "token = \"t\"\nport = 19178\nbind = \"0.0.0.0\"\n"}},
       false, {"127.0.0.1", 19178, false, std::nullopt, std::nullopt, false}},
      {"AddressedTargetKeepsItsAddress", {{"wendro/local-daemon.toml", access}}, true,
       {"127.0.0.1", 9178, false, std::nullopt, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    ClientHome home;
    for (const auto& [rel, text] : c.files) home.write(rel, text);
    CapturedConsole console;
    ConnectionTarget target{.host = "127.0.0.1", .addressed = c.addressed};
    // The call also changes target in place, so the comparison has to come after it.
    EXPECT_TRUE(require_token(console.console, std::nullopt, target, "this command")) << c.name;
    EXPECT_EQ(target, c.expected) << c.name;
  }
}

TEST(AccessFile, RequiredAndOptionalKeys) {
  struct Case {
    std::string text;
    std::optional<LocalDaemonAccess> expected;
  };
  // A required key that is out of range or of the wrong type voids the whole file: 70000 is no
  // port, and "9178" is a string. An optional key of the wrong type just falls back, so tls =
  // "yes" reads as false. The parser takes the identity "ab" as it stands; its length is checked
  // when it is pinned.
  const std::vector<Case> cases{
      {kAccess, LocalDaemonAccess{"127.0.0.1", 9178, "access-token", false, std::nullopt}},
      {kAccess + "tls = true\nidentity = \"ab\"\n", LocalDaemonAccess{"127.0.0.1", 9178, "access-token", true, "ab"}},
      {kAccess + "tls = \"yes\"\n", LocalDaemonAccess{"127.0.0.1", 9178, "access-token", false, std::nullopt}},
      {"host = \"h\"\nport = 70000\ntoken = \"t\"\n", std::nullopt},
      {"host = \"h\"\nport = \"9178\"\ntoken = \"t\"\n", std::nullopt},
      {"", std::nullopt},
      {"not toml", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_daemon_access(c.text), c.expected) << c.text;
}

TEST(AccessFile, IdentityIsPinnedOnlyForItsOwnAddress) {
  ClientHome home;
  const std::string id(64, 'a');
  home.write("wendro/local-daemon.toml", kAccess + "identity = \"" + id + "\"\n");
  PinRegistry registry;
  // Hosts are compared as written, so LOCALHOST does not match 127.0.0.1. A mismatch is a success
  // that pins nothing, not an error, which is why both calls are asserted true and the registry is
  // looked at afterwards.
  ASSERT_TRUE(pin_local_daemon_identity(registry, "LOCALHOST", 9178));
  ASSERT_TRUE(pin_local_daemon_identity(registry, "127.0.0.1", 9179));
  EXPECT_FALSE(registry.pinned("127.0.0.1:9178")) << "another host or port pins nothing";
  ASSERT_TRUE(pin_local_daemon_identity(registry, "127.0.0.1", 9178));
  auto pinned = registry.pinned("127.0.0.1:9178");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->identity.hex(), id);
  EXPECT_EQ(pinned->source, "recorded by the local daemon");

  // One character short of a valid identity. The address matches this time, so the value is really
  // read, and a fresh registry keeps the earlier pin out of the result.
  home.write("wendro/local-daemon.toml", kAccess + "identity = \"" + std::string(63, 'a') + "\"\n");
  PinRegistry other;
  auto bad = pin_local_daemon_identity(other, "127.0.0.1", 9178);
  ASSERT_FALSE(bad);
  auto chain = bad.error().chain();
  // Keeps the three outermost messages and drops deeper causes. A shorter chain would be padded
  // with empty strings and so fail the comparison.
  chain.resize(3);
  EXPECT_EQ(chain,
            (std::vector<std::string>{"the local daemon access file holds an invalid identity",
                                      "a node identity is 64 hex characters (wendro identity show prints it)",
                                      "identity must be 64 lowercase hex characters"}));
}

}  // namespace
}  // namespace wendro::client

namespace wendro::client {
namespace {

// The error of a multi-node connect ("" when one connected).
boost::asio::awaitable<std::string> any_node_error(std::vector<std::string> nodes) {
  // The console lives in the coroutine's frame, so it outlasts the awaited connect that writes to
  // it. Taking nodes by value keeps the list alive in the same way.
  testing::CapturedConsole console;
  auto connected = co_await connect_any_node(std::move(nodes), "t", false, console.console);
  co_return connected ? std::string() : connected.error().to_string();
}

TEST(AnyNode, ReportsEveryEntryWhenNoneConnects) {
  EXPECT_EQ(testing::run(any_node_error({})), "failed to connect to any cluster node.\nTried:\n");
  // Both entries fail while being parsed, so the test needs no listening node. The entries are
  // reported untrimmed, joined by newlines with none at the end; the blank one shows as a space
  // before the colon.
  EXPECT_EQ(testing::run(any_node_error({"[::1", " "})),
            "failed to connect to any cluster node.\nTried:\n[::1: invalid address format\n : invalid address format");
}

}  // namespace
}  // namespace wendro::client
