#pragma once
// Versions of the configuration file: each replacement keeps the configuration being replaced,
// its secrets sealed, with a small metadata record (when, who, why, what changed). Versions
// live in "config-history" beside the configuration; at most 100, none older than 180 days.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/history/history_key.hpp"
#include "util/toml/document.hpp"

namespace wendro::history {

enum class VersionAction { updated, restored, pre_update };
std::string_view version_action_text(VersionAction a);

struct ChangeOrigin {
  std::string actor;
  std::string reason;
  VersionAction action = VersionAction::updated;
};
ChangeOrigin daemon_change_origin();

struct VersionMeta {
  std::string id;  // random UUID, lowercase, hyphenated
  std::int64_t at = 0;  // Unix milliseconds
  VersionAction action = VersionAction::updated;
  std::string actor, reason, summary;
  bool operator==(const VersionMeta&) const = default;
};
std::string write_version_meta(const VersionMeta& meta);
Result<VersionMeta> read_version_meta(std::string_view text);

struct HistoryVersion {
  std::string name;  // stem of the .toml file
  VersionMeta meta;
  std::filesystem::path path;  // of the .toml file
};

struct DatabaseSnapshot {
  std::string name;
  std::filesystem::path path;
  std::uint64_t modified = 0;  // 100-nanosecond intervals since 1601-01-01 UTC
};

inline constexpr std::size_t kKeepVersions = 100;
inline constexpr std::int64_t kKeepMillis = 15552000000;  // 180 days

std::filesystem::path config_history_dir(const std::filesystem::path& config_path);

// The new version's name, or none when nothing was recorded.
Result<std::optional<std::string>> record_config_version(const std::filesystem::path& config_path,
                                                         std::string_view old_text, std::string_view new_text,
                                                         const ChangeOrigin& origin, const HistoryKey& key,
                                                         std::int64_t now_ms, const FileWriter& write);
std::string change_summary(std::string_view old_text, std::string_view new_text);

std::vector<HistoryVersion> list_config_versions(const std::filesystem::path& history_dir);
std::vector<HistoryVersion> list_config_versions_for(const std::filesystem::path& config_path);
std::optional<HistoryVersion> find_config_version(const std::filesystem::path& config_path, std::string_view text);
Result<std::string> read_config_version(const HistoryVersion& version);
void prune_config_versions(const std::filesystem::path& history_dir, std::int64_t now_ms);

struct RestoredConfig {
  std::string text;
  std::vector<std::string> unresolved;  // dotted paths whose sealed values kept the current value
};
Result<RestoredConfig> restore_config_version(std::string_view version_text, std::string_view current_text,
                                              const HistoryKey* key, bool include_auth_tokens);

const toml::Node* lookup_value_path(const toml::Node& root, const std::vector<std::string>& components);
void set_value_path(toml::Node& root, const std::vector<std::string>& components, const toml::Node* value);

std::vector<DatabaseSnapshot> list_database_snapshots(const std::filesystem::path& folder);
Result<std::filesystem::path> history_data_dir(const std::filesystem::path& config_path);

}  // namespace wendro::history
