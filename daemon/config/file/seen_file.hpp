#pragma once
// What the daemon last read from or wrote to each configuration file, so that a save can tell
// whether the file was edited outside the daemon since then. Process-wide, keyed by the file's
// resolved path; safe to use from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "util/crypto/bytes.hpp"

namespace wendro::config {

struct SeenConfigFile {
  // The digest of the file's bytes as the daemon saw them; none once the daemon's configuration
  // no longer matches the file (a save that kept an outside edit the reload has not applied yet).
  std::optional<crypto::Key32> digest;
  // The configuration the daemon holds for that file: what an outside edit is compared against.
  std::shared_ptr<const DaemonConfig> config;

  bool matches(std::string_view text) const;
};

// `resolved` is resolve_config_file's path. `text` is the file's content as read or written,
// none when the daemon's configuration differs from what the file holds.
void remember_config_file(const std::filesystem::path& resolved, std::optional<std::string_view> text,
                          DaemonConfig config);

// What the daemon last saw of the file, when it read or wrote it in this process.
std::optional<SeenConfigFile> seen_config_file(const std::filesystem::path& resolved);

// Whether the file at `config_path` differs from what the daemon last read or wrote (false when
// the daemon has not seen it). Blocking: reads the file.
bool config_file_changed_since_seen(const std::filesystem::path& config_path);

}  // namespace wendro::config
