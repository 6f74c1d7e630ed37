#include "daemon/forge/core/notification_cursors.hpp"

#include <fstream>

#include "daemon/core/logging.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::forge {

namespace fs = std::filesystem;

namespace {

const log::Log& forge_log() {
  static const log::Log log("wendro_daemon::forge::core");
  return log;
}

Result<void> write_cursor(const fs::path& dir, const fs::path& path, const Result<std::string>& json) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failf("creating {}: {}", dir.string(), ec.message());
  if (!json) return std::unexpected(json.error());
  fs::path temp = path;
  temp.replace_extension("json.tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *json;
    out.flush();
    if (!out) return failf("writing {}", temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) return failf("renaming {} to {}: {}", temp.string(), path.string(), ec.message());
  return {};
}

}  // namespace

fs::path NotificationCursorStore::cursor_path(const Uuid& account_id) const {
  return dir_ / (account_id.to_string() + ".json");
}

void NotificationCursorStore::save_text(const Uuid& account_id, const Result<std::string>& json) const {
  auto saved = write_cursor(dir_, cursor_path(account_id), json);
  if (!saved)
    forge_log().warn(fmt::format("failed to save {} notification cursor", forge_),
                     {daemon::kv("account_id", account_id.to_string()), daemon::kv("error", saved.error().to_string())});
}

std::optional<std::string> NotificationCursorStore::load_text(const Uuid& account_id) const {
  auto text = platform::read_file(cursor_path(account_id));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace wendro::forge
