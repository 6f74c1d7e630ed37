#include "daemon/startup/config.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "daemon/config/file/load.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/paths.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::daemon {

Result<StartupConfig> load_startup_config(ArgList args) {
  auto path = daemon_config_path(args);
  if (!path) return std::unexpected(path.error());
  auto loaded = config::load_config_startup_unsaved(args);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  StartupConfig c;
  c.config_path = *path;
  c.cluster_section = loaded->had_cluster_section;
  c.unsaved_at = std::move(loaded->unsaved_at);
  c.loaded = std::make_shared<const config::DaemonConfig>(std::move(loaded->config));
  c.cluster_start = names_a_cluster(*c.loaded);
  return c;
}

namespace {

#ifdef WENDRO_TEST_HOOKS
// Tests edit config.toml between the start's load and its write-back: the write-back waits
// (at most a minute) until the file WENDRO_TEST_HOLD_STARTUP_SAVE names exists.
void hold_for_test() {
  const char* gate = std::getenv("WENDRO_TEST_HOLD_STARTUP_SAVE");
  if (!gate || !*gate) return;
  Log("wendro_daemon").warn("test hook: holding the start-up configuration save", {kv("until", std::string_view(gate))});
  std::error_code ec;
  for (int waited = 0; waited < 6000 && !std::filesystem::exists(gate, ec); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
#else
void hold_for_test() {}
#endif

}  // namespace

Result<void> save_startup_changes(const StartupConfig& config) {
  if (!config.unsaved_at) return {};
  hold_for_test();
  return config::save_loaded_config(*config.unsaved_at, *config.loaded);
}

std::optional<std::string> cluster_node_id(const config::DaemonConfig& config) {
  if (!config.cluster || !config.cluster->node_id) return std::nullopt;
  return config.cluster->node_id->to_string();
}

std::optional<std::filesystem::path> audit_log_path(const config::DaemonConfig& config) {
  if (!config.audit_log_path || config.audit_log_path->empty()) return std::nullopt;
  return std::filesystem::path(*config.audit_log_path);
}

bool include_dns_name(const config::DaemonConfig& config) { return config.tls_cert && config.tls_key; }

namespace {
std::atomic<bool> managed_by_app_flag{false};
}  // namespace

void set_managed_by_app(bool managed) { managed_by_app_flag.store(managed, std::memory_order_relaxed); }
bool is_managed_by_app() { return managed_by_app_flag.load(std::memory_order_relaxed); }

std::string token_fingerprint(std::string_view token) {
  return crypto::hex32(crypto::sha256(crypto::as_bytes(token))).substr(0, 8);
}

bool names_a_cluster(const config::DaemonConfig& config) {
  const auto& cluster = config.cluster;
  return cluster && cluster->node_id &&
         (!cluster->peers.empty() || !cluster->peer_nodes.empty() || !cluster->members.empty());
}

bool is_cluster_start(const StartupConfig& c) {
  if (!c.cluster_section || !c.cluster_start) return false;
  const auto& cluster = c.loaded->cluster;
  if (cluster && !cluster->peers.empty()) return true;
  return (cluster && !cluster->peer_nodes.empty()) || !c.loaded->managed_by_app;
}

}  // namespace wendro::daemon
