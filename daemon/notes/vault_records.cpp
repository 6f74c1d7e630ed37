#include "daemon/notes/vault_records.hpp"

#include <algorithm>

#include "daemon/config/vault_paths.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "util/text/utf8.hpp"

namespace wendro::config {

namespace {

// Present and not empty: an empty text counts as absent.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool sync_switched_on(const VaultSection& vault) { return vault.enabled && given(vault.bucket).has_value(); }

// The vault's folder as text; none when no folder can be used for it (its user's home folder
// is missing, or no home folder is known for a relative one).
std::optional<std::string> folder_text(const VaultSection& vault) {
  auto dir = notes_vaults_dir(vault);
  if (!dir) return std::nullopt;
  std::string out;
  text::append_lossy_utf8(out, dir->native(), false);
  return out;
}

bool lists(const std::vector<std::string>& nodes, std::string_view id) {
  return std::find(nodes.begin(), nodes.end(), id) != nodes.end();
}

}  // namespace

bool allow_list_permits(const VaultSection& vault, std::string_view node_id) {
  return vault.nodes.empty() || lists(vault.nodes, node_id);
}

std::vector<VaultSummary> vault_summaries(const DaemonConfig& config) {
  std::vector<VaultSummary> out;
  out.reserve(config.vaults.size());
  for (const auto& vault : config.vaults) out.push_back(vault_summary_for(vault, vault_kept_on_this_node(config, vault)));
  return out;
}

VaultSummary vault_summary_for(const VaultSection& vault, bool held) {
  VaultSummary out{.id = vault.id, .name = vault.name, .held = held, .nodes = vault.nodes};
  if (held) {
    out.resolved_dir = folder_text(vault);
    out.sync_enabled = sync_switched_on(vault);
  }
  return out;
}

NotesSettings notes_settings_for_vault(const VaultSection& vault, bool held) {
  NotesSettings out;
  out.vault_id = vault.id;
  out.name = vault.name;
  out.held = held;
  out.nodes = vault.nodes;
  out.configured = true;
  out.enabled = vault.enabled;
  out.local_dir = given(vault.local_dir);
  out.user = given(vault.user);
  out.resolved_dir = folder_text(vault).value_or("");
  out.bucket = given(vault.bucket);
  if (vault.prefix) {
    std::string_view prefix = *vault.prefix;
    while (prefix.starts_with('/')) prefix.remove_prefix(1);
    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    if (!prefix.empty()) out.prefix = std::string(prefix);
  }
  out.endpoint = given(vault.endpoint);
  out.region = given(vault.region);
  out.access_key_set = given(vault.access_key).has_value();
  out.secret_key_set = given(vault.secret_key).has_value();
  out.sync_interval_secs = vault.sync_interval_secs;
  out.sync_enabled = sync_switched_on(vault);
  return out;
}

SharedVaultConfig shared_vault_config_for_peer(const VaultSection& vault, std::string_view own_id,
                                               std::string_view peer_id) {
  SharedVaultConfig out{.id = vault.id, .name = vault.name, .nodes = vault.nodes};
  // A peer left out of a vault never receives its storage keys.
  const bool shared = vault.nodes.empty() || (lists(vault.nodes, own_id) && lists(vault.nodes, peer_id));
  if (shared)
    out.s3 = VaultS3Config{.enabled = vault.enabled,
                           .bucket = vault.bucket,
                           .prefix = vault.prefix,
                           .endpoint = vault.endpoint,
                           .region = vault.region,
                           .access_key = vault.access_key,
                           .secret_key = vault.secret_key,
                           .sync_interval_secs = vault.sync_interval_secs};
  return out;
}

VaultSection new_vault_section(std::string id, std::string name) {
  return VaultSection{.id = std::move(id), .name = std::move(name), .sync_interval_secs = kNewVaultSyncIntervalSecs};
}

void apply_vault_s3_config(VaultSection& vault, const VaultS3Config& s3) {
  vault.enabled = s3.enabled;
  vault.bucket = s3.bucket;
  vault.prefix = s3.prefix;
  vault.endpoint = s3.endpoint;
  vault.region = s3.region;
  vault.access_key = s3.access_key;
  vault.secret_key = s3.secret_key;
  vault.sync_interval_secs = std::max(s3.sync_interval_secs, kMinVaultSyncIntervalSecs);
}

}  // namespace wendro::config
