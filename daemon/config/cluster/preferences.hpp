#pragma once
// cluster_preferences.json beside config.toml: preferences shared across the cluster, as
// compact JSON {"values": {...}, "updated_at": n}, replaced through a temporary file.

#include <cstdint>
#include <filesystem>
#include <shared_mutex>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::config {

struct ClusterPreferences {
  json::Value values = json::Value(json::Object{});  // preference name to value
  std::int64_t updated_at = 0;
};

// The preferences the daemon holds, behind their own read-write lock.
struct SharedClusterPreferences {
  mutable std::shared_mutex mutex;
  ClusterPreferences preferences;
};

// A missing or blank file gives empty preferences; former-product names are renamed.
Result<ClusterPreferences> load_cluster_preferences(const std::filesystem::path& config_dir);
Result<void> save_cluster_preferences(const std::filesystem::path& config_dir, const ClusterPreferences& prefs);

}  // namespace wendro::config
