// The section records of config.toml: their defaults, required keys, positional forms and
// refusals, each section's cases in one table.

#include <gtest/gtest.h>

#include "config_support.hpp"

namespace wendro::config::test {
namespace {

// One refused input: a whole TOML document and the refusal it must give. Each table below is a
// list of these, so a new rule usually needs one more entry and no new test body.
struct Case {
  std::string text;
  // Holds three parts in order: the message, the piece of source text it points at, and the dotted
  // key path. For `peer_port = 70000` these are the u16 message, `70000` and `cluster.peer_port`.
  // All three are compared, so a right message at the wrong place still fails.
  Refusal expected;
};

// Uses EXPECT, not ASSERT, so one wrong case does not hide the ones after it. Failures inside this
// helper all report the same line, which is why the case's text is printed to tell them apart.
void run(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.text), c.expected) << c.text;
}

// A std::string is needed so that the documents below can be joined with `+`. It must stay above
// `quoted_id`, because globals in one source file are initialised in the order they are written.
const std::string id(kId);
// The id as a TOML string with its quotes, used both to build input and, in the refusals, as the
// exact source text expected back.
const std::string quoted_id = "\"" + id + "\"";

TEST(ClusterSectionRead, Defaults) {
  // A bare table header is enough to make the section present, with all its keys at their
  // defaults.
  const DaemonConfig c = read_ok("[cluster]\n");
  ASSERT_TRUE(c.cluster);
  EXPECT_EQ(*c.cluster, ClusterSection{});
  EXPECT_EQ(c.cluster->peer_port, 9179);
  // An absent list stays unset, while `controllers = []` further down must read as a list that is
  // present and empty. The two states are kept apart.
  EXPECT_FALSE(c.cluster->controllers);

  // Gives each record little more than it needs, so the checks below see what the reader fills in.
  // The `updated_at = -1` also shows that a negative value is accepted for a signed field.
  const DaemonConfig d = read_ok("[cluster]\ncontrollers = []\nadvertise_address = \"a:1\"\nadvertise_addresses = [\"b:2\"]\n"
                                 "[[cluster.peer_nodes]]\naddresses = [\"x:1\"]\n"
                                 "[[cluster.removed_nodes]]\nnode_id = " + quoted_id + "\nremoved = false\nupdated_at = -1\n"
                                 "[[cluster_members.members]]\naccount_id = \"a\"\ndisplay_name = \"A\"\n"
                                 "os_users = { zeta = [\"z\"], alpha = [] }\n");
  EXPECT_EQ(d.cluster->controllers, std::vector<Uuid>{});
  EXPECT_EQ(d.cluster->advertise_address, "a:1");
  EXPECT_EQ(d.cluster->advertise_addresses, std::vector<std::string>{"b:2"});
  // Only `addresses` was written, so the other four fields of the peer entry must stay unset
  // instead of making the entry a refusal.
  EXPECT_EQ(d.cluster->peer_nodes, (std::vector<PeerEntry>{PeerEntry{std::nullopt, std::nullopt, {"x:1"}, std::nullopt, std::nullopt}}));
  EXPECT_EQ(d.cluster->removed_nodes[0].removed, false);
  ASSERT_TRUE(d.cluster_members);
  // The section exists only through its `[[cluster_members.members]]` entry, and still gets its
  // own default of 0.
  EXPECT_EQ(d.cluster_members->updated_at, 0);
  const ClusterMember& m = d.cluster_members->members.at(0);
  EXPECT_EQ(m.role, MemberRole::member);
  EXPECT_EQ(m.os_users.begin()->first, "alpha");  // ordered by key text
  // An enum value may also be written as a table whose single key is the variant's name, so `{
  // owner = {} }` reads the same as `"owner"`.
  EXPECT_EQ(read_ok("[[cluster_members.members]]\naccount_id = \"a\"\ndisplay_name = \"A\"\nrole = { owner = {} }\n")
                .cluster_members->members[0].role,
            MemberRole::owner);
}

