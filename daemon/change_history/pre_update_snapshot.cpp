#include "daemon/change_history/pre_update_snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "daemon/change_history/change_log.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/db/engine/sql.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon::change_history {

namespace fs = std::filesystem;

namespace {

// Every copy but the newest three (by last write); a file that cannot go is logged and the
// others still go.
void prune_snapshots(const fs::path& folder) {
  auto copies = history::list_database_snapshots(folder);
  for (std::size_t i = kKeepPreUpdateCopies; i < copies.size(); ++i) {
    std::error_code ec;
    fs::remove(copies[i].path, ec);
    if (ec) change_log().warn("pre-update snapshot prune failed", {kv("path", copies[i].path), kv("error", ec.message())});
  }
}

}  // namespace

Result<fs::path> snapshot_database(const fs::path& data_dir, std::string_view running_version) {
  const fs::path folder = data_dir / kPreUpdateFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failf("failed to create {}: {}", folder.string(), ec.message());
  // The copy holds everything the store holds, secrets included: owner-only, like the store.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path target = folder / (std::string(running_version) + ".sqlite3");
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return failf("failed to remove {}: {}", target.string(), std::strerror(errno));
  // VACUUM INTO accepts an empty file: create it owner-only first.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failf("failed to create {}: {}", target.string(), std::strerror(errno));
  ::close(fd);

  // A connection of its own: the daemon's stay open and in use meanwhile.
  auto copied = [&]() -> Result<void> {
    auto conn = db::Connection::open((data_dir / "data.sqlite3").string(),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto st = conn->prepare("VACUUM INTO ?1");
    if (!st) return std::unexpected(std::move(st.error()));
    return st->bind(1, target.string()).run();
  }();
  if (!copied) {
    ::unlink(target.c_str());
    return std::unexpected(std::move(copied.error()).context("VACUUM INTO failed"));
  }
  prune_snapshots(folder);
  return target;
}

void pre_update_snapshot(const PreUpdateSnapshotInputs& in) {
  if (!in.config_path.empty())
    config::record_config_snapshot(in.config_path, {.actor = "self_update",
                                                    .reason = "before update to " + std::string(in.target_version),
                                                    .action = history::VersionAction::pre_update});
  auto copied = in.data_dir.empty() ? Result<fs::path>(fail("no data directory"))
                                    : snapshot_database(in.data_dir, in.running_version);
  if (!copied)
    change_log().warn("pre-update database snapshot failed; updating anyway", {kv("error", copied.error().to_string())});
}

}  // namespace wendro::daemon::change_history
