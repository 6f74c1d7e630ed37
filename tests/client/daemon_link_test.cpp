// `wendro daemon link`: the --cloud check, what a daemon config.toml gives the admin target,
// the link a claim makes, and the command on a scripted node (a claim for another account is
// refused, a refused request is named).

#include <gtest/gtest.h>

#include "client/commands/daemon/link.hpp"
#include "tests/client/client_home.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/base64.hpp"
#include "util/toml/parser.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::client {
namespace {
using testing::CapturedConsole;
using testing::ScriptedDaemon;
namespace sm = server_message;

// Surrounding spaces and trailing slashes are dropped from the typed value, but a path such as
// /team stays part of the base.
TEST(DaemonLink, CloudBaseUrl) {
  struct Case {
    std::string typed;
    std::string result;  // the base, or the error
  };
  // A refusal ends with the rejected text, so each failing case appends its own input to one of
  // these three prefixes; the empty input leaves the bare prefix.
  const std::string a = "--cloud must be an https:// URL: ", b = "--cloud must be an https:// URL (plain http only for localhost): ",
                    c = "--cloud must be a base URL like https://wendro.dev: ";
  const std::vector<Case> cases{
      {"  https://cloud.example//  ", "https://cloud.example"},
      {"https://cloud.example/team/", "https://cloud.example/team"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1/path", "http://127.0.0.1/path"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"https://", a + "https://"},
      {"HTTPS://cloud.example", a + "HTTPS://cloud.example"},
      {"", a},
      {"http://localhost.example.com", b + "http://localhost.example.com"},
      {"http://cloud.example", b + "http://cloud.example"},
      {"https://cloud.example?x=1", c + "https://cloud.example?x=1"},
      {"https://cloud.example/#frag", c + "https://cloud.example/#frag"},
      {"https:///path", c + "https:///path"},
  };
  for (const auto& t : cases) {
    auto got = validate_cloud_base_url(t.typed);
    EXPECT_EQ(got ? *got : got.error().to_string(), t.result) << "'" << t.typed << "'";
  }
}

TEST(DaemonLink, AccessFromTheDaemonConfig) {
  struct Case {
    std::string toml;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string token_or_error;
  };
  const std::vector<Case> cases{
      {"bind = \"0.0.0.0\"\nport = 9300\ntoken = \"t\"", std::nullopt, 9300, "t"},
      {"bind = \"10.1.2.3\"\nport = 70000\ntoken = \"t\"", "10.1.2.3", std::nullopt, "t"},
      {"bind = \"[::]\"\nport = \"9300\"\ntoken = \"t\"", std::nullopt, std::nullopt, "t"},
      {"bind = \"127.0.0.1\"\ntoken = \"\"", std::nullopt, std::nullopt, "the local daemon config has no token"},
      {"port = 1", std::nullopt, std::nullopt, "the local daemon config has no token"},
  };
  for (const auto& t : cases) {
    auto doc = toml::parse(t.toml);
    ASSERT_TRUE(doc) << t.toml;
    auto got = daemon_access_from_config(*doc);
    if (!got) {
      // On a refusal only the message is compared, so the host and port in those rows have no
      // effect.
      EXPECT_EQ(got.error().to_string(), t.token_or_error) << t.toml;
      continue;
    }
    EXPECT_EQ(got->host, t.host) << t.toml;
    EXPECT_EQ(got->port, t.port) << t.toml;
    EXPECT_EQ(got->token, t.token_or_error) << t.toml;
  }
}

TEST(DaemonLink, AdminTargetFallsBackToTheLocalConfig) {
  testing::ClientHome home;
  ConnectionTarget profile_target{.host = "box", .port = 9200, .tls = true, .nodes = std::nullopt, .token = std::nullopt};
  auto missing = resolve_admin_target(RootOptions{}, profile_target);
  ASSERT_FALSE(missing);
  // Only the start is compared, because the text after "reading " depends on the file that could
  // not be read.
  EXPECT_TRUE(missing.error().to_string().starts_with(
      "no admin token: pass --token, use a saved profile, or run `sudo wendro daemon link` on the node so the daemon "
      "config can be read: reading "))
      << missing.error().to_string();

  // The first call had to run before this write to see a home without a config. From here on the
  // file stays readable, so the last two checks show that a profile token, and above it a typed
  // one, win over the config.
  home.write("wendro/config.toml", "bind = \"0.0.0.0\"\nport = 9300\ntoken = \"admin\"\n");
  auto local = resolve_admin_target(RootOptions{}, profile_target);
  ASSERT_TRUE(local) << local.error().to_string();
  // The profile's host, port and TLS play no part; a wildcard bind is reached on loopback.
  EXPECT_EQ(*local, (ConnectionTarget{.host = "127.0.0.1", .port = 9300, .tls = false, .nodes = std::nullopt, .token = "admin"}));

  profile_target.token = "from-profile";
  EXPECT_EQ(resolve_admin_target(RootOptions{}, profile_target)->token, "from-profile");
  EXPECT_EQ(resolve_admin_target(RootOptions{.token = "typed"}, profile_target)->token, "typed");
}

// The name holds a non-ASCII letter and double quotes, so the link test covers JSON escaping as
// well as UTF-8.
sm::NodeClaim claim(std::string account) {
  return sm::NodeClaim{.node_id = std::nullopt,
                       .node_name = "büro \"2\"",
                       .endpoint_id = "0123456789abcdef",
                       .account = std::move(account),
                       .issued_at = 1700000000,
                       .signature = "c2ln"};
}

TEST(DaemonLink, TheLinkCarriesTheClaimInItsFragment) {
  const std::string link = encode_node_claim("https://cloud.example", claim("*"));
  const std::string prefix = "https://cloud.example/account/link-node#claim=";
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  auto bytes = base64::decode_url(link.substr(prefix.size()));
  ASSERT_TRUE(bytes);
  // The whole text is compared, which fixes the key order too. The unset node_id is left out
  // instead of written as null, the quotes are escaped and ü stays as plain UTF-8.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
            R"({"endpoint_id":"0123456789abcdef","account":"*","issued_at":1700000000,"signature":"c2ln","node_name":"büro \"2\""})");
}

