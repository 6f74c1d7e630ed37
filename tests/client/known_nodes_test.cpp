/*
 * Checks how a client remembers which identity belongs to which node address, and how it picks the
 * identity to expect when it dials. An address is first turned into one normal key, and that key
 * is used to store, look up, list and forget entries in a TOML file under a temporary folder. The
 * dialling half covers reading addresses, identities and tokens from text, then the order in which
 * an override, a pin and the session's environment variables are consulted. Those last checks
 * share one registry and the process environment, so their order matters.
 */
#include "client/connection/known_nodes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "client/commands/access/identity_commands.hpp"
#include "client/connection/pin_registry.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::client {
namespace {

// `fill` must be a hex digit: the parse result is dereferenced unchecked. Different digits give
// identities that are easy to tell apart in the results.
identity::NodeIdentity id_of(char fill) { return *identity::parse_identity_hex(std::string(64, fill)); }

// Spellings of one address must meet in one key, or a node remembered under one would look unknown
// under another. Hosts are trimmed and lowercased, and an IPv6 host gets brackets only if it has
// none, so `::1` and `[::1]` both give `[::1]:9178`.
TEST(KnownNodes, AddressKeys) {
  const std::tuple<const char*, std::uint16_t, const char*> cases[] = {
      {"Node.Example.COM", 9178, "node.example.com:9178"},
      {" node.example.com ", 9178, "node.example.com:9178"},
      {"::1", 9178, "[::1]:9178"},
      {"[::1]", 9178, "[::1]:9178"},
      {"10.0.0.1", 1, "10.0.0.1:1"},
  };
  for (auto [host, port, want] : cases) EXPECT_EQ(known_node_key(host, port), want) << host;
}

// `temp` must be declared before `path`, whose initializer reads it. The `cfg` folder is not
// created here, so the first write has to make it.
struct KnownFile : ::testing::Test {
  platform::testing::TempDir temp;
  std::filesystem::path path = temp.path() / "cfg" / "known_nodes.toml";
  // Success and failure both come back as one string, a failure behind `ERR `, so a test can
  // compare either with a single check.
  std::string run(IdentityCommand::Kind kind, std::string address = {}) {
    auto out = run_identity_command({kind, std::move(address)}, path);
    return out ? *out : "ERR " + out.error().to_string();
  }
};

TEST_F(KnownFile, RememberLookUpListAndForget) {
  EXPECT_EQ(run(IdentityCommand::Kind::list), "No verified node identities in " + path.string() + ".\n");
  // Listing must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(remember_node_identity(path, known_node_key("::1", 9178), id_of('a'), "node-1"));
  // The host is 40 characters long to overflow the address column of the listing, and the missing
  // node id shows there as `-`.
  ASSERT_TRUE(remember_node_identity(path, known_node_key(std::string(40, 'h'), 9178), id_of('b'), std::nullopt));
  EXPECT_TRUE(platform::check_private_file(path));
  auto nodes = load_known_nodes(path);
  ASSERT_TRUE(nodes);
  auto found = lookup_known_identity(*nodes, path, "[::1]:9178");
  // Two layers are checked: the outer one fails when the recorded identity is invalid, the inner
  // one is empty when the key has no entry.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, id_of('a'));
  // The port is part of the key, so the same host on 9179 is unknown.
  EXPECT_FALSE(*lookup_known_identity(*nodes, path, "[::1]:9179"));
  const auto& entry = nodes->nodes.at("[::1]:9178");
  EXPECT_EQ(entry.node_id, "node-1");
  // Twenty characters ending in Z fit a UTC time to the second, in the form YYYY-MM-DDTHH:MM:SSZ.
  EXPECT_EQ(entry.verified_at.size(), 20u);
  EXPECT_TRUE(entry.verified_at.ends_with('Z'));
  // The file's layout: one table per key, fields in order.
  auto text = platform::read_file(path).value();
  EXPECT_LT(text.find("identity"), text.find("node_id"));
  EXPECT_LT(text.find("node_id"), text.find("verified_at"));

  // The heading fixes the column widths: `ADDRESS` and 25 spaces make 32 characters, `FINGERPRINT`
  // and 9 spaces make 20, with one space between columns. In the row below, `[::1]:9178` has 10
  // characters and so takes 22 spaces of padding.
  auto listing = run(IdentityCommand::Kind::list);
  EXPECT_TRUE(listing.starts_with(std::string("ADDRESS") + std::string(25, ' ') + " FINGERPRINT" + std::string(9, ' ') +
                                  " NODE ID" + std::string(30, ' ') + " VERIFIED\n"))
      << listing;
  EXPECT_NE(listing.find("[::1]:9178" + std::string(22, ' ') + " aaaa-aaaa-aaaa-aaaa  node-1"), std::string::npos)
      << listing;
  // The key is 45 characters long, 40 for the host and 5 for `:9178`. It is cut to 29 and given
  // three dots, which fills the 32 exactly.
  EXPECT_NE(listing.find(std::string(29, 'h') + "... bbbb-bbbb-bbbb-bbbb  -"), std::string::npos) << listing;

  EXPECT_EQ(run(IdentityCommand::Kind::forget, "[::1]:9178"),
            "Forgot the identity of [::1]:9178. The next connection verifies it again with your token.\n");
  // Forgetting the same address again is an error, since the first call removed the entry.
  EXPECT_EQ(run(IdentityCommand::Kind::forget, "[::1]:9178"),
            "ERR no identity is recorded for [::1]:9178 in " + path.string());
  EXPECT_EQ(run(IdentityCommand::Kind::forget, "somehost"), "ERR invalid address `somehost`: use host:port");
  // The node with the long name is still there: forgetting one entry, and the two failed attempts
  // after it, leave the others alone.
  EXPECT_EQ(load_known_nodes(path)->nodes.size(), 1u);
}

TEST_F(KnownFile, HandEditedFiles) {
  std::filesystem::create_directories(path.parent_path());
  // The identity is one digit short of 64. The file still loads, because an identity is checked
  // only when it is looked up, so one bad entry does not block the rest.
  std::ofstream(path) << "[nodes.\"h:1\"]\nidentity = \"" << std::string(63, 'a') << "\"\nverified_at = \"x\"\n";
  auto nodes = load_known_nodes(path);
  ASSERT_TRUE(nodes);
  auto bad = lookup_known_identity(*nodes, path, "h:1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with(path.string() +
                                                  " holds an invalid identity for h:1; fix it or run `wendro identity "
                                                  "forget h:1`"))
      << bad.error().to_string();
  EXPECT_NE(run(IdentityCommand::Kind::list).find("(invalid)"), std::string::npos);

