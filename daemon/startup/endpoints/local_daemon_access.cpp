#include "daemon/startup/endpoints/local_daemon_access.hpp"

#include <cstdlib>

#include <boost/asio/ip/tcp.hpp>

#include "util/platform/files/private_files.hpp"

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

Result<fs::path> local_daemon_access_path() {
  AgentSetupTarget own;
  if (const char* home = std::getenv("HOME")) own.home = home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) own.env.emplace("XDG_CONFIG_HOME", xdg);
  fs::path path = agent_config_files::local_daemon_access_path(own);
  if (!path.is_absolute()) return fail("cannot determine the home folder: XDG_CONFIG_HOME and HOME are unset");
  return path;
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
