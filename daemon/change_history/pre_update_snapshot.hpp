#pragma once
// Before the daemon replaces itself with a new release: the configuration is kept as a
// "pre_update" version and the store is copied, compacted, to "pre-update/<running
// version>.sqlite3" in the data folder; the newest three copies stay. The daemon never reads
// them back; the offline restore copies one in while the daemon is stopped.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace wendro::daemon::change_history {

inline constexpr std::string_view kPreUpdateFolder = "pre-update";
inline constexpr std::size_t kKeepPreUpdateCopies = 3;

struct PreUpdateSnapshotInputs {
  std::filesystem::path config_path;  // empty: no configuration version is recorded
  std::filesystem::path data_dir;     // the folder that holds data.sqlite3
  std::string_view running_version;   // names the copy
  std::string_view target_version;    // the release being installed
};

// Blocking; never fails: a failure is logged (WARN "pre-update database snapshot failed;
// updating anyway") and the update goes on.
void pre_update_snapshot(const PreUpdateSnapshotInputs& in);

// The copy alone: the store copied to its place and older copies pruned.
Result<std::filesystem::path> snapshot_database(const std::filesystem::path& data_dir, std::string_view running_version);

}  // namespace wendro::daemon::change_history
