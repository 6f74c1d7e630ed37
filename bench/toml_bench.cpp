// Reading and writing a realistic config.toml: every section, 20 cluster peers, 10 forge accounts.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "util/toml/parser.hpp"
#include "util/toml/to_json.hpp"
#include "util/toml/writer.hpp"

namespace {

std::string uuid(int n) { return fmt::format("6f1c2a9e-4b7d-4e21-9c3a-{:012x}", 0x5d0e7a000000 + n); }

std::string config_text() {
  std::string t;
  t += R"(bind = "0.0.0.0"
port = 9178
token = "c2b7f0a1d9e84f3aa61b2c7d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f"
display_name = "build-box-03"
claude_bin = "/usr/local/bin/claude"
default_working_dir = "/home/dev/src"
arguments = [
    "--verbose",
    "--permission-mode",
    "acceptEdits",
]
output_keep_rows = 50000
output_max_age_days = 30
default_pty_shell = "/bin/bash"
tls_cert = "/etc/wendro/tls/cert.pem"
tls_key = "/etc/wendro/tls/key.pem"
drain_timeout_secs = 10
audit_log_path = "/var/log/wendro/audit.log"
claude_command_seeded = true
notes_vault_seeded = true
log_filter = "info,wendro::cluster=debug"
default_session_user = "dev"
default_agent_dir = "/home/dev/agents"
agent_workspaces_dir = "/home/dev/agent-workspaces"
trusted_dirs = [
    "/home/dev/src",
    "/srv/repos",
]
vaults_updated_at = 1733312000000
persistent_sessions = true
ssh_secret_key = "3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
ssh_secret_key_owner = "6f1c2a9e-4b7d-4e21-9c3a-5d0e7a000000"
allowed_origins = [
    "https://dev.example.org",
    "http://localhost:5173",
]

[pairing]
kind = "password"
verifier = "argon2id$v=19$m=65536,t=3,p=4$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo"
salt = "c2FsdHNhbHRzYWx0"
iterations = 3
created_at = 1733312000000
expires_at = 1733398400000

[transport]
plaintext_networks = [
    "10.0.0.0/8",
    "192.168.0.0/16",
]

[cluster]
node_id = "6f1c2a9e-4b7d-4e21-9c3a-5d0e7a000000"
peer_port = 9179
cluster_token = "9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b"
cluster_token_rotated_at = 1733000000000
advertise_addresses = ["10.0.4.3:9179"]
display_name = "build-box-03"
controllers = []
)";
  t += "peers = [\n";
  for (int i = 1; i <= 20; ++i) t += fmt::format("    \"10.0.4.{}:9179\",\n", 10 + i);
  t += "]\n";
  for (int i = 1; i <= 20; ++i) {
    t += fmt::format(
        "\n[[cluster.peer_nodes]]\nnode_id = \"{}\"\naddress = \"10.0.4.{}:9179\"\ndisplay_name = \"node-{:02}\"\n"
        "last_seen_at = {}\nos_users = {{ dev = [\"dev\", \"build\"] }}\n",
        uuid(i), 10 + i, i, 1733312000000 + i * 1000);
  }
  t += R"(
[notifications]
enabled = true
sound = false
quiet_hours = { start = "22:00", end = "07:00" }

[update]
channel = "stable"
manifest_url = "https://releases.example.org/wendro/"
interval_secs = 21600
flags_interval_secs = 3600

[knowledge]
enabled = true
max_documents = 5000

[knowledge.backup]
enabled = true
bucket = "wendro-backups"
endpoint = "https://s3.example.org"
access_key = "AKIAEXAMPLE"
secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"

[env]
RUST_LOG = "info"
EDITOR = "vim"
PATH_EXTRA = "/opt/tools/bin"

[agents.claude]
command = "claude"
arguments = ["--dangerously-skip-permissions"]
model = "opus"

[agents.codex]
command = "codex"
arguments = []

[openrouter]
api_key = "sk-or-v1-0123456789abcdef"
updated_at = 1733312000000

[github]
updated_at = 1733312000000
)";
  for (int i = 0; i < 4; ++i) {
    t += fmt::format(
        "\n[[github.accounts]]\nid = \"{}\"\nname = \"org-{}\"\nhost_node_id = \"{}\"\nstandby_node_ids = [\n"
        "    \"{}\",\n    \"{}\",\n]\npoll_interval_secs = 60\nmerge_method = \"squash\"\npinned = [\"api\"]\n"
        "hidden = []\npurpose = \"both\"\norg = \"example-{}\"\nowner_kind = \"organization\"\n",
        uuid(100 + i), i, uuid(1), uuid(2), uuid(3), i);
  }
  t += R"(
