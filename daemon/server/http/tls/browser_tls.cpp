/*
 * Turns a configured certificate and key path into a server TLS configuration. The loader first
 * decides whether both paths are set, then hands them to a helper that reads and builds, passing
 * up the first error it meets.
 */
#include "daemon/server/http/tls/browser_tls.hpp"

#include "util/platform/files/private_files.hpp"

namespace wendro::daemon {
namespace {

Result<std::shared_ptr<const tls::ServerConfig>> read_and_build(const std::string& cert_path,
                                                                 const std::string& key_path) {
  auto cert = platform::read_file(cert_path);
  if (!cert) return std::unexpected(std::move(cert.error()));
  auto key = platform::read_file(key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  return tls::tls_config_from_pem(*cert, *key, {"http/1.1"});
}

}  // namespace

Result<std::shared_ptr<const tls::ServerConfig>> load_browser_tls(const std::optional<std::string>& cert_path,
                                                                   const std::optional<std::string>& key_path) {
  // This is a successful Result holding a null pointer, so callers must test for an error and for
  // null separately.
  if (!cert_path || !key_path) return std::shared_ptr<const tls::ServerConfig>();
  auto built = read_and_build(*cert_path, *key_path);
  if (!built) return std::unexpected(std::move(built.error()).context("failed to load TLS certificate/key"));
  return built;
}

}  // namespace wendro::daemon
