#include "daemon/config/file/save.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/ranges.h>

#include "daemon/config/file/edit_merge.hpp"
#include "daemon/config/file/save_hook.hpp"
#include "daemon/config/file/seen_file.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/paths.hpp"
#include "util/history/history_key.hpp"
#include "util/toml/read_error.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/timestamp.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config::save");
  return l;
}

Result<void> write_private(const fs::path& path, std::string_view bytes) {
  return platform::write_private_file(path, bytes);
}

// A version's two files share one flush of the history folder (record_replaced_text).
Result<void> write_version_file(const fs::path& path, std::string_view bytes) {
  return platform::write_private_file(path, bytes, platform::FolderSync::by_caller);
}

// config.toml.tmp beside config.toml; a configuration file under another name gets the same
// "toml.tmp" extension in place of its own.
fs::path temp_path_of(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("toml.tmp");
  return tmp;
}

}  // namespace

fs::path resolve_config_file(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  // A dangling link: the file is made where the last link of the chain points.
  fs::path p = path;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

namespace {

// Records `old_text`, the file being replaced, as a version before `new_text` replaces it. Gives
// the version's name, none when nothing was recorded.
std::optional<std::string> record_replaced_text(const fs::path& config_path, std::string_view old_text,
                                                std::string_view new_text, const history::ChangeOrigin& origin) {
  if (old_text == new_text && origin.action != history::VersionAction::pre_update) return std::nullopt;
  std::optional<std::string> version;
  auto recorded = [&]() -> Result<void> {
    auto data = daemon::ensure_data_dir();
    if (!data) return std::unexpected(data.error());
    auto key = history::load_or_create_history_key(history::history_key_path(*data), write_private);
    if (!key) return std::unexpected(key.error());
    auto name = history::record_config_version(config_path, old_text, new_text, origin, *key, Timestamp::now().unix_ms(),
                                               write_version_file);
    if (!name) return std::unexpected(name.error());
    if (*name)
      if (auto synced = platform::sync_folder(history::config_history_dir(config_path)); !synced)
        log().warn("config history: version written, but its folder could not be flushed",
                   {daemon::kv("error", synced.error().to_string())});
    version = std::move(*name);
    return {};
  }();
  if (!recorded) log().warn("config history: version not recorded", {daemon::kv("error", recorded.error().to_string())});
  return version;
}

// Takes back a version recorded for a replacement that did not happen: the file it names was
// replaced by someone else, not by the change its record describes.
void drop_recorded_version(const fs::path& config_path, const std::string& name) {
  const fs::path dir = history::config_history_dir(config_path);
  // The listing goes by the .toml files: that one first, so that no version lacks its record.
  for (const char* ext : {".toml", ".json"}) {
    std::error_code ec;
    fs::remove(dir / (name + ext), ec);
    if (ec)
      log().warn("config history: a version for a save that was tried again could not be removed",
                 {daemon::kv("version", name + ext), daemon::kv("error", ec.message())});
  }
}

// The file a save replaces; none when there is none yet (a first save, or a link to a file not
// yet made) or it cannot be read (logged; the save goes on without history).
std::optional<std::string> read_replaced_file(const fs::path& resolved_path) {
  std::error_code ec;
  if (fs::status(resolved_path, ec).type() == fs::file_type::not_found) return std::nullopt;
  auto old_text = platform::read_file(resolved_path);
  if (!old_text) {
    log().warn("config history: could not read the config being replaced",
               {daemon::kv("path", resolved_path), daemon::kv("error", old_text.error().to_string())});
    return std::nullopt;
  }
  return std::move(*old_text);
}

// When the file was edited outside the daemon since the daemon last read or wrote it: the
// daemon's change applied over that edit. None when there is no such edit, or it cannot be
// combined (the edited file goes into the history, and the daemon's change replaces it). An
// edit that does not read fails the save: it cannot be kept, nor sealed into the history, so it
// stays for its author to finish.
Result<std::optional<DaemonConfig>> keep_outside_edit(const fs::path& resolved, const std::optional<std::string>& on_disk,
                                                      const DaemonConfig& ours, const history::ChangeOrigin& origin) {
  // A restore means the file to become that version, whatever it holds now.
  if (!on_disk || origin.action == history::VersionAction::restored) return std::nullopt;
  auto seen = seen_config_file(resolved);
  if (!seen || seen->matches(*on_disk)) return std::nullopt;
  auto edited = read_daemon_config_text(*on_disk);
  if (!edited)
    return failf("{} was edited since the daemon read it and does not read ({}); nothing was saved: fix the file, then try "
                 "again",
                 resolved.string(), edited.error().to_error().to_string());
  auto merged = merge_outside_edit(*seen->config, ours, *edited);
  if (!merged) {
    log().warn("config file was edited outside the daemon and the edit could not be combined with the daemon's change; "
               "the daemon's change replaces it (the edited file is kept in the configuration history)",
               {daemon::kv("path", resolved), daemon::kv("error", merged.error().to_string())});
    return std::nullopt;
  }
  if (merged->both_changed.empty() && !seen->digest)
    log().debug("config file holds an edit the reload has not applied yet; the daemon's change is written over it",
                {daemon::kv("path", resolved)});
  else if (merged->both_changed.empty())
    log().info("config file was edited outside the daemon since it was read; the edit is kept with the daemon's change",
               {daemon::kv("path", resolved)});
  else
    log().warn("config file was edited outside the daemon since it was read; the edit is kept, but where it and the "
               "daemon's change set the same key the daemon's value is kept (the edited file is in the configuration "
               "history)",
               {daemon::kv("path", resolved), daemon::kv("keys", fmt::format("{}", fmt::join(merged->both_changed, ", ")))});
  return std::move(merged->config);
}

// Whether the file at `resolved` still holds `read`. None stands for a file that was missing or
// could not be read: it still counts as the same while it still cannot be read.
bool unchanged_since_read(const fs::path& resolved, const std::optional<std::string>& read) {
  std::error_code ec;
  if (fs::status(resolved, ec).type() == fs::file_type::not_found) return !read;
  auto now = platform::read_file(resolved);
  if (!now) return !read;
  return read && *now == *read;
}

// The saves of this process, one at a time: two would share the temporary file, and the
// second would merge against a file the first is about to replace.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// The saves of other processes (a second daemon, a tool of ours) on the same folder: an advisory
// lock on the folder, held over the read, the write and the rename. Without it the saves share
// config.toml.tmp, and one can rename the other's text in place of its own. A folder that cannot
// be locked leaves the check before the rename as the only guard (logged).
platform::UniqueFd lock_config_folder(const fs::path& dir) {
  platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    log().warn("config save: the folder could not be opened to lock it", {daemon::kv("path", dir),
                                                                           daemon::kv("error", std::strerror(errno))});
    return fd;
  }
  int locked = 0;
  do locked = ::flock(fd.get(), LOCK_EX);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    log().warn("config save: the folder could not be locked", {daemon::kv("path", dir),
                                                                daemon::kv("error", std::strerror(errno))});
    fd.reset();
  }
  return fd;
}