TEST(ClusterSectionRead, Refusals) {
  // A member entry without `updated_at`, left open at the end so that each case can append the
  // lines it is about.
  const std::string member_head = "[[cluster.members]]\nnode_id = " + quoted_id + "\nidentity = \"aa\"\nadmitted = true\n";
  // A value of the wrong type or range is pointed at itself, while a missing field is pointed at
  // the table's header, or at the array when the record is written by position. Positional records
  // must be long enough: `[id, true]` has 2 of the 3 elements of a removal. Paths carry no list
  // index, so an entry of `members` is just `cluster.members`. A TOML date counts as a map in
  // these messages, and variant names are case-sensitive, so `Owner` is refused.
  run({
      {"[cluster]\npeer_port = 70000\n", {"invalid value: integer `70000`, expected u16", "70000", "cluster.peer_port"}},
      {"[cluster]\npeers = \"a:1\"\n", {"invalid type: string \"a:1\", expected a sequence", "\"a:1\"", "cluster.peers"}},
      {"[cluster]\npeer_nodes = { addresses = [] }\n",
       {"invalid type: map, expected a sequence", "{ addresses = [] }", "cluster.peer_nodes"}},
      {"[[cluster.removed_nodes]]\nnode_id = " + quoted_id + "\nupdated_at = 1\n",
       {"missing field `removed`", "[[cluster.removed_nodes]]", "cluster.removed_nodes"}},
      {"[cluster]\nremoved_nodes = [[" + quoted_id + ", true]]\n",
       {"invalid length 2, expected struct NodeRemoval with 3 elements", "[" + quoted_id + ", true]", "cluster.removed_nodes"}},
      {"[[cluster.members]]\n", {"missing field `node_id`", "[[cluster.members]]", "cluster.members"}},
      {"[cluster]\nmembers = [[" + quoted_id + "]]\n",
       {"invalid length 1, expected struct MemberRecord with 7 elements", "[" + quoted_id + "]", "cluster.members"}},
      {member_head + "updated_at = 1\nissuer = " + quoted_id + "\nissuer_identity = \"bb\"\n",
       {"missing field `signature`", "[[cluster.members]]", "cluster.members"}},
      {member_head + "updated_at = \"1\"\n",
       {"invalid type: string \"1\", expected i64", "\"1\"", "cluster.members.updated_at"}},
      {member_head + "updated_at = 1979-05-27T00:00:00Z\n",
       {"invalid type: map, expected i64", "1979-05-27T00:00:00Z", "cluster.members.updated_at"}},
      {"[cluster]\ncontrollers = [\"x\"]\n",
       {"UUID parsing failed: invalid character: found `x` at 0", "\"x\"", "cluster.controllers"}},
      {"[[cluster_members.members]]\naccount_id = \"a\"\n",
       {"missing field `display_name`", "[[cluster_members.members]]", "cluster_members.members"}},
      {"[[cluster_members.members]]\naccount_id = \"a\"\ndisplay_name = \"A\"\nrole = \"Owner\"\n",
       {"unknown variant `Owner`, expected `member` or `owner`", "\"Owner\"", "cluster_members.members.role"}},
      {"cluster_members = { members = [[\"a\"]] }",
       {"invalid length 1, expected struct ClusterMember with 6 elements", "[\"a\"]", "cluster_members.members"}},
  });
}

