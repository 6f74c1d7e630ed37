// Small configuration services: bind addresses, arguments, notes folder moves, former keys,
// retired manifests, networks, controllers and the cluster preferences file.

#include <fstream>

#include "daemon/config/bind_address.hpp"
#include "daemon/config/cluster/preferences.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/file/migrations.hpp"
#include "daemon/config/former_names.hpp"
#include "daemon/config/programs/node_commands.hpp"
#include "daemon/config/release_addresses.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/config/defaults.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

#include "load_support.hpp"

namespace wendro::config::test {
namespace {

TEST(BindAddress, Forms) {
  EXPECT_EQ(parse_bind_address("  LocalHost ").value().to_string(), "127.0.0.1");
  EXPECT_EQ(parse_bind_address("[::1]").value().to_string(), "::1");
  EXPECT_EQ(parse_bind_address("0.0.0.0").value().to_string(), "0.0.0.0");
  auto bad = parse_bind_address("example");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("invalid bind \"example\": use an IP address or localhost"), std::string::npos)
      << bad.error().to_string();
}

TEST(Arguments, ConfigFlagAndAgentCommandLine) {
  std::vector<std::string> ends{"run", "--config"};
  // A flag at the very end has no value to take, and that counts as no path given.
  EXPECT_EQ(daemon::config_arg_path(ends), std::nullopt);
  std::vector<std::string> given{"--config", "/a.toml", "--config", "/b.toml"};
  // When the flag is repeated the first value wins, so /b.toml is ignored.
  EXPECT_EQ(daemon::config_arg_path(given), fs::path("/a.toml"));
  std::vector<std::string> base{"-p"}, extra{"--x"};
  EXPECT_EQ(agent_command_args(base, std::nullopt, extra), (std::vector<std::string>{"-p", "--x"}));
  // The model pair goes between the base arguments and the extra ones; without a model (above) no
  // --model flag appears.
  EXPECT_EQ(agent_command_args(base, "m1", extra), (std::vector<std::string>{"-p", "--model", "m1", "--x"}));
}

TEST(RetiredManifest, Addresses) {
  // Under wendro.dev and its subdomain only manifest-unstable.json is retired, with case, outer
  // blanks and a trailing slash ignored. "notwendro.dev" checks that the host is matched on a
  // label boundary, not as a plain text suffix. For dl.zaph.dev the host alone decides, whatever
  // the path or port.
  struct {
    const char* url;
    bool retired;
  } cases[] = {
      {"https://wendro.dev/manifest.json", false},
      {"https://wendro.dev/manifest-unstable.json", true},
      {" HTTPS://Releases.Wendro.Dev/x/manifest-unstable.json/ ", true},
      {"https://notwendro.dev/manifest-unstable.json", false},
      {"https://dl.zaph.dev/anything", true},
      {"https://dl.zaph.dev:8443/anything", true},
      {"https://example.com/manifest-unstable.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retired_manifest_url(c.url), c.retired) << c.url;
}

TEST(RemoteUpdate, ConversionsDropTheChannelAndRetiredAddresses) {
  UpdateSection u;
  u.manifest_url = "https://m.example/manifest.json";
  u.channel = "beta";
  u.token = "t";
  u.auto_install = false;
  u.flags_interval_secs = 120;
  RemoteUpdateSettings r = remote_update_settings(u);
  EXPECT_EQ(r.manifest_url, u.manifest_url);
  EXPECT_EQ(r.token, "t");
  EXPECT_FALSE(r.auto_install);
  EXPECT_EQ(r.flags_interval_secs, 120u);

  UpdateSection back = update_section_from_remote(r);
  // The remote settings do not carry the channel, so the round trip loses "beta". Clearing it in
  // the original lets one comparison check that the other fields survived.
  u.channel.reset();
  EXPECT_EQ(back, u);

  r.manifest_url = "https://dl.zaph.dev/manifest.json";
  // On the way back a retired address is replaced by the default one, while an absent address
  // (below) stays absent and is not filled in.
  EXPECT_EQ(update_section_from_remote(r).manifest_url, default_manifest_url());
  r.manifest_url.reset();
  EXPECT_EQ(update_section_from_remote(r).manifest_url, std::nullopt);
}

TEST(FormerKeys, RenamedAndReplacing) {
  json::Value v = *json::parse(R"({"zaph-a":1,"wendro-a":2,"b":3})");
  EXPECT_TRUE(rename_former_keys(v));
  // The value under the former name wins: the 1 of "zaph-a" replaces the 2 already stored under
  // "wendro-a", leaving one key.
  EXPECT_EQ(json::to_compact(v), R"({"b":3,"wendro-a":1})");
  // The result tells whether anything was renamed, so a second pass over the same object must
  // report false.
  EXPECT_FALSE(rename_former_keys(v));
}

TEST(Networks, PlaintextEntries) {
  TransportSection t{{"10.0.0.7/8", "::ffff:192.168.1.0/120", "fd00::1", "lan"}};
  auto nets = parsed_plaintext_networks(t);
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(nets[0], *parse_network_entry("10.0.0.0/8"));
  EXPECT_EQ(nets[1], *parse_network_entry("192.168.1.0/24"));
  EXPECT_EQ(nets[2].prefix, 128);
  EXPECT_TRUE(nets[1].contains(boost::asio::ip::make_address("::ffff:192.168.1.9")));
  EXPECT_FALSE(nets[0].contains(boost::asio::ip::make_address("11.0.0.1")));
}

// Peers exempt from the login rate limit: the IP of a socket address or of a bare address;
// host names and addresses with a port that cannot be one give nothing.
TEST(PeerExemptions, OnlyAddressesCount) {
  auto ip = [](const char* a) { return boost::asio::ip::make_address(a); };
  // The last three entries hold a good IP and fail on the port alone: 99999 is above 65535, "port"
  // is not a number, and a colon with nothing after it does not fall back to the bare address.
  auto set = peer_exemption_set({"10.0.0.1:9179", "[fd00::2]:9179", "fd00::3", "[fd00::4]", "192.168.0.5",
                                 "peer.lan:9179", "10.0.0.6:99999", "[fd00::7]:port", "10.0.0.8:"});
  EXPECT_EQ(set, (std::set{ip("10.0.0.1"), ip("fd00::2"), ip("fd00::3"), ip("fd00::4"), ip("192.168.0.5")}));
}

TEST(Controllers, TrustZoneElseControllerList) {
  Uuid me = Uuid::v4(), peer = Uuid::v4(), other = Uuid::v4(), zone_a = Uuid::v4(), zone_b = Uuid::v4();
  DaemonConfig c;
  // An absent set differs from an empty one: with no cluster section, or a section without a
  // controller list, nothing has been configured at all.
  EXPECT_EQ(configured_id_set(c), std::nullopt);
  c.cluster = ClusterSection{};
  c.cluster->node_id = me;
  EXPECT_EQ(configured_id_set(c), std::nullopt);
  c.cluster->controllers = std::vector<Uuid>{other};
  EXPECT_EQ(configured_id_set(c), std::set<Uuid>{other});
  // This node has no zone: the list still decides.
  c.trust_zones = TrustZonesConfig{{{zone_a, "a", {zone_b}}, {zone_b, "b", {}}}, {{peer, zone_b}}, 1};
  EXPECT_EQ(configured_id_set(c), std::set<Uuid>{other});
  // Once this node is placed in zone_a the zones replace the list. The entry of zone_a names
  // zone_b, whose only node is peer, so the result is peer; other, which only the list named,
  // drops out.
  c.trust_zones->nodes[me] = zone_a;
  EXPECT_EQ(configured_id_set(c), std::set<Uuid>{peer});
}

TEST(ListenAddresses, LoopbackAndPeerPort) {
  struct {
    const char* bind;
    bool loopback;
    const char* peer_addr;
  } cases[] = {
      {"LOCALHOST", true, "127.0.0.1"},
      {"[::1]", true, "::1"},
      {"10.1.2.3", false, "10.1.2.3"},
      {"0.0.0.0", false, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    DaemonConfig config;
    config.bind = c.bind;
    EXPECT_EQ(bind_is_loopback(config), c.loopback) << c.bind;
    // The address comes from the bind setting and the port from the argument, not from the port of
    // the configuration.
    auto peer = peer_listen_addr(config, 9179);
    ASSERT_TRUE(peer) << c.bind;
    EXPECT_EQ(peer->address().to_string(), c.peer_addr) << c.bind;
    EXPECT_EQ(peer->port(), 9179);
  }
  // A host name cannot be turned into a listen address. The loopback question has no error to
  // return, so it answers false for such a bind.
  DaemonConfig named;
  named.bind = "myhost";
  EXPECT_FALSE(client_listen_addr(named));
  EXPECT_FALSE(bind_is_loopback(named));
}

TEST(WebRelays, AbsentTrustsTheBuiltInEmptyTrustsNone) {
  EXPECT_EQ(trusted_web_relay_ids(std::nullopt), default_trusted_relays());
  EXPECT_EQ(default_trusted_relays().size(), 1u);
  TunnelSection t;
  // A section with an empty list is a choice to trust no relay, unlike the absent section above,
  // which brings in the built-in one.
  t.trusted_web_relays = std::vector<std::string>{};
  EXPECT_TRUE(trusted_web_relay_ids(t).empty());
  // Entries are trimmed and read as hex in either case: 64 times "A" is 32 bytes of 0xAA. "nope"
  // is dropped and does not spoil the valid entry next to it.
  t.trusted_web_relays = std::vector<std::string>{" " + std::string(64, 'A') + " ", "nope"};
  auto ids = trusted_web_relay_ids(t);
  ASSERT_EQ(ids.size(), 1u);
  EndpointId upper_hex;
  upper_hex.fill(0xAA);
  EXPECT_EQ(*ids.begin(), upper_hex);
}

TEST(OpenRouterKey, ConfigThenEnvironment) {
  ScopedEnv env("OPENROUTER_API_KEY", "from-env");
  DaemonConfig c;
  // A configured value made only of blanks counts as unset and lets the environment supply the
  // key. A value with text in it wins and is returned with its blanks untouched, as " conf "
  // shows.
  c.env["OPENROUTER_API_KEY"] = "   ";
  EXPECT_EQ(configured_openrouter_api_key(c), "from-env");
  c.env["OPENROUTER_API_KEY"] = " conf ";
  EXPECT_EQ(configured_openrouter_api_key(c), " conf ");
}

TEST(ClusterSettings, NeedsANodeId) {
  ClusterSection c;
  // A section without a node id is refused with an error; no id is made up for it.
  auto missing = cluster_settings_from_config(c, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "cluster node_id missing - config may be corrupt");
  c.node_id = Uuid::v4();
  // The second argument names the node only while the section has no display_name of its own.
  EXPECT_EQ(cluster_settings_from_config(c, "fallback")->display_name, "fallback");
  c.display_name = "mine";
  EXPECT_EQ(cluster_settings_from_config(c, "fallback")->display_name, "mine");
}

using Services = ConfigHome;

TEST_F(Services, NotesFolderMoves) {
  // The parent folder "new" does not exist yet, so the move has to create it.
  fs::path from = tmp_ / "old", to = tmp_ / "new/notes";
  fs::create_directories(from);
  std::ofstream(from / "a.md") << "a";
  ASSERT_TRUE(move_notes_folder(from, to));
  EXPECT_TRUE(fs::exists(to / "a.md"));
  EXPECT_TRUE(move_notes_folder(from, to)) << "a second run does nothing";

  // With notes on both sides the move refuses and leaves b.md where it is, since merging could
  // overwrite a note of the same name.
  fs::create_directories(from);
  std::ofstream(from / "b.md") << "b";
  auto both = move_notes_folder(from, to);
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().to_string().find("hold notes"), std::string::npos);
  EXPECT_TRUE(fs::exists(from / "b.md"));
}

TEST_F(Services, ClusterPreferencesFile) {
  fs::path dir = tmp_ / "cfg";
  // Neither the folder nor the file exists yet; that reads as empty preferences with updated_at 0,
  // not as an error.
  auto empty = load_cluster_preferences(dir);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->updated_at, 0);

  fs::create_directories(dir);
  fs::create_symlink(dir / "elsewhere.json", dir / "cluster_preferences.json");
  EXPECT_TRUE(load_cluster_preferences(dir)) << "a link to no file is no file";
  // The link has to go first: writing through it would create elsewhere.json and leave the
  // preferences path a link.
  fs::remove(dir / "cluster_preferences.json");
  std::ofstream(dir / "cluster_preferences.json") << "  \n";
  EXPECT_TRUE(load_cluster_preferences(dir));
  // A blank file passes as empty, but broken JSON must be reported; taken as empty, it could later
  // be overwritten by a save and the stored values lost.
  std::ofstream(dir / "cluster_preferences.json", std::ios::trunc) << "{";
  auto bad = load_cluster_preferences(dir);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("parsing"), std::string::npos);

  std::ofstream(dir / "cluster_preferences.json", std::ios::trunc) << R"({"values":{"zaph-theme":"dark"},"updated_at":9})";
  auto old = load_cluster_preferences(dir);
  ASSERT_TRUE(old);
  // Loading renames former keys inside the values, so the save below writes only the new name and
  // keeps updated_at at 9.
  EXPECT_EQ(json::to_compact(old->values), R"({"wendro-theme":"dark"})");
  ASSERT_TRUE(save_cluster_preferences(dir, *old));
  EXPECT_EQ(platform::read_file(dir / "cluster_preferences.json").value(), R"({"values":{"wendro-theme":"dark"},"updated_at":9})");
  // No temporary file may be left beside the saved one.
  EXPECT_FALSE(fs::exists(dir / "cluster_preferences.json.tmp"));
}

TEST(Cutover, MovedPathsAreRepointedOnlyWhenGone) {
  platform::testing::TempDir tmp;
  fs::create_directories(tmp / "new/certs");
  // Only c.pem has really moved. k.pem exists in both places, so its old path still works and must
  // not be touched.
  std::ofstream(tmp / "new/certs/c.pem") << "c";
  fs::create_directories(tmp / "old/certs");
  std::ofstream(tmp / "old/certs/k.pem") << "k";
  std::ofstream(tmp / "new/certs/k.pem") << "k";
  CutoverRecord record{{{tmp / "old", tmp / "new"}}, {}, {}};
  DaemonConfig c;
  c.tls_cert = (tmp / "old/certs/c.pem").string();  // gone: repointed
  c.tls_key = (tmp / "old/certs/k.pem").string();   // still there: kept
  c.trusted_dirs = {(tmp / "old/missing").string()};
  // True means at least one path changed. The second call at the end returns false because c.pem
  // already points at the new folder and the other two paths still do not qualify.
  EXPECT_TRUE(repoint_moved_paths(c, record));
  EXPECT_EQ(c.tls_cert, (tmp / "new/certs/c.pem").string());
  EXPECT_EQ(c.tls_key, (tmp / "old/certs/k.pem").string());
  EXPECT_EQ(c.trusted_dirs[0], (tmp / "old/missing").string()) << "rebuilt path does not exist";
  EXPECT_FALSE(repoint_moved_paths(c, record));
}

// A link to a program counts by what it points at: a dangling link is a program that is gone.
TEST(StaleCommands, LinksCountByTheirTarget) {
  platform::testing::TempDir tmp;
  std::ofstream(tmp / "real") << "#!/bin/sh\n";
  fs::create_symlink(tmp / "real", tmp / "linked");
  // A symlink can be created without its target. The check must follow the link, since the link
  // itself exists and would otherwise keep this command.
  fs::create_symlink(tmp / "missing", tmp / "dangling");
  std::vector<NodeCommand> commands{{"real", (tmp / "real").string(), {}, true},
                                    {"linked", (tmp / "linked").string(), {}, true},
                                    {"dangling", (tmp / "dangling").string(), {}, true}};
  auto kept = drop_missing_commands(commands);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "real");
  EXPECT_EQ(kept[1].name, "linked");
}

TEST(ExplicitOrFallback, ABlankTextClears) {
  using Opt = std::optional<std::string>;
  // Three states are told apart: an absent text takes the fallback, a text with content is used
  // untrimmed, and a present but blank text gives nothing even when "stored" is available.
  struct Case {
    Opt explicit_text, fallback, want;
  } cases[] = {
      {std::nullopt, "stored", "stored"},
      {std::nullopt, std::nullopt, std::nullopt},
      {" sent ", "stored", " sent "},
      {"   ", "stored", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(explicit_or_fallback(c.explicit_text, c.fallback), c.want) << c.explicit_text.value_or("<none>");
}

}  // namespace
}  // namespace wendro::config::test
