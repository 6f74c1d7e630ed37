#pragma once
// Outdated shapes of a loaded configuration turned into their current form. Each operation
// returns true when it changed the configuration, so the loader knows to write the file back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/migration/leftovers.hpp"
#include "protocol/update/remote_update_settings.hpp"

namespace wendro::config {

// The single `[notes]` vault becomes the "Notes" entry of `vaults` (or is dropped when vaults
// exist); a configuration that never had a vault list gets the default one.
bool migrate_notes_to_vaults(DaemonConfig& config);

// The retired `[update] channel` disappears; "unstable" turns early access on once.
bool retire_update_channel(DaemonConfig& config, std::int64_t now_ms);

// A retired manifest address is replaced by the current release address.
bool retire_manifest_url(DaemonConfig& config);

// The update settings as clients read and set them: every key but the retired `channel`.
RemoteUpdateSettings remote_update_settings(const UpdateSection& update);

// The `[update]` section for settings a client or peer sent: `channel` absent, and a retired
// manifest address replaced by the current release address.
UpdateSection update_section_from_remote(const RemoteUpdateSettings& remote);

// Either of the two former two-rule default detection lists becomes the current built-in list.
bool replace_old_agent_detection_rules(DaemonConfig& config);

// The folders an install-layout cutover moved: pairs of former root and current root.
struct CutoverRecord {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> roots;
  std::filesystem::path former_config_dir;
  std::filesystem::path config_dir;
};

// The configuration and data folders a completed layout migration moved.
CutoverRecord cutover_record_of(const migration::CompletedMigrationDirs& dirs);

// The cutover record of the completed layout migration recorded in the data directory; none
// when there is no such record or it cannot be read.
std::optional<CutoverRecord> read_cutover_record(const std::filesystem::path& data_dir);

// The path rebuilt under a current root, for a path that no longer exists, lay under a former
// root, and exists rebuilt.
std::optional<std::string> map_moved_path(const CutoverRecord& record, const std::filesystem::path& path);

// Repoints tls_cert, tls_key, audit_log_path, default_working_dir, each vault's local_dir and
// each trusted folder that the cutover moved.
bool repoint_moved_paths(DaemonConfig& config, const CutoverRecord& record);

// The default vault of a new configuration.
VaultSection default_notes_vault();

}  // namespace wendro::config