TEST(TrustZonesRead, FormsAndRefusals) {
  // The two keys under `nodes` spell the same UUID in different ways, the second in capitals, and
  // carry different values.
  const DaemonConfig c = read_ok("[trust_zones]\n[[trust_zones.zones]]\nid = " + quoted_id + "\nname = \"home\"\n"
                                 "[trust_zones.nodes]\n\"" + id + "\" = \"" + std::string(kOtherId) + "\"\n\"" +
                                 "67E55044-10B1-426F-9247-BB680E5FE0C8\" = " + quoted_id + "\n"
                                 "[cluster_features]\nearly_access = true\n");
  ASSERT_TRUE(c.trust_zones);
  EXPECT_TRUE(c.trust_zones->zones.at(0).controlled_by.empty());  // the reader adds no own id
  // Keys are compared as parsed UUIDs, not as text, so two lines that TOML sees as separate keys
  // end up as one entry.
  ASSERT_EQ(c.trust_zones->nodes.size(), 1u);
  EXPECT_EQ(c.trust_zones->nodes.begin()->second, *Uuid::parse(kId));  // the later spelling wins
  // Only `early_access` was written; the overrides stay empty and the last field stays 0.
  EXPECT_EQ(*c.cluster_features, (ClusterFeatureConfig{true, {}, 0}));
  // A date is read like a table with one unfamiliar key. The section requires nothing and passes
  // over that key, so the result is the plain defaults.
  EXPECT_EQ(*read_ok("trust_zones = 1979-05-27").trust_zones, TrustZonesConfig{});

  // A bad UUID used as a key points at the key and its path stops at the map, `trust_zones.nodes`;
  // a bad UUID used as a value has its own field in the path. A key with a dot in it, such as
  // `"team.members"`, is joined into the path without quotes. In a map with free keys the date's
  // inner key is not passed over but taken as an entry, so its string value fails the boolean
  // check under that key's name.
  run({
      {"[[trust_zones.zones]]\n", {"missing field `id`", "[[trust_zones.zones]]", "trust_zones.zones"}},
      {"[[trust_zones.zones]]\nid = " + quoted_id + "\n", {"missing field `name`", "[[trust_zones.zones]]", "trust_zones.zones"}},
      {"[[trust_zones.zones]]\nid = \"home\"\nname = \"h\"\n",
       {"UUID parsing failed: invalid character: found `h` at 0", "\"home\"", "trust_zones.zones.id"}},
      {"[trust_zones]\nzones = [[" + quoted_id + "]]\n",
       {"invalid length 1, expected struct TrustZone with 3 elements", "[" + quoted_id + "]", "trust_zones.zones"}},
      {"[trust_zones.zones]\nid = " + quoted_id + "\n",
       {"invalid type: map, expected a sequence", "[trust_zones.zones]", "trust_zones.zones"}},
      {"[trust_zones.nodes]\nhome = " + quoted_id + "\n",
       {"UUID parsing failed: invalid character: found `h` at 0", "home", "trust_zones.nodes"}},
      {"[cluster_features.overrides]\n\"team.members\" = \"true\"\n",
       {"invalid type: string \"true\", expected a boolean", "\"true\"", "cluster_features.overrides.team.members"}},
      {"cluster_features = { overrides = 1979-05-27 }",
       {"invalid type: string \"1979-05-27\", expected a boolean", "1979-05-27",
        "cluster_features.overrides.$__toml_private_datetime"}},
  });
}

