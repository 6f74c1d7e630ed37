#include "daemon/startup/local_daemon_access.hpp"

#include <fmt/format.h>

#include "daemon/core/paths.hpp"
#include "util/platform/private_files.hpp"
#include "util/toml/writer.hpp"

namespace wendro::daemon {

namespace fs = std::filesystem;

LocalDaemonAccess local_daemon_access(const boost::asio::ip::tcp::endpoint& bound, std::string token,
                                      std::string identity) {
  LocalDaemonAccess access{.port = bound.port(), .token = std::move(token), .identity = std::move(identity)};
  const auto address = bound.address();
  if (address.is_unspecified()) {
    access.host = address.is_v6() ? "::1" : "127.0.0.1";
  } else {
    access.host = address.to_string();
    access.tls = !address.is_loopback();
  }
  return access;
}

std::string render_local_daemon_access(const LocalDaemonAccess& access) {
  return fmt::format("{}host = {}\nidentity = {}\nport = {}\ntls = {}\ntoken = {}\n", kLocalDaemonAccessComment,
                     toml::quote_string(access.host), toml::quote_string(access.identity), access.port,
                     access.tls ? "true" : "false", toml::quote_string(access.token));
}

Result<fs::path> local_daemon_access_path() {
  auto dir = daemon_config_dir(ArgList{});
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / kLocalDaemonAccessFile;
}

Result<void> write_local_daemon_access(const fs::path& path, const LocalDaemonAccess& access) {
  const std::string content = render_local_daemon_access(access);
  // An unchanged file is left alone, but only one that is still the owner's alone.
  if (auto current = platform::read_file(path); current && *current == content && platform::check_private_file(path))
    return {};
  if (auto dir = platform::ensure_private_dir(path.parent_path()); !dir)
    return with_context(std::move(dir), "cannot create {}", path.parent_path().string());
  return with_context(platform::write_private_file(path, content), "cannot write {}", path.string());
}

}  // namespace wendro::daemon
