#include "daemon/auth/auth_result.hpp"

#include <algorithm>
#include <chrono>

#include "daemon/config/derived.hpp"
#include "daemon/server/http/routes/core_routes.hpp"
#include "util/clock.hpp"
#include "util/http/platform.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

std::optional<std::string> configured_cluster_token(const config::DaemonConfig& config) {
  if (!config.cluster || config.cluster->cluster_token.empty()) return std::nullopt;
  return config.cluster->cluster_token;
}

std::optional<std::string> accepted_cluster_token(const config::DaemonConfig& config) {
  auto token = configured_cluster_token(config);
  if (token && config::configured_id_set(config)) return std::nullopt;
  return token;
}

std::optional<std::string> shareable_cluster_token(const config::DaemonConfig& config) {
  auto token = accepted_cluster_token(config);
  if (!token) return token;
  std::string me = node_id_text_if_set(config);
  for (const auto& v : config.vaults)
    if (!v.nodes.empty() && std::find(v.nodes.begin(), v.nodes.end(), me) == v.nodes.end()) return std::nullopt;
  return token;
}

std::string node_id_text_if_set(const config::DaemonConfig& config) {
  if (!config.cluster || !config.cluster->node_id) return {};
  return config.cluster->node_id->to_string();
}

namespace {

// Every sign-in names the node: the host name is read again at most once a second per thread,
// not with a system call for each connection, and a renamed host shows within that second.
constexpr std::chrono::seconds kHostNameKept{1};

std::optional<std::string> recent_host_name() {
  struct Kept {
    std::optional<std::string> name;
    Clock::SteadyTime read_at;
    bool read = false;
  };
  thread_local Kept kept;
  const Clock::SteadyTime now = Clock::real().now_steady();
  if (!kept.read || now - kept.read_at >= kHostNameKept || now < kept.read_at) {
    kept.name = server::machine_host_name();
    kept.read_at = now;
    kept.read = true;
  }
  return kept.name;
}

}  // namespace

std::optional<std::string> node_display_name(const config::DaemonConfig& config) {
  if (config.display_name) return config.display_name;
  return recent_host_name();
}

server_message::AuthResult build_auth_result(bool success, std::optional<std::string> message,
                                             std::optional<std::string> cluster_token,
                                             std::optional<std::string> node_name,
                                             std::optional<std::string> build_date, std::string connection_id) {
  server_message::AuthResult r;
  r.success = success;
  r.message = std::move(message);
  r.cluster_token = std::move(cluster_token);
  r.node_name = std::move(node_name);
  if (success) {
    r.daemon_version = std::string(kVersion);
    r.platform = std::string(http::kPlatformName);
    r.build_date = std::move(build_date);
    r.connection_id = std::move(connection_id);
  }
  return r;
}

}  // namespace wendro::daemon
