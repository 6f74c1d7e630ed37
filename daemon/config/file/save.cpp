#include "daemon/config/file/save.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "daemon/core/logging.hpp"
#include "daemon/core/paths.hpp"
#include "util/history/history_key.hpp"
#include "util/platform/files/private_files.hpp"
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

void record_config_history(const fs::path& config_path, const fs::path& resolved_path, std::string_view new_text,
                           const history::ChangeOrigin& origin) {
  std::error_code ec;
  // First save, or a link to a file not yet made: nothing is replaced. Other trouble shows in the read.
  if (fs::status(resolved_path, ec).type() == fs::file_type::not_found) return;
  auto old_text = platform::read_file(resolved_path);
  if (!old_text) {
    log().warn("config history: could not read the config being replaced",
               {daemon::kv("path", resolved_path), daemon::kv("error", old_text.error().to_string())});
    return;
  }
  if (*old_text == new_text && origin.action != history::VersionAction::pre_update) return;

  auto recorded = [&]() -> Result<void> {
    auto data = daemon::ensure_data_dir();
    if (!data) return std::unexpected(data.error());
    auto key = history::load_or_create_history_key(history::history_key_path(*data), write_private);
    if (!key) return std::unexpected(key.error());
    auto name = history::record_config_version(config_path, *old_text, new_text, origin, *key, Timestamp::now().unix_ms(),
                                               write_private);
    if (!name) return std::unexpected(name.error());
    return {};
  }();
  if (!recorded) log().warn("config history: version not recorded", {daemon::kv("error", recorded.error().to_string())});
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

  auto text = serialize_daemon_config(config);
  if (!text) return failf("failed to serialize config: {}", text.error().to_string());

  fs::path tmp = temp_path_of(resolved);
  if (auto written = platform::write_private_file(tmp, *text); !written)
    return failf("failed to write temp config {}: {}", tmp.string(), written.error().to_string());

  record_config_history(config_path, resolved, *text, origin);

  std::error_code ec;
  fs::rename(tmp, resolved, ec);
  if (ec) return failf("failed to rename temp config to {}: {}", resolved.string(), ec.message());
  log().debug("config saved", {daemon::kv("path", resolved)});
  return {};
}

Result<void> save_config(const fs::path& config_path, const DaemonConfig& config) {
  return save_config_with_origin(config_path, config, history::daemon_change_origin());
}

}  // namespace wendro::config
