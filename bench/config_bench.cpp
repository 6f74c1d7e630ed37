// Loading and saving a realistic config.toml: every section, 20 peers, 10 forge accounts.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "daemon/config/daemon_config.hpp"
#include "util/toml/parser.hpp"

namespace wendro::config {
namespace {

// Builds the same id for the same n on every run, so the sample document keeps the same bytes and
// its sections can refer to one another by number. The low 16 bits of n fill the last two bytes,
// high byte first: 900 gives 0x03 0x84. Numbers from 65536 up would repeat earlier ids.
Uuid nth_id(unsigned n) {
  std::array<std::uint8_t, 16> b{};
  b[0] = 0x42;
  b[14] = static_cast<std::uint8_t>(n >> 8);
  b[15] = static_cast<std::uint8_t>(n);
  return Uuid(b);
}

// Only fixed values go in here, so each call returns an equal configuration and timings compare
// like with like. The id numbers are kept in separate ranges: 0 for this node, 1 to 20 for its
// peers, 100 to 109 for the forge accounts, 900 for the trust zone. A new kind of entry needs a
// range that doesn't overlap these.
DaemonConfig realistic() {
  DaemonConfig c;
  c.token = std::string(64, 'a');
  c.display_name = "build-server";
  c.claude_bin = "/usr/local/bin/claude";
  c.arguments = std::vector<std::string>{"--dangerously-skip-nothing"};
  c.pairing = PairingSection{std::string(44, 'v'), std::string(24, 's'), 600000, pairing::PairingKind::generated,
                             1700000000000, std::nullopt, false, false};
  c.transport.plaintext_networks = {"10.0.0.0/8", "192.168.0.0/16"};
  ClusterSection cl;
  cl.node_id = nth_id(0);
  cl.cluster_token = std::string(64, 'c');
  // Starts at 1 because 0 is this node's own id. Each pass adds one peer in three forms, the plain
  // address, the peer entry and the member record, and the last two share an id.
  for (unsigned i = 1; i <= 20; ++i) {
    const std::string host = "node-" + std::to_string(i) + ".lan:9179";
    cl.peers.push_back(host);
    cl.peer_nodes.push_back(PeerEntry{nth_id(i), "node " + std::to_string(i), {host, "10.0.0." + std::to_string(i) + ":9179"},
                                      std::string(64, 'e'), 1700000000000 + i});
    cl.members.push_back(MemberRecord{nth_id(i), std::string(64, 'e'), true, 1700000000000 + i, nth_id(0),
                                      std::string(64, 'd'), std::string(128, '0')});
  }
  cl.advertise_addresses = {"build-server.lan:9178"};
  c.cluster = cl;
  c.notifications = NotificationsSection{default_agent_detection_patterns()};
  c.update = UpdateSection{default_manifest_url(), std::nullopt, std::nullopt, true, 21600, true, true, 900};
  c.commands = {NodeCommand{"Bash", "/bin/bash", {"-l"}, true}, NodeCommand{"Claude agent", "/usr/local/bin/claude", {}, true}};
  c.env = {{"EDITOR", "vim"}, {"OPENROUTER_API_KEY", "sk-or"}};
  c.agents = AgentsSection{{"/usr/local/bin/claude", {}, {}}, {"/usr/bin/codex", {}, {}}, {"opencode", {}, {}},
                           {"gh", {"copilot"}, {}}, {"ollama", {"run", "llama3"}, {}}};
  c.openrouter = OpenRouterSection{"sk-or-key", 1700000000000};
  GithubSection gh;
  GitlabSection gl;
  AzureDevopsSection az;
  // Ten accounts split by index: 0 to 3 go to GitHub, 4 to 6 to GitLab and 7 to 9 to Azure DevOps.
  // Each secret is filed under the text of its account's id, apart from the account itself.
  for (unsigned i = 0; i < 10; ++i) {
    const Uuid id = nth_id(100 + i);
    if (i < 4) {
      gh.accounts.push_back(GithubAccountConfig{id, "gh " + std::to_string(i), nth_id(0), {nth_id(1), nth_id(2)}, 60,
                                                GithubMergeMethod::Squash, {"org/repo"}, {}, ForgeAccountPurpose::Both,
                                                "org", GithubOwnerKind::Organization, std::nullopt, std::nullopt});
      gh.tokens[id.to_string()] = GithubToken{"ghp_" + std::string(36, 'x'), "bot", 1700000000000, std::nullopt,
                                              GithubTokenSource::Pasted};
    } else if (i < 7) {
      gl.accounts.push_back(GitlabAccountConfig{id, "gl", nth_id(0), {}, "https://gitlab.com", "group", 120, true, {}, {},
                                                ForgeAccountPurpose::Browse});
      gl.tokens[id.to_string()] = GitlabToken{"glpat-" + std::string(20, 'y'), "https://gitlab.com", "bot", 7, 1};
    } else {
      az.accounts.push_back(AzureDevopsAccountConfig{id, "az", nth_id(0), {}, "https://dev.azure.com", {"org"}, 60,
                                                     AzureDevopsMergeStrategy::Squash, true, {}, {}, ForgeAccountPurpose::Browse});
      az.credentials[id.to_string()] =
          AzureDevopsCredential{AzureDevopsAuthSource::Pat, "https://dev.azure.com", std::string(52, 'p'), {}, {}, {}, {}, {}, 1};
    }
  }
  // The three sections are copied in once filled, so accounts added to the locals after this point
  // would not reach the result.
  c.github = gh;
  c.gitlab = gl;
  c.azure_devops = az;
  c.models = ModelsSection{6, true, true, {{"claude-", 80}}, {{"claude", {ModelOverride{"claude-next", "Next", "deep", 200000}}}}};
  c.trusted_dirs = {"/home/u/src"};
  c.vaults = {VaultSection{"notes", "Notes", {}, true, "~/notes", "u", "bucket", "notes/", {}, "eu-west-1", "AK", "SK", 300}};
  c.vaults_updated_at = 1700000000000;
  c.keyboard_shortcuts = {{"palette", "Ctrl+K"}, {"new", "Ctrl+N"}};
  c.tunnel = TunnelSection{true, 1700000000000, std::nullopt, std::nullopt, std::nullopt};
  c.features = {{"team.members", true}};
  c.cluster_features = ClusterFeatureConfig{false, {{"x", true}}, 1};
  c.cluster_members = ClusterMembersConfig{{ClusterMember{"acct", "Amy", MemberRole::owner, "amy", {{"*", {"amy"}}}, {}}}, 1};
  c.trust_zones = TrustZonesConfig{{TrustZone{nth_id(900), "home", {nth_id(900)}}}, {{nth_id(0), nth_id(900)}}, 1};
  return c;
}

// Serialized once, on the first call, and kept until the process ends, so the reference stays
// valid. Callers fetch it before their timed loop, which keeps the serialization out of their
// figures. A failure aborts because there is no benchmark state here to report it through.
const std::string& document() {
  static const std::string text = [] {
    auto t = serialize_daemon_config(realistic());
    if (!t) std::abort();
    return *t;
  }();
  return text;
}

void BM_LoadConfig(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto c = read_daemon_config_text(text);
    if (!c) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadConfig);

// Reads the same text as BM_LoadConfig, so the two times can be compared directly.
void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto doc = toml::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly);

void BM_SaveConfig(benchmark::State& state) {
  // Built outside the loop, so that only the serialization is timed.
  const DaemonConfig c = realistic();
  for (auto _ : state) {
    auto text = serialize_daemon_config(c);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SaveConfig);

// A configuration of `bytes` whose bulk is one table this build does not know, a key a line:
// what a hostile or damaged file can hold under the size cap.
std::string unknown_table_document(std::size_t bytes) {
  std::string text = document();
  text += "\n[left_by_a_newer_version]\n";
  // Numbering the keys keeps them distinct, as TOML forbids a repeated key in a table. The first
  // line, key_0000000 = "value 0", takes 24 bytes with its newline. The loop ends once the size is
  // reached, so the text overshoots by less than one line.
  for (std::size_t i = 0; text.size() < bytes; ++i) text += fmt::format("key_{:07} = \"value {}\"\n", i, i);
  return text;
}

// The resident memory the read of `text` adds at its peak, in a child of its own so that the
// figure is this read's alone.
double peak_bytes_of_read(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // ru_maxrss is a high-water mark that never falls, so the difference shows only how far this
    // read raises it. In the parent, the timed reads would already have raised it.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto c = read_daemon_config_text(text);
    benchmark::DoNotOptimize(c);
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in units of 1024 bytes, so a rise of 2048 becomes 2097152 bytes.
    double added = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0;
    (void)!::write(fds[1], &added, sizeof added);
    ::_exit(c ? 0 : 1);
  }
  ::close(fds[1]);
  double added = -1;
  // With the parent's write end closed, a child that dies before writing causes an end of file
  // here rather than an endless wait.
  if (::read(fds[0], &added, sizeof added) != sizeof added) added = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child exits with 1 when the read fails, so a figure from a failed read is dropped for -1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? added : -1;
}

// Goal: a 1 MB file read in under 50 ms, with a peak under ten times the file's size.
void BM_LoadLargeUnknownTable(benchmark::State& state) {
  const std::string text = unknown_table_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto c = read_daemon_config_text(text);
    if (!c) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Measured after the loop, so the fork is not timed. A rise of 5 MiB for a 1 MiB file gives 5; a
  // negative value means the measurement failed.
  state.counters["peak_per_file_byte"] = peak_bytes_of_read(text) / static_cast<double>(text.size());
}
// Two sizes, 1 MiB and 8 MiB, show whether time and memory grow in step with the file: the peak
// per byte should then stay about level.
BENCHMARK(BM_LoadLargeUnknownTable)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wendro::config

BENCHMARK_MAIN();
