#pragma once
// What a configuration reload changes while the daemon runs, and the shared configuration it
// swaps. The owners (cluster node, authentication rate limiter, sandbox registry, feature
// service) implement these interfaces; tests record the calls. The bodies of the two shared
// holders are in live_targets.cpp: each includer would otherwise instantiate DaemonConfig's
// copy, move and destruction for the snapshot it makes.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "daemon/config/derived.hpp"
#include "daemon/config/daemon_config.hpp"

namespace wendro::config {

class SandboxRegistry {
 public:
  virtual ~SandboxRegistry() = default;
  virtual void set_sandboxes(const std::map<std::string, std::string>& sandboxes) = 0;
};

// The cluster node of this daemon, when it runs one.
class ClusterNodeControl {
 public:
  virtual ~ClusterNodeControl() = default;
  virtual void set_controllers(const std::optional<std::set<Uuid>>& controllers) = 0;
  // Starts (at most one) reconnect loop for the address; must not block.
  virtual void spawn_reconnect_loop(const std::string& address) = 0;
};

class AuthPeerExemptions {
 public:
  virtual ~AuthPeerExemptions() = default;
  // Replaces the exemptions when the set differs.
  virtual void set_auth_peer_whitelist(const std::set<boost::asio::ip::address>& peers) = 0;
};

class FeatureReconfigure {
 public:
  virtual ~FeatureReconfigure() = default;
  virtual void reconfigure_features(const DaemonConfig& config) = 0;
};

// The plaintext networks the client listener consults.
class LivePlaintextNetworks {
 public:
  std::vector<IpNetwork> get() const;
  void set(std::vector<IpNetwork> networks);

 private:
  mutable std::shared_mutex mutex_;
  std::vector<IpNetwork> networks_;
};

// The daemon's one configuration: the snapshot the loader made, shared by every reader, until a
// reload or an edit installs the next. Writers hold writer_mutex() over their read, change and
// save, so that an edit never interleaves with a reload; readers never wait for a writer.
class SharedConfig {
 public:
  explicit SharedConfig(ConfigSnapshot initial);
  explicit SharedConfig(DaemonConfig initial);

  ConfigSnapshot snapshot() const;
  std::mutex& writer_mutex() const { return writer_mutex_; }
  // With writer_mutex() held: installs `next` and gives back the snapshot it replaced.
  ConfigSnapshot replace(ConfigSnapshot next);

 private:
  mutable std::mutex writer_mutex_;
  mutable std::mutex current_mutex_;
  ConfigSnapshot current_;
};

// The daemon state a reload reads and changes. Absent targets are skipped.
struct ReloadState {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<ClusterNodeControl> cluster_node;
  std::shared_ptr<AuthPeerExemptions> auth_limiter;
  std::shared_ptr<LivePlaintextNetworks> plaintext_networks;
  std::shared_ptr<SandboxRegistry> sandboxes;
  std::shared_ptr<FeatureReconfigure> features;
};

}  // namespace wendro::config