struct SaveHook {
  std::mutex mutex;
  std::function<void(const fs::path&)> hook;
};

SaveHook& save_hook() {
  static SaveHook h;
  return h;
}

void run_save_hook(const fs::path& resolved) {
  std::function<void(const fs::path&)> hook;
  {
    auto& h = save_hook();
    std::lock_guard lock(h.mutex);
    hook = h.hook;
  }
  if (hook) hook(resolved);
}

// How often a save reads the file again when it changed while the save wrote its text.
constexpr int kSaveAttempts = 5;

}  // namespace

void set_config_save_hook(std::function<void(const fs::path& resolved)> hook) {
  auto& h = save_hook();
  std::lock_guard lock(h.mutex);
  h.hook = std::move(hook);
}

void record_config_history(const fs::path& config_path, const fs::path& resolved_path, std::string_view new_text,
                           const history::ChangeOrigin& origin) {
  if (auto old_text = read_replaced_file(resolved_path)) record_replaced_text(config_path, *old_text, new_text, origin);
}

void record_config_snapshot(const fs::path& config_path, const history::ChangeOrigin& origin) {
  fs::path resolved = resolve_config_file(config_path);
  auto text = platform::read_file(resolved);
  if (!text) {
    log().warn("config history: snapshot read failed",
               {daemon::kv("path", resolved), daemon::kv("error", text.error().to_string())});
    return;
  }
  record_config_history(config_path, resolved, *text, origin);
}

