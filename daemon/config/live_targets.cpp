/*
 * Holds the locking behind the two shared holders: readers take a copy of the networks or a shared
 * pointer to the configuration, and work on it after the lock is released.
 */
#include "daemon/config/live_targets.hpp"

#include <utility>

namespace wendro::config {

std::vector<IpNetwork> LivePlaintextNetworks::get() const {
  std::shared_lock lock(mutex_);
  return networks_;
}

void LivePlaintextNetworks::set(std::vector<IpNetwork> networks) {
  std::unique_lock lock(mutex_);
  networks_ = std::move(networks);
}

SharedConfig::SharedConfig(ConfigSnapshot initial) : current_(std::move(initial)) {}

SharedConfig::SharedConfig(DaemonConfig initial)
    : SharedConfig(std::make_shared<const DaemonConfig>(std::move(initial))) {}

ConfigSnapshot SharedConfig::snapshot() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

ConfigSnapshot SharedConfig::replace(ConfigSnapshot next) {
  std::lock_guard lock(current_mutex_);
  // The swap leaves the old snapshot in `next`, so if this was its last owner it is destroyed by
  // the caller, outside the lock.
  current_.swap(next);
  return next;
}

}  // namespace wendro::config