  // Opening the stream again truncates the file. This time the identity is valid but `verified_at`
  // is absent, and that fails the load of the whole file.
  std::ofstream(path) << "[nodes.\"h:1\"]\nidentity = \"" << std::string(64, 'a') << "\"\n";
  auto missing = load_known_nodes(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("parsing " + path.string())) << missing.error().to_string();
}

TEST(PinRegistry, ReadersOfTheDial) {
  const std::tuple<const char*, std::optional<std::pair<std::string, std::uint16_t>>> addresses[] = {
      {"host:80", std::pair<std::string, std::uint16_t>{"host", 80}},
      {" host ", std::pair<std::string, std::uint16_t>{"host", 9178}},
      {"[::1]:+99", std::pair<std::string, std::uint16_t>{"[::1]", 99}},
      {"[::1]", std::pair<std::string, std::uint16_t>{"[::1]", 9178}},
      {"[::1", std::nullopt},
      {"host:", std::nullopt},
      {"host:+", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:8x", std::nullopt},
      {"", std::nullopt},
  };
  // A missing port becomes 9178, but an empty one, as in `host:`, is refused. A leading plus sign
  // is accepted before digits, and 65536 is one past the largest 16-bit port. Brackets stay part
  // of the host.
  for (const auto& [text, want] : addresses) EXPECT_EQ(parse_host_port(text), want) << text;

  // Surrounding white space and uppercase digits are accepted here, as in a value pasted by hand.
  EXPECT_TRUE(parse_node_identity(" " + std::string(64, 'A') + "\n"));
  auto bad = parse_node_identity("abc");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with(
      "a node identity is 64 hex characters (wendro identity show prints it): identity must be 64 lowercase hex "
      "characters"))
      << bad.error().to_string();

  EXPECT_TRUE(check_token_text("tok"));
  EXPECT_TRUE(check_token_text("  ").error().to_string().starts_with("no Wendro token: WENDRO_TOKEN is empty."));
  // These are the variable forms of POSIX shells, PowerShell and cmd, as they look when nothing
  // expanded them.
  for (auto placeholder : {"${WENDRO_TOKEN}", "$env:WENDRO_TOKEN", "%WENDRO_TOKEN%"})
    EXPECT_EQ(check_token_text(placeholder).error().to_string(),
              std::string("no Wendro token: got the unexpanded placeholder `") + placeholder +
                  "`, so WENDRO_TOKEN was not set in the process that started this one");
}

// Each step leaves its setting in place for the next, so a later source is tested against the
// earlier ones.
TEST(PinRegistry, ExpectedIdentitySources) {
  platform::testing::TempDir temp;
  ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
  ::unsetenv("WENDRO_DAEMON_IDENTITY");
  ::unsetenv("ZAPH_DAEMON_IDENTITY");
  ::setenv("WENDRO_DAEMON_SOCKET", "127.0.0.1:4000", 1);
  PinRegistry registry;
  auto none = expected_identity(registry, "127.0.0.1", 4000);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->known_nodes, temp.path() / "wendro" / "known_nodes.toml");
  EXPECT_FALSE(none->expected);

  // The session's variable speaks only for the session's own daemon.
  ::setenv("ZAPH_DAEMON_IDENTITY", std::string(64, 'c').c_str(), 1);
  // The text names the current variable even though the value came from the former one,
  // ZAPH_DAEMON_IDENTITY.
  EXPECT_EQ(expected_identity(registry, "127.0.0.1", 4000)->expected->source,
            "set by the daemon in WENDRO_DAEMON_IDENTITY");
  EXPECT_FALSE(expected_identity(registry, "127.0.0.1", 4001)->expected);
  ::setenv("WENDRO_DAEMON_IDENTITY", "zz", 1);
  // A bad value under the current name is an error. It does not fall back to the valid one still
  // set under the former name.
  EXPECT_TRUE(expected_identity(registry, "127.0.0.1", 4000)
                  .error()
                  .to_string()
                  .starts_with("WENDRO_DAEMON_IDENTITY is not an identity"));

  registry.pin_identity("LOCALHOST", 9178, id_of('d'));
  EXPECT_EQ(expected_identity(registry, "localhost", 9178)->expected->source, "recorded by the local daemon");
  // The override wins over the pin that the same address still has.
  registry.set_identity_override(id_of('e'));
  auto over = expected_identity(registry, "localhost", 9178);
  EXPECT_EQ(over->expected->source, "given with --identity / WENDRO_IDENTITY");
  EXPECT_EQ(over->expected->identity, id_of('e'));
  ::unsetenv("WENDRO_DAEMON_SOCKET");
  ::unsetenv("WENDRO_DAEMON_IDENTITY");
  ::unsetenv("ZAPH_DAEMON_IDENTITY");
}

}  // namespace
}  // namespace wendro::client
