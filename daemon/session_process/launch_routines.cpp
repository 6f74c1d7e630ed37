#include "daemon/session_process/launch_routines.hpp"

#include "util/platform/files/scoped_fs.hpp"

namespace wendro::daemon::session_process {

Result<void> remove_scoped_file(const std::filesystem::path& root, std::string_view relative) {
  auto dir = platform::ScopedDir::open_root(root);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto removed = dir->remove(relative);
  if (removed || removed.error().code == ENOENT) return {};
  return failf("remove {}: {}", relative, removed.error().message());
}

const http::HttpClient& version_check_client() {
  static const http::HttpClient client(http::HttpClientConfig{.timeout = std::chrono::seconds(10)});
  return client;
}

}  // namespace wendro::daemon::session_process
