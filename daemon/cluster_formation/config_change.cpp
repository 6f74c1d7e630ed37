/*
 * Edits the live configuration by copy and replace: a change runs on a private copy of the current
 * snapshot, which is saved and then installed as the new snapshot.
 */
#include "daemon/cluster_formation/config_change.hpp"

#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"

namespace wendro::daemon::cluster_formation {

std::shared_ptr<config::DaemonConfig> editable_copy(const config::DaemonConfig& current) {
  return std::make_shared<config::DaemonConfig>(current);
}

Result<ConfigChange> change_config(const FormationServices& services, const history::ChangeOrigin& origin,
                                   const std::function<Result<void>(config::DaemonConfig&)>& change) {
  // Held from reading the snapshot to replacing it, so two changes cannot start from the same
  // configuration and lose one of them.
  std::lock_guard writer(services.config->writer_mutex());
  auto next = editable_copy(*services.config->snapshot());
  if (auto checked = change(*next); !checked) return std::unexpected(std::move(checked.error()));
  // Starts as success, which is also the answer when there is no path to save to.
  Result<void> saved;
  if (!services.config_path.empty()) saved = config::save_config_with_origin(services.config_path, *next, origin);
  config::ConfigSnapshot installed = next;
  services.config->replace(installed);
  return ConfigChange{std::move(installed), std::move(saved)};
}

config::ClusterSection& cluster_section_of(config::DaemonConfig& config) {
  if (!config.cluster) config.cluster.emplace();
  return *config.cluster;
}

}  // namespace wendro::daemon::cluster_formation
