#pragma once
// One change of the live configuration for a formation request: under the configuration's
// writer lock a copy is checked and changed; a refused change leaves everything as it was; an
// accepted one is saved to config.toml and installed, and stays installed when the save fails
// (the caller answers that failure).

#include <functional>
#include <memory>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/config/daemon_config.hpp"
#include "util/error.hpp"
#include "util/history/config_history.hpp"

namespace wendro::daemon::cluster_formation {

struct ConfigChange {
  config::ConfigSnapshot installed;
  Result<void> saved;
};

// A copy of `current` to edit and install. Its copy constructor is generated here alone: inlined
// into every file that copies the configuration, it cost each of them seconds.
std::shared_ptr<config::DaemonConfig> editable_copy(const config::DaemonConfig& current);

Result<ConfigChange> change_config(const FormationServices& services, const history::ChangeOrigin& origin,
                                   const std::function<Result<void>(config::DaemonConfig&)>& change);

// The `[cluster]` section, made with its defaults when the configuration has none.
config::ClusterSection& cluster_section_of(config::DaemonConfig& config);

}  // namespace wendro::daemon::cluster_formation
