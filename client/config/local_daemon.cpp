#include "client/config/local_daemon.hpp"

#include "client/config/dir.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/toml/parser.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

std::optional<LocalDaemonAccess> parse_local_daemon_access(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return std::nullopt;
  const auto* host = doc->find("host");
  const auto* port = doc->find("port");
  const auto* token = doc->find("token");
  if (!host || !host->is_string() || !token || !token->is_string()) return std::nullopt;
  if (!port || !port->is_integer() || port->as_integer() < 0 || port->as_integer() > 65535) return std::nullopt;
  LocalDaemonAccess access{.host = host->as_string(), .port = static_cast<std::uint16_t>(port->as_integer()),
                           .token = token->as_string()};
  if (const auto* tls = doc->find("tls"); tls && tls->is_bool()) access.tls = tls->as_bool();
  if (const auto* id = doc->find("identity"); id && id->is_string()) access.identity = id->as_string();
  return access;
}

std::optional<LocalDaemonAccess> read_local_daemon_access(const fs::path& path) {
  auto text = platform::read_file(path);  // also refuses what is not a regular file
  if (!text) return std::nullopt;
  return parse_local_daemon_access(*text);
}

std::optional<LocalDaemonAccess> read_local_daemon_access() {
  auto dir = client_config_dir();
  if (!dir) return std::nullopt;
  return read_local_daemon_access(*dir / "local-daemon.toml");
}

Result<fs::path> local_daemon_config_path() {
  auto current = client_config_dir();
  if (!current) return fail("could not determine Wendro config directory");
  auto former = legacy_config_dir();
  if (!former) return fail("could not determine legacy config directory");
  auto current_file = *current / "config.toml", former_file = *former / "config.toml";
  std::error_code ec;
  if (fs::exists(current_file, ec) || !fs::exists(former_file, ec)) return current_file;
  return former_file;
}

Result<toml::Node> read_daemon_config(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading " + path.string()));
  auto doc = toml::parse(*text);
  if (!doc) return std::unexpected(Error(doc.error().message).context("parsing " + path.string()));
  return std::move(*doc);
}

namespace {

// The address a config.toml listens on: its `bind` unless that is a wildcard or empty, its
// `port` when it is one.
void read_config_address(const toml::Node& config, std::optional<std::string>& host, std::optional<std::uint16_t>& port) {
  if (const auto* bind = config.find("bind"); bind && bind->is_string()) {
    const std::string& b = bind->as_string();
    if (b != "" && b != "0.0.0.0" && b != "::" && b != "[::]") host = b;
  }
  if (const auto* p = config.find("port"); p && p->is_integer()) {
    if (p->as_integer() >= 0 && p->as_integer() <= 65535) port = static_cast<std::uint16_t>(p->as_integer());
  }
}

}  // namespace

Result<ConfigAccess> daemon_access_from_config(const toml::Node& config) {
  ConfigAccess access;
  const auto* token = config.find("token");
  if (!token || !token->is_string() || token->as_string().empty()) return fail("the local daemon config has no token");
  access.token = token->as_string();
  read_config_address(config, access.host, access.port);
  return access;
}

std::optional<LocalDaemonToken> local_daemon_credentials() {
  if (auto access = read_local_daemon_access())
    return LocalDaemonToken{.token = access->token, .host = access->host, .port = access->port, .tls = access->tls};
  auto path = local_daemon_config_path();
  if (!path) return std::nullopt;
  auto config = read_daemon_config(*path);
  if (!config) return std::nullopt;
  const auto* token = config->find("token");
  if (!token || !token->is_string()) return std::nullopt;  // an empty token is still the daemon's
  LocalDaemonToken out{.token = token->as_string()};
  read_config_address(*config, out.host, out.port);
  return out;
}

std::optional<std::string> local_daemon_token() {
  auto local = local_daemon_credentials();
  if (!local) return std::nullopt;
  return local->token;
}

}  // namespace wendro::client
