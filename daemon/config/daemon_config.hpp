#pragma once
// DaemonConfig: the whole of `config.toml`, read from a parsed document and written back as a
// document generated afresh.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/sections/agents.hpp"
#include "daemon/config/sections/cluster.hpp"
#include "daemon/config/fwd.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/config/sections/forges.hpp"
#include "daemon/config/sections/knowledge.hpp"
#include "daemon/config/sections/network.hpp"
#include "daemon/config/sections/notes.hpp"
#include "daemon/config/sections/time_tracking.hpp"
#include "daemon/config/sections/trust_zones.hpp"
#include "protocol/rec/declared.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

// Named only in the reading functions' declarations; their callers include
// util/toml/read_error.hpp (its document types cost every includer of this header).
namespace wendro::toml {
class Node;
struct ConfigReadError;
}  // namespace wendro::toml

namespace wendro::config {

struct DaemonConfig {
  std::string bind = std::string(kDefaultBind);
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> token;  // the admin token (secret)
  std::optional<std::string> display_name;
  std::string claude_bin;  // absent from the file: looked up
  std::optional<std::string> default_working_dir;
  std::optional<std::vector<std::string>> arguments;  // also read as `claude_extra_args`
  std::optional<std::string> user_secret;  // older pairing secret; converted at load, never written
  std::optional<PairingSection> pairing;
  TransportSection transport;  // written only when it lists networks
  std::optional<ClusterSection> cluster;
  std::optional<NotificationsSection> notifications;
  std::optional<UpdateSection> update;
  std::uint64_t output_keep_rows = 50000;
  std::uint32_t output_max_age_days = 30;
  // A terminal session keeps at most this much stored output, the newest part: room for a long
  // burst (a build log, a large `cat`) whole in its history and export.
  std::uint64_t terminal_output_max_bytes = std::uint64_t{256} << 20;
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::uint64_t drain_timeout_secs = 10;
  std::optional<std::string> audit_log_path;
  std::vector<NodeCommand> commands;
  bool claude_command_seeded = false;
  bool notes_vault_seeded = false;
  KnowledgeSection knowledge;
  std::map<std::string, std::string> env;
  std::optional<AgentsSection> agents;
  std::optional<OpenRouterSection> openrouter;
  std::optional<GithubSection> github;
  std::optional<AzureDevopsSection> azure_devops;
  std::optional<GitlabSection> gitlab;
  std::optional<ModelsSection> models;
  std::optional<std::string> log_filter;
  std::optional<std::string> default_session_user;
  std::map<std::string, std::string> sandboxes;  // OS account to container name
  std::optional<std::string> default_agent_dir;     // also read as `default_chat_dir`
  std::optional<std::string> agent_workspaces_dir;  // also read as `chat_workspaces_dir`
  std::vector<std::string> trusted_dirs;
  std::optional<LegacyNotesSection> notes;  // older single vault; moved into `vaults` at load
  std::vector<VaultSection> vaults;
  std::int64_t vaults_updated_at = 0;
  bool persistent_sessions = false;
  std::map<std::string, std::string> keyboard_shortcuts;
  std::optional<std::string> ssh_secret_key;  // secret
  std::optional<Uuid> ssh_secret_key_owner;
  std::optional<TunnelSection> tunnel;
  std::optional<TimeTrackingSection> time_tracking;
  std::map<std::string, bool> features;
  std::optional<ClusterFeatureConfig> cluster_features;
  std::optional<ClusterMembersConfig> cluster_members;
  std::optional<TrustZonesConfig> trust_zones;
  std::vector<std::string> allowed_origins;
  bool managed_by_app = false;
  bool operator==(const DaemonConfig&) const = default;
};

REC_DECLARE(DaemonConfig)

// What a new `config.toml` starts from before the loader adds its tokens and node id: every key
// at its default, `claude_bin` looked up on the search path, no `[agents]` or `[update]` table
// (read as their defaults).
DaemonConfig default_daemon_config();

// Reads the root table of a parsed `config.toml`; `text` is the document it was parsed from
// and is attached to an error. Absent keys take their defaults (a `claude_bin` left out runs
// the program lookup); unknown keys are skipped at every level.
std::expected<DaemonConfig, toml::ConfigReadError> read_daemon_config(const toml::Node& root, std::string_view text);
// Parses and reads a whole `config.toml` text.
std::expected<DaemonConfig, toml::ConfigReadError> read_daemon_config_text(std::string_view text);

// The document text of `config`, generated afresh in declaration order. Fails only on an
// unsigned value above the largest TOML integer.
Result<std::string> serialize_daemon_config(const DaemonConfig& config);

}  // namespace wendro::config