TEST(NetworkSectionsRead, DefaultsAndRefusals) {
  // Sets a single update key, so the checks below show that switching off `auto_check` leaves the
  // other switches and intervals at their defaults.
  const DaemonConfig c = read_ok("[tunnel]\n[update]\nauto_check = false\n[transport]\n");
  EXPECT_EQ(*c.tunnel, TunnelSection{});
  EXPECT_EQ(c.update->manifest_url, default_manifest_url());
  EXPECT_FALSE(c.update->auto_check);
  EXPECT_TRUE(c.update->auto_install && c.update->fetch_flags);
  // The default is 21600 seconds, 6 hours; the flags interval below is 900 seconds, 15 minutes.
  EXPECT_EQ(c.update->interval_secs, 21600u);
  EXPECT_EQ(c.update->flags_interval_secs, 900u);
  // An empty array is the positional form with no elements given. It is accepted here because
  // every field of the section has a default.
  EXPECT_EQ(read_ok("update = []").update, read_ok("[update]\n").update);
  EXPECT_EQ(read_ok("update = 1979-05-27").update, read_ok("[update]\n").update);
  EXPECT_EQ(read_ok("[tunnel]\ntrusted_web_relays = []\n").tunnel->trusted_web_relays, std::vector<std::string>{});
  // Combines the table form of an enum, this time with an empty array as its content, with
  // 4294967295, the largest value a u32 can hold. The refusals below try the next number up.
  const DaemonConfig p = read_ok("[pairing]\nkind = { custom = [] }\ncreated_at = 5\niterations = 4294967295\n");
  EXPECT_EQ(p.pairing->kind, pairing::PairingKind::custom);
  EXPECT_EQ(p.pairing->iterations, 4294967295u);
  // Leaving out `iterations` gives 600000, so a change to that default has to be made here too.
  EXPECT_EQ(read_ok("[pairing]\nkind = \"generated\"\ncreated_at = 5\n").pairing->iterations, 600000u);

  // Numbers are neither rounded nor wrapped: 1.5 is refused for an integer, -1 for an unsigned
  // one, and 4294967296 is one more than a u32 holds. An empty `[pairing]` lacks both required
  // keys but names only `kind`; once that is given, `created_at` is reported. This is also why
  // `pairing = 1979-05-27` is refused while the same date is accepted for `update`: the date
  // passes as a table, but the required key is not in it.
  run({
      {"[update]\ninterval_secs = -1\n", {"invalid value: integer `-1`, expected u64", "-1", "update.interval_secs"}},
      {"[update]\nauto_install = \"false\"\n",
       {"invalid type: string \"false\", expected a boolean", "\"false\"", "update.auto_install"}},
      {"[tunnel]\nenabled_updated_at = 1.5\n",
       {"invalid type: floating point `1.5`, expected i64", "1.5", "tunnel.enabled_updated_at"}},
      {"[tunnel]\ntrusted_web_relays = [1]\n",
       {"invalid type: integer `1`, expected a string", "1", "tunnel.trusted_web_relays"}},
      {"[transport]\nplaintext_networks = { a = 1 }\n",
       {"invalid type: map, expected a sequence", "{ a = 1 }", "transport.plaintext_networks"}},
      {"[pairing]\n", {"missing field `kind`", "[pairing]", "pairing"}},
      {"[pairing]\nkind = \"custom\"\n", {"missing field `created_at`", "[pairing]", "pairing"}},
      {"[pairing]\nkind = \"Custom\"\ncreated_at = 1\n",
       {"unknown variant `Custom`, expected `generated` or `custom`", "\"Custom\"", "pairing.kind"}},
      {"[pairing]\nkind = \"custom\"\ncreated_at = 1\niterations = 4294967296\n",
       {"invalid value: integer `4294967296`, expected u32", "4294967296", "pairing.iterations"}},
      {"pairing = [\"v\", \"s\", 1]",
       {"invalid length 3, expected struct PairingSection with 8 elements", "[\"v\", \"s\", 1]", "pairing"}},
      {"pairing = 1979-05-27", {"missing field `kind`", "1979-05-27", "pairing"}},
  });
}