// Members are initialised in the order they are declared, and this one depends on it: `daemon`
// must bind to the object before `owned` is moved into the connection. The move hands over the
// pointer and not the object, so the reference still reaches the scripted node afterwards, while
// `owned` is left null.
struct Linked {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  CapturedConsole console;
  // The matches are filled in by hand, so the command runs without the command-line parser.
  Result<void> run(std::string cloud) {
    cli::Matches m;
    m.path = {"daemon", "link"};
    m.args["cloud"] = cli::ArgValues{{std::move(cloud)}};
    return testing::run(link_on_connection(connection, m, console.console));
  }
};

TEST(DaemonLink, OnAScriptedNode) {
  Linked ok;
  // The reply is queued before the command runs. Its account must equal the "*" that the command
  // asks for, as the request below shows.
  ok.daemon.push(claim("*"));
  ASSERT_TRUE(ok.run("https://cloud.example/"));
  ASSERT_EQ(ok.daemon.requests.size(), 1u);
  EXPECT_EQ(to_json(ok.daemon.requests[0]), R"({"type":"sign_node_claim","account":"*","node_id":null})");
  // The link goes to standard output and the warning to standard error, so redirecting the output
  // captures the link without the explanation. The short id in the warning is the first 12 of the
  // endpoint id's 16 characters.
  EXPECT_TRUE(ok.console.out().starts_with("https://cloud.example/account/link-node#claim=")) << ok.console.out();
  EXPECT_EQ(ok.console.err(),
            "Open this link in a browser signed in to your Wendro account to link node büro \"2\" (0123456789ab) for web "
            "access.\nIt expires in 10 minutes. Anyone holding it can link this node to their account for web relay "
            "access, so treat it like a password.\n");

  Linked other;
  // One trailing space is enough to make this another account: the comparison is exact and does
  // not trim.
  other.daemon.push(claim("* "));
  auto refused = other.run("https://cloud.example");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the node signed a claim for another account; refusing to print it");
  // The account is checked before printing, so a refused claim leaves no link in the output.
  EXPECT_EQ(other.console.out(), "");

  Linked error;
  error.daemon.push(sm::Error{"the tunnel is off"});
  auto failed = error.run("https://cloud.example");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "error: the tunnel is off");

  // A bad --cloud is refused before anything is sent.
  Linked bad;
  EXPECT_FALSE(bad.run("ftp://cloud.example"));
  EXPECT_TRUE(bad.daemon.requests.empty());
}

}  // namespace
}  // namespace wendro::client
