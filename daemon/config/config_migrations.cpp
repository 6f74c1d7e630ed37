#include "daemon/config/config_migrations.hpp"

#include <algorithm>
#include <system_error>

#include "daemon/config/config_services.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/logging.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config::migrate");
  return l;
}

constexpr std::uint64_t kMinSyncIntervalSecs = 60;

// The two lists earlier releases wrote as the built-in detection rules.
const std::vector<AgentDetectionPattern>& former_list_a() {
  static const std::vector<AgentDetectionPattern> l{{"claude", R"(^\s*[\x{2800}-\x{28FF}])"},
                                                    {"codex", R"(^\s*[\x{2800}-\x{28FF}])"}};
  return l;
}
const std::vector<AgentDetectionPattern>& former_list_b() {
  static const std::vector<AgentDetectionPattern> l{{"claude", R"(^\s*[\x{25D0}\x{25D1}])"},
                                                    {"codex", R"(^\s*[\x{2800}-\x{28FF}])"}};
  return l;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Whether `root` is a whole-component prefix of `path`; the rest in `tail`.
bool under_root(const fs::path& path, const fs::path& root, fs::path& tail) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  tail.clear();
  for (; p != path.end(); ++p) tail /= *p;
  return true;
}

bool repoint(std::string& value, const CutoverRecord& record) {
  auto moved = map_moved_path(record, value);
  if (!moved) return false;
  log().info("repointing a path the layout cutover moved", {daemon::kv("from", value), daemon::kv("to", *moved)});
  value = *moved;
  return true;
}

bool repoint(std::optional<std::string>& value, const CutoverRecord& record) {
  return value && repoint(*value, record);
}

}  // namespace

VaultSection default_notes_vault() {
  VaultSection v;
  v.id = "notes";
  v.name = "Notes";
  return v;
}

bool migrate_notes_to_vaults(DaemonConfig& config) {
  bool changed = false;
  if (config.notes) {
    LegacyNotesSection legacy = std::move(*config.notes);
    config.notes.reset();
    changed = true;
    if (config.vaults.empty()) {
      VaultSection v = std::move(legacy.vault);
      v.id = "notes";
      v.name = "Notes";
      v.nodes.clear();
      v.sync_interval_secs = std::max(v.sync_interval_secs, kMinSyncIntervalSecs);
      config.vaults.push_back(std::move(v));
      config.vaults_updated_at = legacy.updated_at;
      log().info("notes: moved the [notes] section into [[vaults]] as \"Notes\"");
    } else {
      log().warn("config has both [notes] and [[vaults]]; dropping the old [notes] section");
    }
  }
  if (config.vaults.empty() && config.vaults_updated_at == 0) {
    config.vaults.push_back(default_notes_vault());
    changed = true;
  }
  return changed;
}

bool retire_update_channel(DaemonConfig& config, std::int64_t now_ms) {
  if (!config.update || !config.update->channel) return false;
  std::string channel = std::move(*config.update->channel);
  config.update->channel.reset();
  if (channel == "unstable" && (!config.cluster_features || config.cluster_features->updated_at == 0)) {
    log().info("update channel 'unstable' retired: enabling early access");
    ClusterFeatureConfig features = config.cluster_features.value_or(ClusterFeatureConfig{});
    features.early_access = true;
    features.updated_at = now_ms;
    config.cluster_features = std::move(features);
  } else {
    log().info("update channel retired: following the stable track", {daemon::kv("channel", channel)});
  }
  return true;
}

bool retire_manifest_url(DaemonConfig& config) {
  if (!config.update || !config.update->manifest_url || !is_retired_manifest_url(*config.update->manifest_url))
    return false;
  log().info("update manifest URL retired: following the release track", {daemon::kv("url", *config.update->manifest_url)});
  config.update->manifest_url = default_manifest_url();
  return true;
}

bool replace_old_agent_detection_rules(DaemonConfig& config) {
  if (!config.notifications) return false;
  auto& rules = config.notifications->agent_detection;
  if (rules != former_list_a() && rules != former_list_b()) return false;
  log().info("agent detection rules were an old default list: using the current built-in rules");
  rules = default_agent_detection_patterns();
  return true;
}

std::optional<CutoverRecord> read_cutover_record(const fs::path&) { return std::nullopt; }

std::optional<std::string> map_moved_path(const CutoverRecord& record, const fs::path& path) {
  if (exists_no_follow(path)) return std::nullopt;
  for (const auto& [former, current] : record.roots) {
    if (former == current) continue;
    fs::path tail;
    if (!under_root(path, former, tail)) continue;
    fs::path rebuilt = tail.empty() ? current : current / tail;
    if (exists_no_follow(rebuilt)) return rebuilt.string();
  }
  return std::nullopt;
}

bool repoint_moved_paths(DaemonConfig& config, const CutoverRecord& record) {
  bool changed = false;
  changed |= repoint(config.tls_cert, record);
  changed |= repoint(config.tls_key, record);
  changed |= repoint(config.audit_log_path, record);
  changed |= repoint(config.default_working_dir, record);
  for (auto& vault : config.vaults) changed |= repoint(vault.local_dir, record);
  for (auto& dir : config.trusted_dirs) changed |= repoint(dir, record);
  return changed;
}

}  // namespace wendro::config