TEST(AgentAndModelSectionsRead, DefaultsAndRefusals) {
  // Codex and llama get only their required `bin`. The `openrouter` table has no `bin` and a key
  // of its own, yet must not cause a refusal.
  const DaemonConfig c = read_ok("[agents.codex]\nbin = \"/x/codex\"\n[agents.llama]\nbin = \"l\"\n[agents.openrouter]\nk = 1\n");
  ASSERT_TRUE(c.agents);
  EXPECT_EQ(c.agents->codex, (ProviderSettings{"/x/codex", {}, {}}));
  EXPECT_EQ(c.agents->llama, (ProviderSettings{"l", {}, {}}));  // single-key defaults, not the provider's
  // A provider the file does not mention keeps its full default command, even though the `agents`
  // section is present.
  EXPECT_EQ(c.agents->claude, default_claude_command());
  // The default runs `gh` with `copilot` as its first argument, so program and arguments have to
  // be changed together.
  EXPECT_EQ(c.agents->copilot, (ProviderSettings{program_or_name("gh"), {"copilot"}, {}}));
  // In positional form the first element is `bin`, and the elements left off the end take their
  // defaults.
  EXPECT_EQ(read_ok("[agents]\nllama = [\"x\"]\n").agents->llama, (ProviderSettings{"x", {}, {}}));
  EXPECT_EQ(*read_ok("agents = 1979-05-27").agents, default_agents_section());

  // Spelled out instead of built from the type's own defaults, so a change to a default shows up
  // here. The empty table, the empty array and the date must all give this same value.
  const ModelsSection defaults{6, true, true, {}, {}};
  EXPECT_EQ(*read_ok("[models]\n").models, defaults);
  EXPECT_EQ(*read_ok("models = []").models, defaults);
  EXPECT_EQ(*read_ok("models = 1979-05-27").models, defaults);
  EXPECT_EQ(*read_ok("openrouter = 1979-05-27").openrouter, OpenRouterSection{});
  // The quotes make `a.b` one key; without them TOML would read a table `a` holding `b`.
  const DaemonConfig m = read_ok("[models.context_budget_pct]\n\"a.b\" = 255\nz = 0\n[[models.extra.claude]]\nid = \"m\"\n");
  // Both ends of the u8 range are accepted, so the reader limits this percentage by type alone:
  // 255 passes here and 256 is refused below.
  EXPECT_EQ(m.models->context_budget_pct, (std::map<std::string, std::uint8_t>{{"a.b", 255}, {"z", 0}}));
  EXPECT_EQ(m.models->extra.at("claude"), std::vector<ModelOverride>{ModelOverride{"m"}});

  // `llama = []` is refused although `models = []` is fine, because `bin` has no default and the
  // array gives 0 elements. The same rule applies one level down: an override written as `[]` or
  // as a date lacks `id`. Map keys become part of the path, as in `models.context_budget_pct.x`,
  // but list positions do not.
  run({
      {"[agents.codex]\nargs = []\n", {"missing field `bin`", "[agents.codex]", "agents.codex"}},
      {"[agents]\nllama = []\n", {"invalid length 0, expected struct ProviderSettings with 3 elements", "[]", "agents.llama"}},
      {"[agents.claude]\nbin = \"c\"\nargs = \"-v\"\n",
       {"invalid type: string \"-v\", expected a sequence", "\"-v\"", "agents.claude.args"}},
      {"[models]\nrefresh_hours = -1\n", {"invalid value: integer `-1`, expected u64", "-1", "models.refresh_hours"}},
      {"[models]\nopenrouter = 1\n", {"invalid type: integer `1`, expected a boolean", "1", "models.openrouter"}},
      {"[models.context_budget_pct]\nx = 256\n",
       {"invalid value: integer `256`, expected u8", "256", "models.context_budget_pct.x"}},
      {"[models]\ncontext_budget_pct = [1]\n",
       {"invalid type: sequence, expected a map", "[1]", "models.context_budget_pct"}},
      {"[[models.extra.claude]]\nlabel = \"x\"\n", {"missing field `id`", "[[models.extra.claude]]", "models.extra.claude"}},
      {"[[models.extra.claude]]\nid = \"x\"\ncontext_window = 4294967296\n",
       {"invalid value: integer `4294967296`, expected u32", "4294967296", "models.extra.claude.context_window"}},
      {"[models.extra]\nclaude = [[]]\n",
       {"invalid length 0, expected struct ModelOverride with 4 elements", "[]", "models.extra.claude"}},
      {"[models.extra]\nclaude = [1979-05-27]\n", {"missing field `id`", "1979-05-27", "models.extra.claude"}},
  });
}

