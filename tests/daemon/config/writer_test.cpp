// Writing config.toml: the fixed layout, what is left out, and read(write(x)) == x.

#include <gtest/gtest.h>

#include "config_support.hpp"
#include "protocol/rec/registry.hpp"

namespace wendro::config::test {
namespace {

// Sets one member and leaves the rest at the defaults of DaemonConfig, so kMinimalText also
// records those defaults: a changed port or row limit fails the text comparison in MinimalRecord.
DaemonConfig minimal() {
  DaemonConfig c;
  c.claude_bin = "claude";
  return c;
}

// The exact bytes for minimal(). Members without a value, such as token or cluster, have no line
// at all, while empty lists are written as `[]`. The empty env, keyboard_shortcuts and features
// keep their bare headers, but an empty sandboxes or transport is left out. Plain keys have to
// come before `[knowledge]`, because TOML would count a later one as part of that table.
constexpr std::string_view kMinimalText =
    "bind = \"0.0.0.0\"\n"
    "port = 9178\n"
    "claude_bin = \"claude\"\n"
    "output_keep_rows = 50000\n"
    "output_max_age_days = 30\n"
    "terminal_output_max_bytes = 268435456\n"
    "drain_timeout_secs = 10\n"
    "commands = []\n"
    "claude_command_seeded = false\n"
    "notes_vault_seeded = false\n"
    "trusted_dirs = []\n"
    "vaults = []\n"
    "vaults_updated_at = 0\n"
    "persistent_sessions = false\n"
    "allowed_origins = []\n"
    "\n"
    "[knowledge]\n"
    "enabled = true\n"
    "imported = false\n"
    "agent_sync = \"two_way\"\n"
    "cli_auto_update = true\n"
    "\n"
    "[knowledge.backup]\n"
    "target = \"cloud\"\n"
    "keep_versions = 30\n"
    "\n"
    "[env]\n"
    "\n"
    "[keyboard_shortcuts]\n"
    "\n"
    "[features]\n";

TEST(DaemonConfigWrite, MinimalRecord) {
  auto text = serialize_daemon_config(minimal());
  ASSERT_TRUE(text) << text.error().message();
  // Comparing the whole text catches a key that moved or appeared, which reading it back would
  // accept.
  EXPECT_EQ(*text, kMinimalText);
  EXPECT_EQ(read_ok(*text), minimal());
}

TEST(DaemonConfigWrite, ConditionalTopLevelKeys) {
  DaemonConfig c = minimal();
  c.managed_by_app = true;
  c.transport.plaintext_networks = {"10.0.0.0/8"};
  // Given as zed, then amy; the text expected below has amy first, so the order in the file
  // follows the names and not the order of insertion.
  c.sandboxes = {{"zed", "box-z"}, {"amy", "box-a"}};
  // A list that is present but empty is not the same as an absent one. It needs its own `arguments
  // = []` line, or it would read back as unset and the comparison at the end would fail.
  c.arguments = std::vector<std::string>{};
  auto text = serialize_daemon_config(c);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("arguments = []\n"), std::string::npos);
  // The blank line at the end of the pattern pins managed_by_app as the last plain key before the
  // first table.
  EXPECT_NE(text->find("allowed_origins = []\nmanaged_by_app = true\n\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("[transport]\nplaintext_networks = [\"10.0.0.0/8\"]\n"), std::string::npos);
  EXPECT_NE(text->find("[sandboxes]\namy = \"box-a\"\nzed = \"box-z\"\n"), std::string::npos);
  EXPECT_EQ(read_ok(*text), c);
}

// Two kinds of key meet here. default_chat_dir is an older spelling whose value is written back as
// default_agent_dir. The others, such as adoption_secret or the tunnel's secret_key, are filled in
// on reading and then dropped on writing, so read(write(x)) == x does not hold for this record.
TEST(DaemonConfigWrite, LegacyKeysAreReadButNeverWritten) {
  const DaemonConfig c = read_ok(
      "adoption_secret = \"older secret\"\n"
      "default_chat_dir = \"/srv/agents\"\n"
      "[cluster]\nadvertise_address = \"a:1\"\n"
      "[tunnel]\nsecret_key = \"k\"\n"
      "[update]\nchannel = \"unstable\"\n"
      "[notes]\nbucket = \"b\"\nupdated_at = 7\n");
  EXPECT_EQ(c.user_secret, "older secret");
  EXPECT_EQ(c.cluster->advertise_address, "a:1");
  EXPECT_EQ(c.tunnel->secret_key, "k");
  EXPECT_EQ(c.update->channel, "unstable");
  ASSERT_TRUE(c.notes);
  EXPECT_EQ(c.notes->updated_at, 7);
  // bucket stands directly under `[notes]` in the text but lands in the nested vault of the
  // record, beside which updated_at is kept.
  EXPECT_EQ(c.notes->vault.bucket, "b");

  auto text = serialize_daemon_config(c);
  ASSERT_TRUE(text) << text.error().message();
  // `advertise_address =` includes the equals sign because the list advertise_addresses is still
  // written for a cluster and would match the shorter text. In the same way `notes]` finds the
  // section header without tripping over notes_vault_seeded.
  for (const char* gone : {"user_secret", "adoption_secret", "advertise_address =", "secret_key", "channel", "notes]",
                           "default_chat_dir"})
    EXPECT_EQ(text->find(gone), std::string::npos) << gone << " in\n" << *text;
  EXPECT_NE(text->find("default_agent_dir = \"/srv/agents\"\n"), std::string::npos);
}

// TOML integers are signed 64-bit values, so 2^63 - 1 = 9223372036854775807 is the largest that
// can be written. One unsigned field above it must fail the whole serialization instead of turning
// into a negative number. The setters put such a value at the top level, in an optional section
// and in an array element.
TEST(DaemonConfigWrite, UnsignedAboveTheLargestTomlIntegerFails) {
  // The unary plus turns each lambda into a plain function pointer of one common type. Without it
  // the list would hold three different closure types, and `auto` could not deduce an element
  // type.
  for (auto set : {+[](DaemonConfig& c) { c.output_keep_rows = 9223372036854775808u; },
                   +[](DaemonConfig& c) { c.update = UpdateSection{}; c.update->interval_secs = UINT64_MAX; },
                   +[](DaemonConfig& c) { c.vaults.push_back(VaultSection{}); c.vaults[0].sync_interval_secs = UINT64_MAX; }}) {
    DaemonConfig c = minimal();
    set(c);
    EXPECT_FALSE(serialize_daemon_config(c));
  }
  DaemonConfig c = minimal();
  // One below the first failing value, 2^63, so the limit itself is still accepted.
  c.output_keep_rows = 9223372036854775807u;
  EXPECT_TRUE(serialize_daemon_config(c));
}

// Gives the round trip a record with its sections filled. notes and user_secret must stay unset
// here: the writer drops them, so the record would not read back equal.
DaemonConfig everything() {
  // Both results are dereferenced unchecked, so the two constants must be valid UUID text. Having
  // two different ids lets a mix-up between neighbouring id fields show.
  const Uuid a = *Uuid::parse(kId), b = *Uuid::parse(kOtherId);
  DaemonConfig c;
  c.bind = "127.0.0.1";
  c.port = 9000;
  c.token = "admin-token";
  // Text outside ASCII must survive the round trip unchanged.
  c.display_name = "Büro";
  c.claude_bin = "/usr/local/bin/claude";
  c.default_working_dir = "/home/u";
  c.arguments = std::vector<std::string>{"--verbose", "--x"};
  c.pairing = PairingSection{"dmVyaWZpZXI=", "c2FsdA==", 600000, pairing::PairingKind::custom, 1700000000000,
                             1800000000000, true, false};
  c.transport.plaintext_networks = {"10.0.0.0/8", "192.168.1.7"};
  // The second peer is a default PeerEntry, so an entry with nothing filled in must still come
  // back as an element of the list.
  c.cluster = ClusterSection{a, {"h1:9179", "h2:9179"}, 9179, "tok",
                             {MemberRecord{a, "aa", true, 5, b, "bb", "cc"}}, -3, std::nullopt, {"me:9178"}, "node",
                             {PeerEntry{b, "peer", {"p:1", "q:2"}, "ff", 9}, PeerEntry{}},
                             {NodeRemoval{b, true, 11}}, {"gone:1"}, std::vector<Uuid>{}};
  c.notifications = NotificationsSection{default_agent_detection_patterns()};
  c.update = UpdateSection{"https://example.test/releases/", std::nullopt, "bearer", false, 60, false, true, 30};
  c.output_keep_rows = 10;
  // The largest 32-bit unsigned value. It is far below the TOML limit and must come through as it
  // is.
  c.output_max_age_days = 4294967295u;
  c.default_pty_shell = "bash";
  c.tls_cert = "/c.pem";
  c.tls_key = "/k.pem";
  // Zero is a value of its own and must not be mistaken for an unset key, which would read back as
  // the default of 10.
  c.drain_timeout_secs = 0;
  c.audit_log_path = "/var/log/audit.jsonl";
  c.commands = {NodeCommand{"Shell", "/bin/bash", {"-l"}, true}, NodeCommand{"Off", "/bin/false", {}, false}};
  c.claude_command_seeded = true;
  c.notes_vault_seeded = true;
  c.knowledge = KnowledgeSection{false, BackupSettings{BackupTarget::Git, "/backup", "origin", "pre/", 0}, true,
                                 AgentSyncMode::Manual, false};
  c.env = {{"OPENROUTER_API_KEY", "k"}, {"PATH", "/bin"}};
  c.agents = default_agents_section();
  c.agents->claude = ProviderSettings{"/opt/claude", {"--a"}, {"-p"}};
  c.openrouter = OpenRouterSection{"or-key", 12};
  GithubSection gh;
  gh.accounts = {GithubAccountConfig{a, "mine", b, {b, a}, 30, GithubMergeMethod::Rebase, {"o/r"}, {"o/h"},
                                     ForgeAccountPurpose::Both, "org", GithubOwnerKind::User, "hq2", "wendro-factory"}};
  gh.updated_at = 99;
  // The key text spans several lines, so the writer has to quote its line breaks in a way that the
  // reader restores exactly.
  gh.tokens[std::string(kId)] = GithubToken{
      "ghp_x", "me", 4,
      GithubAppKey{1, "slug", "owner", 2, "-----BEGIN KEY-----\nabc\n-----END KEY-----\n", 3, 4, Timestamp(1700000000, 250000000)},
      GithubTokenSource::GhCli};
  // The key is not a UUID and the token is all defaults; the entry must still keep its place in
  // the map.
  gh.tokens["other"] = GithubToken{};
  c.github = gh;
  AzureDevopsSection az;
  az.accounts = {AzureDevopsAccountConfig{a, "az", b, {}, "https://ado.example", {"o1"}, 15,
                                          AzureDevopsMergeStrategy::RebaseMerge, false, {"o/p/r"}, {}, ForgeAccountPurpose::Factory}};
  az.updated_at = 1;
  az.credentials[std::string(kId)] = AzureDevopsCredential{AzureDevopsAuthSource::AzCli, "https://ado.example", std::nullopt,
                                                            "u", "t", "D", "U", "id", 2};
  c.azure_devops = az;
  GitlabSection gl;
  gl.accounts = {GitlabAccountConfig{a, "gl", b, {a}, "https://gl.example/x", "grp", 30, false, {"g/p"}, {"g/q"},
                                     ForgeAccountPurpose::Browse}};
  gl.tokens[std::string(kId)] = GitlabToken{"glpat", "https://gl.example/x", "me", 0, 3};
  c.gitlab = gl;
  // "empty" has a name but no overrides. Leaving it out because there is nothing to list would
  // break the equality.
  c.models = ModelsSection{0, false, true, {{"claude-", 80}, {"gpt", 255}},
                           {{"claude", {ModelOverride{"m1", "M", "deep", 200000}, ModelOverride{"m2"}}}, {"empty", {}}}};
  c.log_filter = "debug";
  c.default_session_user = "u";
  c.sandboxes = {{"u", "box"}};
  c.default_agent_dir = "/a";
  c.agent_workspaces_dir = "/w";
  c.trusted_dirs = {"/t"};
  c.vaults = {VaultSection{"notes", "Notes", {std::string(kId)}, true, "~/n", "u", "bkt", "p/", "http://s3", "r", "ak", "sk", 5},
              VaultSection{"v2", "", {}, false, {}, {}, "", {}, {}, {}, {}, {}, 300}};
  // The field is signed, so a negative time has to be kept.
  c.vaults_updated_at = -1;
  c.persistent_sessions = true;
  c.keyboard_shortcuts = {{"palette", "Ctrl+K"}};
  c.ssh_secret_key = "ssh-key";
  c.ssh_secret_key_owner = b;
  c.tunnel = TunnelSection{true, 8, std::nullopt, "", std::vector<std::string>{}};
  // In a bare TOML key a dot opens a nested table, so these names must be quoted to come back as
  // `b.flag` and `a.flag`.
  c.features = {{"b.flag", false}, {"a.flag", true}};
  c.cluster_features = ClusterFeatureConfig{true, {{"x", true}}, 77};
  c.cluster_members = ClusterMembersConfig{
      {ClusterMember{"acct", "Amy", MemberRole::owner, "amy", {{"*", {"amy", "root"}}, {std::string(kId), {}}}, "a@b.c"}},
      6};
  c.trust_zones = TrustZonesConfig{{TrustZone{a, "home", {a, b}}, TrustZone{b, "lab", {}}}, {{a, b}, {b, a}}, 5};
  c.managed_by_app = true;
  return c;
}

// A member that everything() leaves at its default proves little, since a writer that forgot it
// would still read back equal. A new field therefore needs a different value there.
TEST(DaemonConfigWrite, EverySectionReadsBackEqual) {
  const DaemonConfig c = everything();
  auto text = serialize_daemon_config(c);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(read_ok(*text), c) << *text;
  // Dotted headers for tables that hold only tables; the App key's instant as RFC 3339 text.
  EXPECT_NE(text->find("\n[agents.claude]\nbin = \"/opt/claude\"\n"), std::string::npos);
  EXPECT_EQ(text->find("\n[agents]\n"), std::string::npos);
  // 1700000000 seconds after the epoch is 22:13:20 UTC on 14 November 2023, and the 250000000
  // nanoseconds become `.250`.
  EXPECT_NE(text->find("verified_at = \"2023-11-14T22:13:20.250Z\"\n"), std::string::npos);
  EXPECT_NE(text->find("[[cluster.peer_nodes]]\n"), std::string::npos);
  // This list is set but empty, so it keeps its line; the text in FirstRunDocument, where it is
  // unset, has none.
  EXPECT_NE(text->find("controllers = []\n"), std::string::npos);
}

}  // namespace
}  // namespace wendro::config::test

