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

namespace wendro::config {

// The single `[notes]` vault becomes the "Notes" entry of `vaults` (or is dropped when vaults
// exist); a configuration that never had a vault list gets the default one.
bool migrate_notes_to_vaults(DaemonConfig& config);

// The retired `[update] channel` disappears; "unstable" turns early access on once.
bool retire_update_channel(DaemonConfig& config, std::int64_t now_ms);

// A retired manifest address is replaced by the current release address.
bool retire_manifest_url(DaemonConfig& config);

// Either of the two former two-rule default detection lists becomes the current built-in list.
bool replace_old_agent_detection_rules(DaemonConfig& config);

// The folders an install-layout cutover moved: pairs of former root and current root.
struct CutoverRecord {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> roots;
  std::filesystem::path former_config_dir;
  std::filesystem::path config_dir;
};

// The cutover record kept in the data directory. This platform has a single install layout and
// no cutover, so there is never one.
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
