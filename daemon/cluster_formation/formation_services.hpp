#pragma once
// What forming a cluster reaches of the daemon: the live configuration and where it is saved,
// this node's identity key, the running cluster node (none on a node that runs alone), the
// detected addresses, the audit log and the restart. Start-up fills it once.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/db/general/audit_log.hpp"
#include "util/clock.hpp"
#include "util/identity/node_identity.hpp"

// Held by pointer: the files that read the configuration or the store include their headers.
namespace wendro::cluster {
class ClusterNode;
}
namespace wendro::config {
class SharedConfig;
}
namespace wendro::db {
class Database;
using DatabaseHandle = std::shared_ptr<Database>;
}  // namespace wendro::db

namespace wendro::daemon::cluster_formation {

struct FormationServices {
  std::shared_ptr<config::SharedConfig> config;
  std::filesystem::path config_path;  // empty: edits are kept in memory only
  std::shared_ptr<const identity::IdentityKeyPair> identity;
  // The running cluster node; none while the daemon runs alone.
  std::function<std::shared_ptr<cluster::ClusterNode>()> cluster_node;
  // The machine's detected addresses, in their stored order.
  std::function<std::vector<std::string>()> local_addresses;
  audit::AuditLog audit_log;
  db::DatabaseHandle db;  // the change history's rows; none: not recorded
  // Marks the run as ending in a restart, and ends it (drain, then a new process); either empty:
  // nothing restarts.
  std::shared_ptr<std::atomic<bool>> restart_requested;
  std::function<void()> fire_restart;
  // The OpenRouter key this node's agents use from now on; empty: nobody uses one.
  std::function<void(std::optional<std::string>)> set_openrouter_key;
  boost::asio::any_io_executor executor;  // delayed restarts and dials
  boost::asio::any_io_executor blocking;  // configuration saves and the pairing's key derivation
  Clock* clock = &Clock::real();

  std::shared_ptr<cluster::ClusterNode> running_node() const { return cluster_node ? cluster_node() : nullptr; }
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now_system().time_since_epoch()).count();
  }
};

// Sets the restart-requested flag now and fires the restart after `delay`, from a task of its
// own; a restart already under way makes the later firing do nothing.
void schedule_daemon_restart(const FormationServices& services, std::chrono::milliseconds delay, std::string reason);

}  // namespace wendro::daemon::cluster_formation