namespace wendro::config::test {
namespace {

// Shows how the layout shifts once commands has elements: the plain `commands = []` line
// disappears and `[[commands]]` tables follow `[cluster]`, because an array of tables cannot stand
// among the plain keys of the root. The cluster's own empty lists remain `[]` lines.
TEST(DaemonConfigWrite, FirstRunDocument) {
  DaemonConfig c = minimal();
  c.token = "0123abcd";
  ClusterSection cluster;
  cluster.node_id = *Uuid::parse(kId);
  cluster.cluster_token = std::string(64, 'f');
  c.cluster = cluster;
  c.commands = {NodeCommand{"Bash", "/bin/bash", {}, true}, NodeCommand{"Claude agent", "/usr/local/bin/claude", {}, true}};
  c.claude_command_seeded = true;
  auto text = serialize_daemon_config(c);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "bind = \"0.0.0.0\"\n"
            "port = 9178\n"
            "token = \"0123abcd\"\n"
            "claude_bin = \"claude\"\n"
            "output_keep_rows = 50000\n"
            "output_max_age_days = 30\n"
            "terminal_output_max_bytes = 268435456\n"
            "drain_timeout_secs = 10\n"
            "claude_command_seeded = true\n"
            "notes_vault_seeded = false\n"
            "trusted_dirs = []\n"
            "vaults = []\n"
            "vaults_updated_at = 0\n"
            "persistent_sessions = false\n"
            "allowed_origins = []\n"
            "\n"
            "[cluster]\n"
            "node_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n"
            "peers = []\n"
            "peer_port = 9179\n"
            "cluster_token = \"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\"\n"
            "advertise_addresses = []\n"
            "peer_nodes = []\n"
            "\n"
            "[[commands]]\n"
            "name = \"Bash\"\n"
            "program = \"/bin/bash\"\n"
            "args = []\n"
            "enabled = true\n"
            "\n"
            "[[commands]]\n"
            "name = \"Claude agent\"\n"
            "program = \"/usr/local/bin/claude\"\n"
            "args = []\n"
            "enabled = true\n"
            "\n"
            "[knowledge]\n"
            "enabled = true\n"
            "imported = false\n"
            "agent_sync = \"two_way\"\n"
            "cli_auto_update = true\n"
            "\n"
            "[knowledge.backup]\n"
            "target = \"cloud\"\n"
            "keep_versions = 30\n"
            "\n"
            "[env]\n"
            "\n"
            "[keyboard_shortcuts]\n"
            "\n"
            "[features]\n");
  EXPECT_EQ(read_ok(*text), c);
}

TEST(ConfigDeclarations, PassTheEngineChecks) {
  // Every record of the schema is registered once the schema is used.
  (void)serialize_daemon_config(DaemonConfig{});
  const std::vector<std::string> faults = rec::check_declarations();
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
}  // namespace wendro::config::test