Result<void> save_config_with_origin(const fs::path& config_path, const DaemonConfig& config,
                                     const history::ChangeOrigin& origin) {
  fs::path resolved = resolve_config_file(config_path);
  fs::path dir = resolved.parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::is_directory(dir)) {
    log().debug("creating config dir", {daemon::kv("path", dir)});
    if (auto made = platform::ensure_private_dir(dir); !made)
      return std::unexpected(std::move(made.error()).context(fmt::format("creating config dir {}", dir.string())));
  }

  std::lock_guard saving(save_mutex());
  const platform::UniqueFd folder_lock = lock_config_folder(dir);

  // The file is read, the daemon's change merged into it, the text written and flushed; then,
  // just before the rename, the file must still be what was read. An edit that landed meanwhile
  // (a user, another tool) is merged in on the next round rather than renamed over.
  fs::path tmp = temp_path_of(resolved);
  for (int attempt = 1;; ++attempt) {
    const std::optional<std::string> on_disk = read_replaced_file(resolved);
    auto merged = keep_outside_edit(resolved, on_disk, config, origin);
    if (!merged) return std::unexpected(std::move(merged.error()));
    auto text = serialize_daemon_config(*merged ? **merged : config);
    if (!text) return failf("failed to serialize config: {}", text.error().to_string());

    // The temporary file is renamed again below: one flush of the folder, after that rename.
    if (auto written = platform::write_private_file(tmp, *text, platform::FolderSync::by_caller); !written)
      return failf("failed to write temp config {}: {}", tmp.string(), written.error().to_string());

    std::optional<std::string> version;
    if (on_disk) version = record_replaced_text(config_path, *on_disk, *text, origin);
    run_save_hook(resolved);

    if (unchanged_since_read(resolved, on_disk)) {
      std::error_code ec;
      fs::rename(tmp, resolved, ec);
      if (ec) {
        const std::string why = ec.message();
        fs::remove(tmp, ec);
        if (version) drop_recorded_version(config_path, *version);
        return failf("failed to rename temp config to {}: {}", resolved.string(), why);
      }
      if (auto synced = platform::sync_folder(dir); !synced)
        log().warn("config saved, but its folder could not be flushed", {daemon::kv("error", synced.error().to_string())});
      // The caller installs `config`. After a merge the file holds more than that (the outside
      // edit) until the reload applies it: the file counts as changed, and the next save merges too.
      remember_config_file(resolved, *merged ? std::nullopt : std::optional<std::string_view>(*text), config);
      break;
    }

    std::error_code ec;
    fs::remove(tmp, ec);
    if (version) drop_recorded_version(config_path, *version);
    if (attempt == kSaveAttempts)
      return failf("{} kept changing while the daemon saved it ({} tries); nothing was saved: try again once nothing "
                   "else is writing it",
                   resolved.string(), kSaveAttempts);
    log().info("config file changed while the daemon was saving it; reading it again",
               {daemon::kv("path", resolved), daemon::kv("attempt", attempt)});
  }
  log().debug("config saved", {daemon::kv("path", resolved)});
  return {};
}

Result<void> save_config(const fs::path& config_path, const DaemonConfig& config) {
  return save_config_with_origin(config_path, config, history::daemon_change_origin());
}

}  // namespace wendro::config