TEST(ForgeSectionsRead, DefaultsAndRefusals) {
  // The three required keys are shared by all three account types, so one text serves each of
  // them. It ends in a newline so that further keys or headers can follow directly.
  const std::string account = "id = " + quoted_id + "\nname = \"n\"\nhost_node_id = " + quoted_id + "\n";
  // Each forge gets one account with only the required keys, plus one stored credential, so all
  // the values checked below that were not written here are defaults.
  const DaemonConfig c = read_ok("[[github.accounts]]\n" + account + "[[gitlab.accounts]]\n" + account +
                                 "[[azure_devops.accounts]]\n" + account + "[github.tokens.X]\nsource = { gh_cli = {} }\n"
                                 "[github.tokens.X.app]\napp_id = 0\nslug = \"s\"\nowner = \"o\"\nprivate_key = \"k\"\n"
                                 "verified_at = \"2024-01-01T02:00:00.5+02:00\"\n"
                                 "[gitlab.tokens.Y]\ntoken = \"t\"\nuser_id = 0\n"
                                 "[azure_devops.credentials.Z]\nsource = \"az_cli\"\n");
  const GithubAccountConfig& gh = c.github->accounts.at(0);
  // Polling defaults differ by forge: 60 seconds here and 120 for GitLab below.
  EXPECT_EQ(gh.poll_interval_secs, 60u);
  EXPECT_EQ(gh.merge_method, GithubMergeMethod::Squash);
  EXPECT_EQ(gh.purpose, ForgeAccountPurpose::Browse);
  EXPECT_EQ(gh.owner_kind, GithubOwnerKind::Organization);
  const GithubToken& token = c.github->tokens.at("X");
  EXPECT_EQ(token.source, GithubTokenSource::GhCli);
  // A GitHub entry may leave out `token`, which then reads as empty text. A GitLab entry may not,
  // as the refusals show.
  EXPECT_EQ(token.token, "");
  // The offset is applied and the fraction kept: 02:00:00.5 at +02:00 is 00:00:00.5 UTC on 1
  // January 2024, which is 1704067200 seconds and 500000000 nanoseconds.
  EXPECT_EQ(token.app->verified_at, Timestamp(1704067200, 500000000));
  const GitlabAccountConfig& gl = c.gitlab->accounts.at(0);
  EXPECT_EQ(gl.base_url, kDefaultGitlabBaseUrl);
  EXPECT_EQ(gl.poll_interval_secs, 120u);
  EXPECT_TRUE(gl.merge_squash);
  // A written 0 must be kept as the user's id and not be taken for a missing value.
  EXPECT_EQ(c.gitlab->tokens.at("Y").user_id, 0u);
  const AzureDevopsAccountConfig& az = c.azure_devops->accounts.at(0);
  EXPECT_EQ(az.base_url, kDefaultAzureDevopsBaseUrl);
  EXPECT_EQ(az.merge_strategy, AzureDevopsMergeStrategy::Squash);
  EXPECT_TRUE(az.delete_source_branch);
  EXPECT_EQ(c.azure_devops->credentials.at("Z"), AzureDevopsCredential{AzureDevopsAuthSource::AzCli});
  // The reader does not look for repeated ids: the same account written twice gives two entries.
  EXPECT_EQ(read_ok("[[github.accounts]]\n" + account + "[[github.accounts]]\n" + account).github->accounts.size(), 2u);

  // Missing keys are reported one at a time, `name` before `host_node_id`. A bad value is reported
  // ahead of missing keys: `app_id = -1` gets the range message although `slug` is absent too.
  // `verified_at` must be a quoted RFC 3339 string, so a bare TOML date is refused.
  // `[github.accounts]` in single brackets makes a map where a list is needed. The forges differ
  // in `user_id`: a number for GitLab, but a string for Azure DevOps, which refuses 5.
  run({
      {"[[github.accounts]]\nid = " + quoted_id + "\nname = \"n\"\n",
       {"missing field `host_node_id`", "[[github.accounts]]", "github.accounts"}},
      {"[[github.accounts]]\nid = " + quoted_id + "\n", {"missing field `name`", "[[github.accounts]]", "github.accounts"}},
      {"[[github.accounts]]\n" + account + "merge_method = \"Squash\"\n",
       {"unknown variant `Squash`, expected one of `merge`, `squash`, `rebase`", "\"Squash\"", "github.accounts.merge_method"}},
      {"[[github.accounts]]\n" + account + "owner_kind = \"personal\"\n",
       {"unknown variant `personal`, expected `organization` or `user`", "\"personal\"", "github.accounts.owner_kind"}},
      {"[[github.accounts]]\n" + account + "poll_interval_secs = -1\n",
       {"invalid value: integer `-1`, expected u32", "-1", "github.accounts.poll_interval_secs"}},
      {"github = { accounts = [[" + quoted_id + "]] }",
       {"invalid length 1, expected struct GithubAccountConfig with 13 elements", "[" + quoted_id + "]", "github.accounts"}},
      {"[github.tokens.X]\nsource = \"token\"\n",
       {"unknown variant `token`, expected one of `pasted`, `wendro_account`, `gh_cli`", "\"token\"", "github.tokens.X.source"}},
      {"[github.tokens.X.app]\napp_id = 1\nslug = \"s\"\nowner = \"o\"\n",
       {"missing field `private_key`", "[github.tokens.X.app]", "github.tokens.X.app"}},
      {"[github.tokens.X.app]\nslug = \"s\"\n", {"missing field `app_id`", "[github.tokens.X.app]", "github.tokens.X.app"}},
      {"[github.tokens.X]\napp = [1, \"s\"]\n",
       {"invalid length 2, expected struct GithubAppKey with 8 elements", "[1, \"s\"]", "github.tokens.X.app"}},
      {"[github.tokens.X.app]\napp_id = -1\n", {"invalid value: integer `-1`, expected u64", "-1", "github.tokens.X.app.app_id"}},
      {"[github.tokens.X.app]\nverified_at = 2024-01-01T00:00:00Z\n",
       {"invalid type: map, expected an RFC 3339 formatted date and time string", "2024-01-01T00:00:00Z",
        "github.tokens.X.app.verified_at"}},
      {"[github]\ntokens = []\n", {"invalid type: sequence, expected a map", "[]", "github.tokens"}},
      {"[github.accounts]\n", {"invalid type: map, expected a sequence", "[github.accounts]", "github.accounts"}},
      {"[gitlab.tokens.Y]\nbase_url = \"u\"\n", {"missing field `token`", "[gitlab.tokens.Y]", "gitlab.tokens.Y"}},
      {"[gitlab.tokens]\nY = []\n", {"invalid length 0, expected struct GitlabToken with 5 elements", "[]", "gitlab.tokens.Y"}},
      {"[gitlab.tokens.Y]\ntoken = \"t\"\nuser_id = -1\n",
       {"invalid value: integer `-1`, expected u64", "-1", "gitlab.tokens.Y.user_id"}},
      {"gitlab = { accounts = [[" + quoted_id + ", \"n\"]] }",
       {"invalid length 2, expected struct GitlabAccountConfig with 11 elements", "[" + quoted_id + ", \"n\"]",
        "gitlab.accounts"}},
      {"[[gitlab.accounts]]\n" + account + "purpose = \"Factory\"\n",
       {"unknown variant `Factory`, expected one of `browse`, `factory`, `both`", "\"Factory\"", "gitlab.accounts.purpose"}},
      {"[azure_devops.credentials.Z]\ntoken = \"t\"\n",
       {"missing field `source`", "[azure_devops.credentials.Z]", "azure_devops.credentials.Z"}},
      {"[azure_devops.credentials.Z]\nsource = \"PAT\"\n",
       {"unknown variant `PAT`, expected `pat` or `az_cli`", "\"PAT\"", "azure_devops.credentials.Z.source"}},
      {"[azure_devops.credentials.Z]\nsource = \"pat\"\nuser_id = 5\n",
       {"invalid type: integer `5`, expected a string", "5", "azure_devops.credentials.Z.user_id"}},
      {"[azure_devops.credentials]\nZ = []\n",
       {"invalid length 0, expected struct AzureDevopsCredential with 9 elements", "[]", "azure_devops.credentials.Z"}},
      {"azure_devops = { accounts = [[]] }",
       {"invalid length 0, expected struct AzureDevopsAccountConfig with 12 elements", "[]", "azure_devops.accounts"}},
      {"[[azure_devops.accounts]]\n" + account + "merge_strategy = \"Squash\"\n",
       {"unknown variant `Squash`, expected one of `no_fast_forward`, `squash`, `rebase`, `rebase_merge`", "\"Squash\"",
        "azure_devops.accounts.merge_strategy"}},
  });
}