[[github.app_keys]]
app_id = 123456
private_key = """
-----BEGIN RSA PRIVATE KEY-----
MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun
VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK
-----END RSA PRIVATE KEY-----
"""
verified_at = "2024-12-04T10:00:00Z"

[azure_devops]
updated_at = 1733312000000
)";
  for (int i = 0; i < 3; ++i) {
    t += fmt::format(
        "\n[[azure_devops.accounts]]\nid = \"{}\"\nname = \"ado-{}\"\nhost_node_id = \"{}\"\nstandby_node_ids = []\n"
        "poll_interval_secs = 120\nmerge_strategy = \"squash\"\norganization = \"contoso{}\"\nproject = \"Main\"\n",
        uuid(200 + i), i, uuid(1), i);
  }
  t += R"(
[gitlab]
updated_at = 1733312000000
)";
  for (int i = 0; i < 3; ++i) {
    t += fmt::format(
        "\n[[gitlab.accounts]]\nid = \"{}\"\nname = \"gl-{}\"\nhost_node_id = \"{}\"\nstandby_node_ids = []\n"
        "poll_interval_secs = 90\nbase_url = \"https://gitlab.example.org\"\ngroup = \"team-{}\"\n",
        uuid(300 + i), i, uuid(2), i);
  }
  t += R"(
[models]
openrouter = true
refresh_hours = 24

[models.context_budget_pct]
opus = 80
sonnet = 90

[sandboxes]
alpha = "sbx-alpha"
beta = "sbx-beta"

[[vaults]]
name = "Notes"
path = "/home/dev/notes"
updated_at = 1733312000000

[[vaults]]
name = "Work"
path = "/home/dev/work-notes"
updated_at = 1733312000000

[[commands]]
name = "Shell"
command = "/bin/bash"
arguments = ["-l"]
updated_at = 1733312000000

[[commands]]
name = "Claude agent"
command = "claude"
arguments = []
updated_at = 1733312000000

[keyboard_shortcuts]
new_session = "ctrl+shift+n"

[tunnel]
enabled = true
relay = "wss://relay.example.org"
trusted_web_relays = ["https://relay.example.org"]

[features]
factory = true
knowledge = false

[cluster_features]
updated_at = 1733312000000
flags = { fast_sync = true }

[cluster_members]
updated_at = 1733312000000

[trust_zones]
updated_at = 1733312000000

[[trust_zones.zones]]
id = "6f1c2a9e-4b7d-4e21-9c3a-5d0e7a0000aa"
name = "lab"
controlled_by = []

[trust_zones.nodes]
"6f1c2a9e-4b7d-4e21-9c3a-5d0e7a000001" = "6f1c2a9e-4b7d-4e21-9c3a-5d0e7a0000aa"
)";
  return t;
}

const std::string& text() {
  static const std::string t = config_text();
  return t;
}

void BM_ParseConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = wendro::toml::parse(text());
    if (!doc) state.SkipWithError(doc.error().render().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ParseConfig);

void BM_ParseAndConvertToJson(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = wendro::toml::parse(text());
    auto j = wendro::toml::to_json(*doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ParseAndConvertToJson);

void BM_WriteConfig(benchmark::State& state) {
  const wendro::toml::Node doc = *wendro::toml::parse(text());
  for (auto _ : state) {
    auto out = wendro::toml::write_document(doc);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_WriteConfig);

}  // namespace

BENCHMARK_MAIN();
