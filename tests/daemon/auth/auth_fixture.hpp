/*
 * Gives tests a ready set of authentication services and a helper that builds a cluster
 * configuration. The fixture's constructor takes the configuration by value, wraps it for sharing
 * and opens the log inside its own folder. Code under test writes through the services, and the
 * log is then reread from disk.
 */
#pragma once
// Authentication services over a temporary folder: a configuration, a real audit log and a
// fresh failure limiter, with the audit lines read back.

#include <fstream>
#include <string>
#include <vector>

#include "daemon/auth/auth_services.hpp"
#include "daemon/config/live_targets.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::testing {

inline constexpr std::string_view kAdminToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
inline constexpr std::string_view kClusterToken = "c1c2c3c4c5c6c7c8c9d0d1d2d3d4d5d6d7d8d9e0e1e2e3e4e5e6e7e8e9f0f1f2";

struct AuthFixture {
  // Declared before services, so it is destroyed after them and the folder outlasts the fixture's
  // own hold on the log.
  platform::testing::TempDir dir;
  AuthServices services;

  explicit AuthFixture(config::DaemonConfig config = {}) {
    services.admin_token = std::string(kAdminToken);
    services.config = std::make_shared<config::SharedConfig>(std::move(config));
    services.config_path = dir / "config.toml";
    services.limiter = std::make_shared<AuthRateLimiter>(10, std::chrono::seconds(60), std::chrono::seconds(300));
    services.audit = audit::open_audit_log(dir / "audit.log");
    services.credentials = std::make_shared<SessionCredentials>(kAdminToken, "standalone");
    services.build_date = "2026-12-14T00:33:51Z";
  }

  // Opens the file anew on each call; a file that cannot be opened gives an empty list.
  std::vector<std::string> audit_lines() const {
    std::ifstream in(dir / "audit.log");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The audit line's event and detail, without its time.
  static std::string event_of(const std::string& line) { return line.substr(line.find("\"event\"")); }
};

// Passing nothing leaves the controllers unset, which differs from passing an empty list.
inline config::DaemonConfig with_cluster_token(std::optional<std::vector<Uuid>> controllers = std::nullopt) {
  config::DaemonConfig c;
  c.cluster.emplace();
  c.cluster->cluster_token = std::string(kClusterToken);
  c.cluster->controllers = std::move(controllers);
  return c;
}

}  // namespace wendro::daemon::testing