TEST(KnowledgeAndNotesSectionsRead, DefaultsAndRefusals) {
  EXPECT_EQ(read_ok("[knowledge]\n").knowledge, KnowledgeSection{});
  // The one element sets the first field, and the remaining four keep their defaults.
  EXPECT_EQ(read_ok("knowledge = [false]").knowledge, (KnowledgeSection{false, {}, false, AgentSyncMode::TwoWay, true}));
  EXPECT_EQ(read_ok("[knowledge.backup]\ntarget = \"off\"\n").knowledge.backup, (BackupSettings{BackupTarget::Off, {}, {}, {}, 30}));
  // Leaving the key out gives the built-in patterns, while the empty list on the next line
  // switches them all off. The reader must not treat the two alike.
  EXPECT_EQ(read_ok("[notifications]\n").notifications->agent_detection, default_agent_detection_patterns());
  EXPECT_TRUE(read_ok("[notifications]\nagent_detection = []\n").notifications->agent_detection.empty());
  // The fourth field is true unless the file says otherwise.
  EXPECT_EQ(read_ok("[[commands]]\nname = \"a\"\nprogram = \"b\"\n").commands, (std::vector<NodeCommand>{NodeCommand{"a", "b", {}, true}}));
  // An entry without any keys still counts: it yields one vault made of defaults, not an empty
  // list.
  EXPECT_EQ(read_ok("[[vaults]]\n").vaults, std::vector<VaultSection>{VaultSection{}});
  // The vault keys sit directly in `[notes]` but are stored in a nested vault record, next to the
  // section's own `updated_at`. The unfamiliar key must be passed over.
  const DaemonConfig n = read_ok("[notes]\nbucket = \"b\"\nunknown = 1\n");
  EXPECT_EQ(n.notes->updated_at, 0);
  EXPECT_EQ(n.notes->vault.bucket, "b");
  EXPECT_EQ(n.notes->vault.sync_interval_secs, 300u);

  // `commands = [["a"]]` is one positional command with 1 of 4 elements, while `commands = ["a"]`
  // holds a plain string where a record is needed, so the messages differ. Variant names are
  // matched exactly, which refuses `S3` and `Two_Way`. `notes` has no positional form, so even an
  // empty array is refused there, unlike `update` or `models`.
  run({
      {"[knowledge]\nenabled = 1\n", {"invalid type: integer `1`, expected a boolean", "1", "knowledge.enabled"}},
      {"[knowledge.backup]\nkeep_versions = 4294967296\n",
       {"invalid value: integer `4294967296`, expected u32", "4294967296", "knowledge.backup.keep_versions"}},
      {"[knowledge.backup]\ntarget = \"S3\"\n",
       {"unknown variant `S3`, expected one of `cloud`, `git`, `s3`, `off`", "\"S3\"", "knowledge.backup.target"}},
      {"[knowledge]\nagent_sync = \"Two_Way\"\n",
       {"unknown variant `Two_Way`, expected one of `two_way`, `receive_only`, `manual`", "\"Two_Way\"", "knowledge.agent_sync"}},
      {"knowledge = \"on\"", {"invalid type: string \"on\", expected struct KnowledgeSection", "\"on\"", "knowledge"}},
      {"[[notifications.agent_detection]]\nname = \"x\"\n",
       {"missing field `working_title_regex`", "[[notifications.agent_detection]]", "notifications.agent_detection"}},
      {"[notifications]\nagent_detection = [[\"x\"]]\n",
       {"invalid length 1, expected struct AgentDetectionPattern with 2 elements", "[\"x\"]", "notifications.agent_detection"}},
      {"[[commands]]\nname = \"a\"\n", {"missing field `program`", "[[commands]]", "commands"}},
      {"commands = [[\"a\"]]", {"invalid length 1, expected struct NodeCommand with 4 elements", "[\"a\"]", "commands"}},
      {"commands = [\"a\"]", {"invalid type: string \"a\", expected struct NodeCommand", "\"a\"", "commands"}},
      {"[[vaults]]\nsync_interval_secs = -1\n",
       {"invalid value: integer `-1`, expected u64", "-1", "vaults.sync_interval_secs"}},
      // A vault key of `[notes]` that does not read points at the whole table; its own key at itself.
      {"[notes]\nbucket = \"b\"\nenabled = \"yes\"\n",
       {"invalid type: string \"yes\", expected a boolean", "[notes]", "notes.enabled"}},
      {"[notes]\nupdated_at = \"x\"\n", {"invalid type: string \"x\", expected i64", "\"x\"", "notes.updated_at"}},
      {"notes = []", {"invalid type: sequence, expected struct LegacyNotesSection", "[]", "notes"}},
  });
}

}  // namespace
}  // namespace wendro::config::test
